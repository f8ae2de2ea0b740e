// Frames as an area sensor measures them, for the tests and benchmarks of imaging.
#pragma once

#include <span>
#include <vector>

#include "sim/finger/finger.h"

namespace test {

using RawFrame = std::vector<int16_t>;

// Standard deviations, in the unit of the pixels.
struct SensorErrors {
  double noise = 20;
  double rowOffset = 0;
  double columnParity = 0;
};

// Signed pixels around 0, with black and white at about -900 and 900.
RawFrame rawFrameOf(const sim::GreyImage& image, const SensorErrors& errors = {}, uint64_t seed = 1);

// Pearson's coefficient.
double correlation(std::span<const double> a, std::span<const double> b);
double correlationOf(const auto& a, const auto& b) {
  return correlation(std::vector<double>(a.begin(), a.end()), std::vector<double>(b.begin(), b.end()));
}

}  // namespace test
