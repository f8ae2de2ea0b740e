#include "qebIr/dliRT/engine/qebIRpostProcess.h"

#include <cstdlib>
#include <numeric>

#include "dliUtil/dliStats.h"
#include "dliUtil/ifsFrameStats.h"
#include "pal/os/palOwners.h"
#include "qebIr/dliRT/engine/qebIRreconstruct.h"

using namespace dliRT;

namespace {

constexpr int kBlockSize = 8;

int pixelAt(const uint8_t* row, int column, bool fourBit) {
  if (!fourBit) return row[column];
  return (column % 2 == 0 ? row[column / 2] : row[column / 2] << 4) & 0xF0;
}

const uint8_t* rowOf(const qebIrState_t& state, int row) {
  return state.reconBuffer + static_cast<ptrdiff_t>(row) * state.columns;
}

struct Step {
  int rows;
  int columns;
};

// Over the block, the sums of each pixel's deviation times its neighbour's one step on, and of its square.
struct Likeness {
  int products = 0;
  int squares = 0;

  bool atMost(int of128) const { return squares == 0 || products * 128 / squares <= of128; }
};

Likeness likenessOf(const qebIrState_t& state, int top, int left, int average, Step step) {
  const bool fourBit = state.has(QEB_IR_IMAGE_4BIT);
  Likeness likeness;
  for (int row = top; row + step.rows < top + kBlockSize; ++row) {
    for (int column = left; column + step.columns < left + kBlockSize; ++column) {
      const int here = pixelAt(rowOf(state, row), column, fourBit) - average;
      likeness.products += here * (pixelAt(rowOf(state, row + step.rows), column + step.columns, fourBit) - average);
      likeness.squares += here * here;
    }
  }
  return likeness;
}

// Ridges are smooth from one pixel to the next along them; noise is not. Ridges that cross the rows less than 7 pixels
// apart (a fine print on a coarse sensor) change too fast along a row to be told from noise, but not along a column.
bool isEmptyBlock(const qebIrState_t& state, int top, int left) {
  constexpr uint8_t kFlatDeviation = 15;
  constexpr uint8_t kStrongDeviation = 50;
  constexpr int kNoiseCorrelation = 75;  // of 128
  uint8_t average = 0;
  uint8_t deviation = 0;
  IRcomputeImageAvgAndVariance(state.reconBuffer, state.rows, state.columns, top, top + kBlockSize, left,
                               left + kBlockSize, state.has(QEB_IR_IMAGE_4BIT), nullptr, &average, &deviation);
  if (deviation <= kFlatDeviation) return true;
  if (deviation >= kStrongDeviation) return false;

  // Neighbours along a row that differ more often than not count as texture.
  const Likeness alongRow = likenessOf(state, top, left, average, {0, 1});
  if (alongRow.products < 0 || !alongRow.atMost(kNoiseCorrelation)) return false;
  return likenessOf(state, top, left, average, {1, 0}).atMost(kNoiseCorrelation);
}

void measureFrameTexture(qebIrState_t& state) {
  constexpr int kMargin = 10;
  constexpr int kBlockStep = 12;
  uint32_t largest = 0;
  for (int eighth = 1; eighth <= 6 && state.rows > 2 && state.columns > 2 * kMargin; ++eighth) {
    const uint8_t* row = rowOf(state, (eighth * state.rows + 4) / 8);
    largest = std::max(largest, getQuasiLineVariance(row + kMargin, state.columns - 2 * kMargin));
  }
  state.maxLineDeviation = static_cast<uint8_t>(largest);

  int blocks = 0;
  int empty = 0;
  for (int top = 2; top < state.rows - kBlockSize; top += kBlockStep) {
    for (int left = 2; left < state.columns - kBlockSize; left += kBlockStep) {
      ++blocks;
      empty += isEmptyBlock(state, top, left) ? 1 : 0;
    }
  }
  state.emptyBlockPercent = static_cast<uint8_t>(blocks != 0 ? empty * 100 / blocks : 0);
}

constexpr int kEdgeWindow = 12;

// The outermost pixels are not trusted; their inner neighbours stand in.
int windowDeviation(const uint8_t* row, int start, int width) {
  int sum = 0;
  int squares = 0;
  for (int i = start; i < start + kEdgeWindow; ++i) {
    const int value = row[i < 2 ? i + 2 : i > width - kEdgeWindow - 2 ? i - 2 : i];
    sum += value;
    squares += value * value;
  }
  const int mean = sum / kEdgeWindow;
  return static_cast<int>(isqrt(std::abs(squares / (kEdgeWindow - 1) - mean * mean)));
}

// The finger ends where the texture of the columns has a valley near an edge of the frame.
int fingerWidthOf(const qebIrState_t& state) {
  constexpr int kMaxEntries = 128;
  constexpr int kNearEdge = 50;
  constexpr int kTextured = 50;
  const bool fourBit = state.has(QEB_IR_IMAGE_4BIT);
  PixelRows image{state.reconBuffer, state.columns, fourBit};
  const int entries = std::min((image.width() - kEdgeWindow) / 2, kMaxEntries);
  if (entries <= 0) return state.columns;

  int profile[kMaxEntries] = {};
  for (int row = 2; row < state.rows - 2; ++row) {
    const uint8_t* pixels = image.load(row);
    for (int i = 0; i < entries; ++i) {
      const int deviation = windowDeviation(pixels, 2 * i, image.width());
      profile[i] = row == 2 ? deviation : (profile[i] + deviation) / 2;
    }
  }
  const int peak = *std::max_element(profile, profile + entries);
  const int mean = std::accumulate(profile, profile + entries, 0) / entries;
  const int middle = image.width() / 4;

  int left = 0;
  int right = state.columns;
  int textured = 0;
  for (int i = 0; i < entries; ++i) {
    const int x = 2 * i;
    const bool valley =
        profile[i] < std::min({peak - 10, mean - 5, kTextured}) && std::min(x, state.columns - x) < kNearEdge;
    if (i < middle && !valley) ++textured;
    if (i < middle && valley && textured <= 1) left = x + kEdgeWindow;
    if (i > middle && valley && right == state.columns) right = fourBit ? i : x;
  }
  return (right < state.columns ? right - kEdgeWindow / 2 : right) - left;
}

qebResult_t transpose(qebIrState_t& state) {
  pal::Buffer<uint8_t> original;
  QEB_CHECK(original.assign({state.reconBuffer, size_t{state.rows} * state.columns}));
  for (uint32_t row = 0; row < state.rows; ++row) {
    for (uint32_t column = 0; column < state.columns; ++column) {
      state.reconBuffer[column * state.rows + row] = original[row * state.columns + column];
    }
  }
  std::swap(state.rows, state.columns);
  return QEB_RESULT_OK;
}

bool isPartialFinger(const qebIrState_t& state) {
  const bool strict = state.has(QEB_IR_STRETCH_ROWS) && state.has(QEB_IR_STRICT_COVERAGE);
  ifsVarStats_t rows{};
  IFSget2DFrameVarStats(state.reconBuffer, 2, state.rows, state.columns, 0, &rows, strict ? 900 : 300, 4);
  return 2 * rows.above < rows.count;
}

void measureCentre(qebIrState_t& state, const uint8_t* rowInfo) {
  constexpr int kRowsAbove = 40;
  constexpr int kRowsBelow = 20;
  constexpr int kHalfWidth = 32;
  const bool fourBit = state.has(QEB_IR_IMAGE_4BIT);
  const int centre = fourBit ? state.columns : state.columns / 2;
  IRcomputeImageAvgAndVariance(state.reconBuffer, state.rows, state.columns, kRowsAbove, state.rows - kRowsBelow,
                               centre - kHalfWidth, centre + kHalfWidth, fourBit, rowInfo, &state.centreAverage,
                               &state.centreDeviation);
}

// A light touch has few dark levels, and many in the middle and at the bright end.
bool looksFaint(const qebIrState_t& state) {
  constexpr int kBandLevels = 68;
  const uint32_t size = uint32_t{state.rows} * state.columns;
  const Histogram histogram = histogramOf(state.reconBuffer, size);
  const uint32_t usual = size * 3 / 1000;
  const auto levels = [&](int first, auto test) {
    return std::count_if(&histogram[first], &histogram[first + kBandLevels], test);
  };
  const auto rare = [usual](uint32_t count) { return count < usual; };
  const auto common = [usual](uint32_t count) { return count > usual; };
  return levels(2, rare) > 35 && levels(186, rare) <= 23 && levels(102, common) >= 50;
}

}  // namespace

void IRcomputeImageAvgAndVariance(const uint8_t* image, int32_t rows, int32_t columns, int32_t rowFrom, int32_t rowTo,
                                  int32_t colFrom, int32_t colTo, uint32_t fourBit, const uint8_t* rowInfo,
                                  uint8_t* pAverage, uint8_t* pDeviation) {
  colTo = std::min(colTo, fourBit != 0 ? 2 * columns : columns);
  uint64_t sum = 0;
  uint64_t squares = 0;
  uint32_t count = 0;
  for (int row = std::max(rowFrom, 0); row < std::min(rowTo, rows); ++row) {
    if (rowInfo != nullptr && (rowInfo[row] & kRowInsertedBits) != 0) continue;
    for (int column = std::max(colFrom, 0); column < colTo; ++column) {
      const uint32_t value = pixelAt(image + static_cast<ptrdiff_t>(row) * columns, column, fourBit != 0);
      sum += value;
      squares += value * value;
      ++count;
    }
  }
  *pAverage = count != 0 ? static_cast<uint8_t>(sum / count) : 0;
  *pDeviation =
      count != 0 ? static_cast<uint8_t>(isqrt(static_cast<uint32_t>(squares / count) - *pAverage * *pAverage)) : 0;
}

qebResult_t IRpostProcessImage(qebIrState_t* state, const uint8_t* rowInfo) {
  const qebIrSensorDescriptor_t& sensor = *state->sensorDesc;
  const bool frame = !state->isSwipeSensor();
  const bool stretched = state->has(QEB_IR_STRETCH_ROWS);
  if (!frame && state->rows < kFewestGradedRows) return QEB_RESULT_GEN_CANCELED;

  if (frame && state->has(QEB_IR_FRAME_MODE)) measureFrameTexture(*state);
  // The one sensor that is sharpened is square, so the order of the sizes does not matter.
  if (sensor.hasExtension != 0) IRSharpenImage(state->reconBuffer, state->columns, state->rows);
  if (stretched) {
    IRConstrastEnhanceImageRows(state, state->reconBuffer, state->has(QEB_IR_IMAGE_4BIT), state->rows, state->columns);
  }
  state->fingerWidth = static_cast<uint16_t>(frame && stretched ? fingerWidthOf(*state) : state->columns);
  state->remainingRows = state->rows - state->remainingRows;
  state->event->flags = state->remainingRows | uint32_t{state->fingerWidth} << 16;
  state->send(QEB_IR_EVENT_FINGER_SIZE);

  if (sensor.transposeImage == 1 && transpose(*state) != QEB_RESULT_OK) return pal::Log{kSystemImager}.outOfMemory();
  if (sensor.rowsPerFrame > 2 && isPartialFinger(*state)) state->partialFingerFlag = true;
  measureCentre(*state, rowInfo);
  if (looksFaint(*state)) state->faintHistogramFlag = true;
  return QEB_RESULT_OK;
}
