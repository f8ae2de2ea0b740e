/*
 * Turns a grey image into signed sensor pixels with random errors that a seed makes repeatable,
 * and measures how closely two series agree.
 */
#include "tests/support/rawFrame/rawFrame.h"

#include <cmath>
#include <numeric>

#include "sim/finger/seededRandom.h"

namespace test {

RawFrame rawFrameOf(const sim::GreyImage& image, const SensorErrors& errors, uint64_t seed) {
  constexpr int kGain = 7;
  sim::SeededRandom random{seed};
  RawFrame frame;
  for (int row = 0; row < image.rows; ++row) {
    // Drawn once per row, so a row's pixels share them; parity is added to even columns and taken
    // from odd ones.
    const double offset = errors.rowOffset * random.normal();
    const double parity = errors.columnParity * random.normal();
    for (int col = 0; col < image.cols; ++col) {
      const double error = offset + (col % 2 == 0 ? parity : -parity) + errors.noise * random.normal();
      // Grey 0 becomes -896 and 255 becomes 889, before errors.
      frame.push_back(static_cast<int16_t>(kGain * (image.at(row, col) - 128) + error));
    }
  }
  return frame;
}

double correlation(std::span<const double> a, std::span<const double> b) {
  const auto covariance = [](std::span<const double> x, std::span<const double> y) {
    const double sums = std::reduce(x.begin(), x.end()) * std::reduce(y.begin(), y.end());
    // Left undivided by the count, which cancels in the quotient below.
    return std::inner_product(x.begin(), x.end(), y.begin(), 0.0) - sums / static_cast<double>(x.size());
  };
  return covariance(a, b) / std::sqrt(covariance(a, a) * covariance(b, b));
}

}  // namespace test
