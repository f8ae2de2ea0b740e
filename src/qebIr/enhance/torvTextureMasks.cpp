// The masks that look for ridges.
#include "qebIr/enhance/torvMasks.h"
#include "qebIr/enhance/torvMorphology.h"
#include "qebIr/enhance/torvNumeric.h"
#include "qebIr/enhance/torvRegions.h"
#include "qebIr/enhance/torvSpatial.h"

using namespace enhance;

namespace {

constexpr int32_t kCurvaturePercentile = 75;
constexpr int32_t kCurvatureThresholdPercent = 70;
constexpr int32_t kUsualCurvatureCap = 245;
constexpr int32_t kNoCurvatureFloor = -32767;

// How far the Gaussian and the gradient together reach over the edge.
constexpr int32_t kGradientBorder = 3;

template <class Test>
void markWhere(Plane<uint8_t> mask, Test test, uint8_t mark = kMaskSet) {
  for (int32_t i = 0; i < mask.size(); ++i) mask[i] = test(i) ? mark : 0;
}

void fillHull(Plane<uint8_t> mask, void* scratch) { torv_img_convexHullFill(mask.data, mask.cols, mask.rows, scratch); }

void markCurved(Plane<const int16_t> image, int32_t cap, int32_t floor, uint8_t* mask, Scratch scratch) {
  const auto curvature = scratch.plane<int32_t>(image);
  const auto ranked = Scratch{scratch}.plane<int32_t>(image);  // takes the place of the next two
  const auto between = scratch.plane<int16_t>(image);
  const auto smoothed = scratch.plane<int16_t>(image);
  smooth(image, kTriangle3, between.data, smoothed.data);
  torv_img_curvatureMap(smoothed.data, image.rows, image.cols, curvature.data);

  std::ranges::copy(curvature, ranked.begin());
  const auto rank = static_cast<int32_t>(int64_t{image.size()} * kCurvaturePercentile / kPercent);
  const int32_t typical = std::max(std::min(torv_img_select32(ranked.data, 0, image.size() - 1, rank), cap), floor);
  const int64_t threshold = int64_t{typical} * kCurvatureThresholdPercent / kPercent;
  markWhere(image.like(mask), [&](int32_t i) { return curvature[i] > threshold; });
}

// The image under a Gaussian, and the magnitude of its diagonal gradient. Together they fill a scratch.
struct SmoothedGradient {
  SmoothedGradient(Plane<const int16_t> image, int32_t border, Scratch scratch)
      : smoothed{scratch.plane<int16_t>(image)}, strength{scratch.plane<int16_t>(image)} {
    const auto gradient = scratch.plane<int32_t>(image);
    smooth(image, kGaussian5, strength.data, smoothed.data);
    torv_img_diagonalGradient(smoothed.data, image.rows, image.cols, gradient.data);
    torv_img_replicateBorder32(gradient.data, image.rows, image.cols, border);
    std::ranges::transform(gradient, strength.begin(),
                           [](int32_t value) { return saturate<int16_t>(std::abs(value)); });
  }

  Plane<int16_t> smoothed;
  Plane<int16_t> strength;
};

void markUnsaturatedEdges(Plane<const int16_t> image, int32_t border, int32_t saturation, int32_t threshold,
                          uint8_t* mask, void* scratch) {
  const SmoothedGradient planes{image, border, Scratch{scratch}};
  markWhere(image.like(mask), [&](int32_t i) {
    return (std::abs(planes.smoothed[i]) < saturation ? planes.strength[i] : 0) > threshold;
  });
}

void clearSmallRegions(Plane<uint8_t> mask, const int32_t* labels, int32_t regions, int32_t minSize, Scratch scratch) {
  const int32_t* sizes = regionSizes(mask.like(labels), regions, scratch).data();
  for (int32_t i = 0; i < mask.size(); ++i) {
    if (labels[i] > 0 && sizes[labels[i]] < minSize) mask[i] = 0;
  }
}

// The central difference at `index` of a line; at its ends, the one-sided difference doubled.
int32_t slope(const uint8_t* line, int32_t stride, int32_t index, int32_t length) {
  const int32_t before = std::max(index - 1, 0);
  const int32_t after = std::min(index + 1, length - 1);
  const int32_t difference = line[after * stride] - line[before * stride];
  return after - before == 2 ? difference : 2 * difference;
}

}  // namespace

uint32_t torv_img_curvatureMaskWorkSize(int32_t rows, int32_t cols) { return 8 * pixelCount(rows, cols); }

int32_t torv_img_curvatureMask(const int16_t* image, int32_t rows, int32_t cols, int32_t count, int32_t cap,
                               int32_t floor, uint8_t* mask, void* scratch) {
  if (image == nullptr) return static_cast<int32_t>(torv_img_curvatureMaskWorkSize(rows, cols));
  const Plane first{image, rows, cols};
  for (int32_t i = 1; i < count; ++i) {
    torv_img_curvatureMaskHull(image + i * first.size(), rows, cols, 1, mask + i * first.size(), scratch);
  }
  markCurved(first, cap, floor, mask, Scratch{scratch});
  return 0;
}

int32_t torv_img_curvatureMaskHull(const int16_t* image, int32_t rows, int32_t cols, int32_t count, uint8_t* mask,
                                   void* scratch) {
  if (image == nullptr) return static_cast<int32_t>(torv_img_curvatureMaskWorkSize(rows, cols));
  torv_img_curvatureMask(image, rows, cols, count, kUsualCurvatureCap, kNoCurvatureFloor, mask, scratch);
  return torv_img_convexHullFill(mask, cols, rows, scratch);
}

int32_t torv_img_boxMask(const int16_t* image, int32_t rows, int32_t cols, int32_t count, uint8_t* mask,
                         void* scratch) {
  constexpr int32_t kCap = 60;
  constexpr int32_t kFloor = 7;
  constexpr int32_t kUnreliableBorder = 4;
  constexpr int32_t kBoxReach = 2;
  constexpr int32_t kMinDensity = 62;  // of 255
  const Plane marks{mask, rows, cols};
  torv_img_curvatureMask(image, rows, cols, count, kCap, kFloor, mask, scratch);
  torv_img_clearBorder8(mask, rows, cols, kUnreliableBorder);

  Scratch memory{scratch};
  const auto density = memory.plane<int16_t>(marks);
  std::ranges::copy(marks, density.begin());
  smooth(density, kBox5, memory.plane<int16_t>(marks).data, density.data);
  markWhere(marks, [&](int32_t i) { return density[i] >= kMinDensity; });
  torv_img_replicateBorder8(mask, rows, cols, kUnreliableBorder + kBoxReach);
  fillHull(marks, scratch);
  return 0;
}

int32_t torv_img_gradientMask(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask, void* scratch,
                              int32_t threshold) {
  constexpr int32_t kSaturation = 2800;
  markUnsaturatedEdges({image, rows, cols}, kGradientBorder, kSaturation, threshold, mask, scratch);
  torv_img_trimBlankBands(mask, rows, cols);
  return torv_img_convexHullFill(mask, cols, rows, scratch);
}

int32_t torv_img_gradientMaskClosed(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask, void* scratch,
                                    int32_t threshold) {
  constexpr int32_t kSaturation = 3000;
  constexpr int32_t kBorder = 5;
  markUnsaturatedEdges({image, rows, cols}, kBorder, kSaturation, threshold, mask, scratch);
  torv_img_close4(mask, rows, cols, 1, scratch);
  return torv_img_convexHullFill(mask, cols, rows, scratch);
}

int32_t torv_img_gradientMagnitudeMask(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask, void* scratch,
                                       int32_t threshold) {
  const SmoothedGradient planes{{image, rows, cols}, kGradientBorder, Scratch{scratch}};
  smoothColumns(planes.strength, kGaussian5, planes.smoothed.data);
  smoothRows(planes.smoothed, kGaussian5, planes.strength.data);
  markWhere({mask, rows, cols}, [&](int32_t i) { return planes.strength[i] > threshold; });
  return torv_img_convexHullFill(mask, cols, rows, scratch);
}

int32_t torv_img_regionSizeMask(const int16_t* image, int32_t rows, int32_t cols, int32_t threshold, int32_t minSize,
                                uint8_t* mask, void* scratch) {
  constexpr int32_t kClosingPasses = 2;
  const Plane marks{mask, rows, cols};
  if (marks.empty()) return 0;
  Scratch memory{scratch};
  const auto words = memory.plane<int32_t>(marks);  // the gradient, then the labels
  torv_img_diagonalGradient(image, rows, cols, words.data);
  markWhere(
      marks, [&](int32_t i) { return std::abs(words[i]) > threshold; }, 1);

  const int32_t regions = labelUpToBorder(marks, words.data);
  torv_img_close4(mask, rows, cols, kClosingPasses, memory.rest());
  clearSmallRegions(marks, words.data, regions, minSize, memory);
  fillHull(marks, scratch);
  return 0;
}

int32_t torv_img_regionFillMask(uint8_t* image, int32_t rows, int32_t cols, uint8_t fill, int32_t threshold,
                                int32_t minSize, uint8_t* mask) {
  const Plane grey{image, rows, cols};
  if (grey.empty()) return 0;
  Scratch memory{mask};
  const auto padded = memory.plane<uint8_t>(Plane{mask, rows + 2, cols + 2});
  std::ranges::fill(padded, 0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t across = slope(&grey(r, 0), 1, c, cols);
      const int32_t down = slope(&grey(0, c), cols, r, rows);
      padded(r + 1, c + 1) = across * across + down * down >= threshold;
    }
  }

  const auto labels = memory.plane<int32_t>(padded);
  const int32_t regions = torv_img_labelRegions(padded.data, padded.rows, padded.cols, labels.data, nullptr, 0);
  clearSmallRegions(padded, labels.data, regions, minSize, memory);
  fillHull(padded, memory.rest());

  // Unpadding moves every byte towards the front, so it can be done in place.
  for (int32_t i = 0; i < grey.size(); ++i) {
    mask[i] = padded(i / cols + 1, i % cols + 1);
    if (mask[i] == 0) grey[i] = fill;
  }
  return 0;
}

uint32_t torv_img_regionFillMaskWorkSize(int32_t rows, int32_t cols) {
  return 32 * pixelCount(rows, 1) + 9 * pixelCount(rows + 2, cols + 2);
}
