#include "sim/capture/sensorImage.h"

#include <cstdlib>

namespace sim {
namespace {

constexpr uint16_t kResolution = 333;
constexpr uint8_t kBitsPerPixel = 8;
constexpr uint32_t kQualityGood = 0;
constexpr uint32_t kQualityNoFinger = 0x80200000;
constexpr int kFullSwing = 120;      // of the output, short of 127 to leave room for noise
constexpr int kLeastRidgeStep = 12;  // mean difference of output pixels a third of a ridge apart
constexpr int kRidgeGap = 3;

GreyImage toGrey(const Levels& frame, size_t rows, int ridgeSwing) {
  GreyImage image{static_cast<int>(rows), static_cast<int>(frame.size() / rows), {}};
  for (const int level : frame) image.pixels.push_back(toSample(kMidLevel + level * kFullSwing / ridgeSwing));
  return image;
}

GreyImage transposed(const GreyImage& image) {
  GreyImage turned = GreyImage::filled(image.cols, image.rows, 0);
  for (int row = 0; row < image.rows; ++row) {
    for (int column = 0; column < image.cols; ++column) turned.at(column, row) = image.at(row, column);
  }
  return turned;
}

// Measured along both axes, so that ridges of any direction count.
bool showsRidges(const GreyImage& image) {
  int sum = 0;
  for (int row = kRidgeGap; row < image.rows; ++row) {
    for (int column = kRidgeGap; column < image.cols; ++column) {
      const int here = image.at(row, column);
      sum += std::abs(here - image.at(row - kRidgeGap, column)) + std::abs(here - image.at(row, column - kRidgeGap));
    }
  }
  return sum > 2 * kLeastRidgeStep * image.rows * image.cols;
}

}  // namespace

Bytes buildSensorImage(const Levels& frame, size_t rows, const Model& model) {
  GreyImage image = toGrey(frame, rows, model.frontEnd.ridgeSwing);
  if (model.flash && model.frontEnd.transposed) image = transposed(image);
  const auto height = static_cast<size_t>(image.rows);
  const auto width = static_cast<size_t>(image.cols);

  Writer out;
  out.u16(height).u16(width).u16(kResolution).u8(kBitsPerPixel).u8(0);
  out.u32(showsRidges(image) ? kQualityGood : kQualityNoFinger);
  for (size_t row = 0; row < height; ++row) {
    out.bytes(View{image.pixels}.subspan((model.flash ? height - 1 - row : row) * width, width));
  }
  return out.take();
}

}  // namespace sim
