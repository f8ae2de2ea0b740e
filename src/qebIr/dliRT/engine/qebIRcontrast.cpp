// Sharpening and contrast stretches.

#include <cstdlib>
#include <numeric>

#include "dliUtil/dliStats.h"
#include "qebIr/dliRT/engine/qebIRpostProcess.h"

using namespace dliRT;

namespace {

// Where the finger begins and ends in a row; both 0 for a blank one.
struct RowBounds {
  uint16_t left;
  uint16_t right;
};

// The finger reaches as far as five pixels in a row are about as dark as their half of the row.
RowBounds boundsOf(const uint8_t* row, int width) {
  constexpr int kRun = 5;
  constexpr int kBlankLevel = 220;
  constexpr int kBrightestMean = 225;
  const int half = width / 2;
  int leftMean = static_cast<int>(getLineAverage(row, half));
  int rightMean = static_cast<int>(getLineAverage(row + half, half));
  if (leftMean + rightMean >= 2 * kBlankLevel) return {0, 0};
  leftMean = std::min(leftMean, kBrightestMean);
  rightMean = std::min(rightMean, kBrightestMean);

  const auto threshold = [](int own, int other) { return kRun * std::max(own + 8 - (own > other + 48 ? 32 : 0), 0); };
  const auto runAt = [row](int start) { return std::accumulate(row + start, row + start + kRun, 0); };
  const int last = width - kRun - 1;
  int left = 0;
  while (left < last && runAt(left) > threshold(leftMean, rightMean)) ++left;
  int right = last;
  while (right > 0 && runAt(right) > threshold(rightMean, leftMean)) --right;
  return {static_cast<uint16_t>(left < last ? left : 0), static_cast<uint16_t>(right > 0 ? right : width)};
}

// Away from its ends, a finger does not narrow suddenly.
void smoothBounds(RowBounds* bounds, int rows) {
  constexpr int kLargestStep = 10;
  const int end = rows >= 360 ? rows * 7 / 8 : rows - 20;
  for (int row = std::min(rows / 4, 40) + 1; row < end; ++row) {
    const RowBounds above = bounds[row - 1];
    if (bounds[row].left > above.left + kLargestStep) bounds[row].left = above.left;
    if (bounds[row].right + kLargestStep < above.right) bounds[row].right = above.right;
  }
}

// The level at which the count from one end of the histogram reaches `count`, which that end's first pixel does for 0.
int levelAt(const Histogram& histogram, bool fromBright, uint32_t count) {
  uint32_t seen = 0;
  for (int step = 0; step <= kWhite; ++step) {
    const int level = fromBright ? kWhite - step : step;
    seen += histogram[level];
    if (seen >= std::max(count, 1U)) return level;
  }
  return fromBright ? kWhite : 0;
}

void stretchRow(uint8_t* row, int width, RowBounds bounds, int darkPercent) {
  constexpr int kNarrowestFinger = 21;
  constexpr int kFallbackMargin = 50;
  constexpr int kLongestWindow = 255;
  constexpr int kLeastContrast = 10;
  const int fingerWidth = bounds.right - bounds.left;
  const bool found = fingerWidth >= kNarrowestFinger;
  const int start = found ? bounds.left + fingerWidth / 8 : kFallbackMargin;
  const int count = (found ? bounds.right - fingerWidth / 8 : width - kFallbackMargin) - start;
  if (count <= 0) return;

  const Histogram histogram = histogramOf(row + start, std::min(count, kLongestWindow));
  int low = levelAt(histogram, false, darkPercent * count / 100);
  int high = levelAt(histogram, true, count / 100);
  if (high - low < kLeastContrast) {
    low = kMidGrey - 1;
    high = kMidGrey;
  }
  const int scale = 0x10000 / (high - low + 1);
  for (int i = 0; i < width; ++i) row[i] = row[i] > high ? kWhite : saturated(scale * (row[i] - low) >> 8);
}

constexpr int kSigmoidSteps = 1024;

constexpr auto kSigmoid = [] {
  constexpr double kDecay = 0.994157757659151;  // e^(-6 / 1024)
  std::array<uint16_t, kSigmoidSteps> table{};
  double tail = 1;
  for (uint16_t& entry : table) {
    entry = static_cast<uint16_t>((static_cast<int>(2048 / (1 + tail)) + 1) / 2);
    tail *= kDecay;
  }
  return table;
}();
static_assert(kSigmoid[0] == 512 && kSigmoid[100] == 658 && kSigmoid[1023] == 1021);

}  // namespace

void IRSharpenImage(uint8_t* image, int32_t lineCount, int32_t lineLength) {
  if (lineCount <= 0 || lineLength <= 0)
    return pal::Log{kSystemImager}.warn("Invalid num_cols <= 0 || num_rows <= 0\n");
  for (int line = 0; line < lineCount && lineLength > 4; ++line, image += lineLength) {
    int beforeLast = image[0];
    int last = image[1];
    for (int x = 2; x < lineLength - 2; ++x) {
      const int here = image[x];
      image[x] = saturated(2 * here - (beforeLast + last + here + image[x + 1] + image[x + 2]) / 5);
      beforeLast = last;
      last = here;
    }
  }
}

void IRConstrastEnhanceImageRows(qebIrState_t* state, uint8_t* image, uint32_t fourBit, int32_t rows, int32_t columns) {
  if (rows <= 0 || rows > int{kMaxImageRows} || columns > int{kMaxRowBytes}) return;
  const Scratch<RowBounds> scratch{*state, static_cast<uint32_t>(rows)};
  RowBounds* bounds = scratch.data();
  if (bounds == nullptr) return;

  PixelRows pixels{image, columns, fourBit != 0};
  for (int row = 0; row < rows; ++row) bounds[row] = boundsOf(pixels.load(row), pixels.width());
  smoothBounds(bounds, rows);
  for (int row = 0; row < rows; ++row) {
    stretchRow(pixels.load(row), pixels.width(), bounds[row], state->has(QEB_IR_STORE_4BIT) ? 3 : 5);
    pixels.store(row);
  }
}

qebResult_t IRConstrastEnhanceImageFrame(const qebIrState_t* state, uint8_t* image, int32_t rows, int32_t columns) {
  constexpr int kBackgroundLift = 20;
  if (rows <= 0 || columns <= 0) return QEB_RESULT_OK;
  const uint32_t size = static_cast<uint32_t>(rows) * columns;
  const Histogram histogram = histogramOf(image, size);
  const uint32_t outliers = size * 2 / 100;
  const int low = levelAt(histogram, false, outliers + 1);
  const int high = levelAt(histogram, true, outliers + 1);

  const qebIrFingerBounds_t& finger = state->fingerBounds;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column, ++image) {
      const bool outside = row < finger.top || row > finger.bottom || column < finger.left || column > finger.right;
      if (outside) *image = saturated(*image + kBackgroundLift);
      if (low < high) *image = saturated((*image - low) * 256 / (high - low));
    }
  }
  return QEB_RESULT_OK;
}

uint32_t sigmoidLookup(int32_t value) {
  constexpr int64_t kStep = 6144;
  const int64_t steps = (std::abs(int64_t{value}) + kStep / 2) / kStep;
  const int64_t saturation = value < 0 ? 1315 : 7890;
  uint32_t upper = 1024;
  if (steps < kSigmoidSteps) {
    upper = kSigmoid[static_cast<size_t>(steps)];
  } else if (steps <= saturation) {
    upper = steps > 1113 ? 1023 : steps > 1027 ? 1022 : 1021;
  }
  return value < 0 ? 1024 - upper : upper;
}
