// How much an image resembles its source.
#pragma once

#include <algorithm>
#include <cmath>

#include "sim/finger/greyImage.h"

namespace test {

inline sim::GreyImage upsideDown(const sim::GreyImage& image) {
  sim::GreyImage flipped = image;
  for (int row = 0; row < image.rows; ++row) {
    for (int column = 0; column < image.cols; ++column)
      flipped.at(image.rows - 1 - row, column) = image.at(row, column);
  }
  return flipped;
}

// Of `rows` rows from `top` with those of the source that lie `down` and `across` from them.
inline double correlation(const sim::GreyImage& image, const sim::GreyImage& source, int top, int rows, int down = 0,
                          int across = 0) {
  double count = 0, sumA = 0, sumB = 0, squaresA = 0, squaresB = 0, products = 0;
  for (int row = top; row < top + rows; ++row) {
    if (row + down < 0 || row + down >= source.rows) return 0;
    for (int column = std::max(-across, 0); column < std::min(image.cols, source.cols - across); ++column) {
      const double a = image.at(row, column);
      const double b = source.at(row + down, column + across);
      count += 1;
      sumA += a;
      sumB += b;
      squaresA += a * a;
      squaresB += b * b;
      products += a * b;
    }
  }
  return (count * products - sumA * sumB) /
         std::sqrt((count * squaresA - sumA * sumA) * (count * squaresB - sumB * sumB));
}

// A swipe is only as true to scale as a whole-number lag allows, so each band of rows may find its own place nearby.
inline double bandCorrelation(const sim::GreyImage& image, const sim::GreyImage& source, int reachAcross = 0) {
  constexpr int kBand = 16;
  constexpr int kReachDown = 28;
  double sum = 0;
  int bands = 0;
  for (int top = 0; top + kBand <= image.rows; top += kBand, ++bands) {
    double best = 0;
    for (int down = -kReachDown; down <= kReachDown; ++down) {
      for (int across = -reachAcross; across <= reachAcross; ++across) {
        best = std::max(best, correlation(image, source, top, kBand, down, across));
      }
    }
    sum += best;
  }
  return sum / bands;
}

}  // namespace test
