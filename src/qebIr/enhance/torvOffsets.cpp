// The removal of row and column offsets.
#include <cstdlib>

#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvNumeric.h"
#include "qebIr/enhance/torvSteps.h"

using namespace enhance;

namespace {

// Caps what copiesOf() returns and sizes the scratch of the weighted median, so the two must keep
// using the same limit.
constexpr int32_t kMaxCopies = 32;

// Half, because the pipeline removes the offsets twice, and part of the mean is the finger's own.
int32_t halfMaskedMean(const int16_t* pixels, const uint8_t* mask, int32_t length, int32_t stride) {
  int32_t sum = 0;
  int32_t count = 0;
  // A stride of 1 walks a row, and a stride of the image width walks a column.
  for (int32_t i = 0; i < length * stride; i += stride) {
    sum += mask[i] != 0 ? pixels[i] : 0;
    count += mask[i] != 0 ? 1 : 0;
  }
  // Masked pixels 100, 104 and 110 give 314 / 6 = 52. Without any masked pixel the line is left
  // alone.
  return count != 0 ? sum / (2 * count) : 0;
}

// Subtracts from each row the mean of its own and its neighbours' offsets. In the first and the last row, its own
// counts `edgeWeight` times.
template <class T, class Offset>
void removeSmoothedOffsets(Plane<T> image, int64_t edgeWeight, Offset offsetOf) {
  int64_t above = 0;
  int64_t own = image.empty() ? 0 : offsetOf(image.row(0));
  for (int32_t r = 0; r < image.rows; ++r) {
    const bool last = r + 1 == image.rows;
    // Measured before the next row is changed, so every offset comes from untouched pixels. The
    // last row has none below and reuses its own.
    const int64_t below = last ? own : offsetOf(image.row(r + 1));
    // With offsets 30, 60 and 90 and an edge weight of 2, the rows lose 40, 60 and 80. A single
    // row loses exactly its own offset.
    const int64_t offset =
        r == 0 || last ? (edgeWeight * own + (r == 0 ? below : above)) / (edgeWeight + 1) : (above + own + below) / 3;
    for (T& pixel : image.row(r)) pixel = static_cast<T>(pixel - offset);
    above = own;
    own = below;
  }
}

// Counts the limits above the pixel, from 0 to 4: 1000 gives 4, 2000 gives 3, and 3301 or more
// gives 0, which keeps the pixel out of the median.
int32_t darknessWeight(int32_t pixel) {
  constexpr int32_t kLimits[] = {1651, 2476, 2888, 3301};
  return static_cast<int32_t>(std::ranges::count_if(kLimits, [pixel](int32_t limit) { return pixel < limit; }));
}

int32_t copiesOf(std::span<const int16_t> row, size_t column) {
  constexpr int32_t kLeftDiscount = 50;
  const int16_t* pixel = &row[column];
  const int32_t weight = darknessWeight(*pixel);
  // The differences reach two pixels to either side, so the outer columns use the plain weight.
  if (column < 2 || column + 2 >= row.size()) return weight;
  const int32_t left = std::max(std::abs(pixel[-2] - pixel[-1]), std::abs(pixel[0] - pixel[-1]));
  const int32_t right = std::max(std::abs(pixel[0] - pixel[1]), std::abs(pixel[2] - pixel[1]));
  // The left contrast counts for a fiftieth of the right one. With left 400, right 6 and weight 3
  // the result is 8 * 3 = 24 copies; a flat area gets none.
  return std::min(std::max(left / kLeftDiscount, right) * weight, kMaxCopies);
}

}  // namespace

void torv_img_removeColumnParity(int16_t* image, int32_t rows, int32_t cols) {
  const Plane pixels{image, rows, cols};
  for (int32_t r = 0; r < pixels.rows; ++r) {
    int16_t* row = &pixels(r, 0);
    int32_t imbalance = 0;
    for (int32_t c = 0; c < cols; ++c) imbalance += c % 2 == 0 ? row[c] : -row[c];
    // Half the gap between even and odd columns, when there are equally many: 110 100 110 100
    // gives 20 / 4 = 5, and all pixels become 105.
    const int32_t offset = imbalance / cols;
    for (int32_t c = 0; c < cols; ++c) row[c] = wrap16(c % 2 == 0 ? row[c] - offset : row[c] + offset);
  }
}

void torv_img_removeRowOffset(int16_t* image, int32_t rows, int32_t cols, const uint8_t* mask) {
  const Plane pixels{image, rows, cols};
  for (int32_t r = 0; r < pixels.rows; ++r) {
    const int32_t offset = halfMaskedMean(&pixels(r, 0), &pixels.like(mask)(r, 0), cols, 1);
    if (offset == 0) continue;
    for (int16_t& pixel : pixels.row(r)) pixel = saturateSymmetric(pixel - offset);
  }
}

void torv_img_removeColumnOffset(int16_t* image, int32_t rows, int32_t cols, const uint8_t* mask) {
  const Plane pixels{image, rows, cols};
  for (int32_t c = 0; c < pixels.cols; ++c) {
    const int32_t offset = halfMaskedMean(image + c, mask + c, rows, cols);
    for (int32_t r = 0; r < rows; ++r) pixels(r, c) = wrap16(pixels(r, c) - offset);
  }
}

int32_t torv_img_removeRowMedian32(int32_t* image, int32_t rows, int32_t cols, void* scratch) {
  // Without an image, the call only reports the scratch size in bytes.
  if (image == nullptr) return static_cast<int32_t>(torv_img_rowMedianWorkSize(rows, cols));
  auto* copy = static_cast<int32_t*>(scratch);
  removeSmoothedOffsets(Plane{image, rows, cols}, 2, [&](std::span<const int32_t> row) {
    // The median reorders its input, so it works on a copy of the row.
    std::ranges::copy(row, copy);
    return torv_img_median32(copy, cols);
  });
  return 0;
}

uint32_t torv_img_rowMedianWorkSize(int32_t rows, int32_t cols) { return 4 * pixelCount(rows, cols); }

int32_t torv_img_removeRowWeightedMedian16(int16_t* image, int32_t rows, int32_t cols, void* scratch) {
  auto* copies = static_cast<int16_t*>(scratch);
  removeSmoothedOffsets(Plane{image, rows, cols}, 1, [copies](std::span<const int16_t> row) {
    int16_t* end = copies;
    // Repeating each pixel by its weight turns the plain median into a weighted one. If no pixel
    // earns a copy, the median of none makes the offset 0.
    for (size_t c = 0; c < row.size(); ++c) end = std::fill_n(end, copiesOf(row, c), row[c]);
    return torv_img_median16(copies, static_cast<int32_t>(end - copies));
  });
  return 0;
}

uint32_t torv_img_rowWeightedMedianWorkSize(int32_t rows, int32_t cols) {
  return 2 * (pixelCount(rows, 1) + pixelCount(kMaxCopies, cols));
}
