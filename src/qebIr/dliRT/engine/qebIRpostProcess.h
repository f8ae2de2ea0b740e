// Enhancing, measuring and grading the image in the reconstruction buffer.
//
// A four-bit image has two pixels in a byte, the first in the high half; its column count is that of the bytes.
#pragma once

#include <array>

#include "qebIr/dliRT/engine/qebIRstate.h"

// Leaves its measurements in the state. A swipe of fewer than 50 rows stays as it is: QEB_RESULT_GEN_CANCELED.
JOX_API qebResult_t IRpostProcessImage(qebIrState_t* state, const uint8_t* rowInfo);

// Makes the quality word from the measurements and reports it.
JOX_API qebResult_t IRqualityDetermination(qebIrState_t* state);

// The mean and the standard deviation of a block; the ends are excluded. With `rowInfo`, inserted rows are left out.
// Both are 0 when no pixel of the image is in the block.
JOX_API void IRcomputeImageAvgAndVariance(const uint8_t* image, int32_t rows, int32_t columns, int32_t rowFrom,
                                          int32_t rowTo, int32_t colFrom, int32_t colTo, uint32_t fourBit,
                                          const uint8_t* rowInfo, uint8_t* pAverage, uint8_t* pDeviation);

// Sharpens along each line.
JOX_API void IRSharpenImage(uint8_t* image, int32_t lineCount, int32_t lineLength);

// Stretches the contrast of each row by the grey levels of its finger part. For the final pass only.
JOX_API void IRConstrastEnhanceImageRows(qebIrState_t* state, uint8_t* image, uint32_t fourBit, int32_t rows,
                                         int32_t columns);

// Brightens what lies outside the finger bounds and stretches the contrast of the whole frame.
JOX_API qebResult_t IRConstrastEnhanceImageFrame(const qebIrState_t* state, uint8_t* image, int32_t rows,
                                                 int32_t columns);

// 1024 / (1 + e^-x) for an x with 20 fraction bits.
JOX_API uint32_t sigmoidLookup(int32_t value);

struct IRlineTexture_t {
  uint32_t mean;
  uint32_t extrema;
};

// Returns the number of peaks and dips, which is also in *pTexture.
JOX_API uint32_t countLineExtrema(const uint8_t* line, uint32_t n, IRlineTexture_t* pTexture);

// Whether the image shows ridges: 0 no, 1 in one half, 2 in both.
JOX_API uint32_t IsAFingerSwipeOrNot(const qebIrState_t* state);

namespace dliRT {

using Histogram = std::array<uint32_t, 256>;

inline Histogram histogramOf(const uint8_t* pixels, uint32_t count) {
  Histogram histogram{};
  for (uint32_t i = 0; i < count; ++i) ++histogram[pixels[i]];
  return histogram;
}

// The limits of the grading were set for a pitch of 50.
inline bool hasCoarsePitch(const qebIrState_t& state) {
  constexpr uint32_t kCoarsePitch = 70;
  return state.sensorDesc->pixelPitch == kCoarsePitch || state.sensorDesc->linePitch == kCoarsePitch;
}

constexpr int kFewestGradedRows = 50;

// The rows of an image, one at a time, with a byte for each pixel.
class PixelRows {
 public:
  PixelRows(uint8_t* image, int columns, bool fourBit) : image_{image}, columns_{columns}, fourBit_{fourBit} {}

  int width() const { return fourBit_ ? 2 * columns_ : columns_; }

  uint8_t* load(int row) {
    if (!fourBit_) return bytesOf(row);
    unpack4bitRow(bytesOf(row), unpacked_, width(), DLI_NIBBLES_HIGH);
    return unpacked_;
  }

  // Keeps the changes to the row loaded last.
  void store(int row) {
    if (fourBit_) pack4bitRow(unpacked_, bytesOf(row), columns_, DLI_NIBBLES_HIGH);
  }

 private:
  uint8_t* bytesOf(int row) const { return image_ + static_cast<ptrdiff_t>(row) * columns_; }

  uint8_t* image_;
  int columns_;
  bool fourBit_;
  uint8_t unpacked_[2 * kMaxRowBytes];
};

}  // namespace dliRT
