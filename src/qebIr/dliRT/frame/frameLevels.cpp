#include "qebIr/dliRT/frame/frameLevels.h"

#include "dliUtil/dliCdm.h"
#include "dliUtil/dliStats.h"
#include "qebIr/dliRT/engine/qebIRpostProcess.h"
#include "scs/config/qebFwParam.h"

using namespace dliRT;

namespace {

void shiftLevel(const uint8_t* source, uint8_t* destination, uint32_t count, size_t step, uint32_t from, uint32_t to) {
  const int shift = static_cast<int>(to - from);
  for (size_t i = 0; i < count; ++i) destination[i * step] = saturated(source[i * step] + shift);
}

// A finger that comes this close to an edge reaches it. One that the statistics found no extent of fills the frame:
// ridges that run along the columns leave no column standing out, and an empty block would have no level to bring the
// frame to.
irDliSpan_t snapped(irDliSpan_t span, uint32_t size) {
  constexpr uint32_t kNearEdge = 9;
  const uint32_t end = span.end + kNearEdge >= size ? size : span.end;
  const uint32_t start = span.start <= kNearEdge ? 0 : std::min<uint32_t>(span.start, end);
  if (start == end) return {0, static_cast<uint16_t>(size)};
  return {static_cast<uint16_t>(start), static_cast<uint16_t>(end)};
}

// Levels one line (a row, or a column when `step` is the row stride) piece by piece: the pixels before `span`, those in
// it and those after it each take `target` as their own mean. The ridges of a narrow finger raise or lower its part of
// a line by a different amount in every line; bare sensor beside it keeps its own level rather than taking on theirs.
void levelLine(uint8_t* line, uint32_t count, size_t step, irDliSpan_t span, uint32_t target) {
  const uint32_t bounds[] = {0, span.start, span.end, count};
  for (size_t piece = 0; piece + 1 < std::size(bounds); ++piece) {
    const uint32_t from = bounds[piece];
    const uint32_t length = bounds[piece + 1] - from;
    if (length == 0) continue;
    uint8_t* first = line + from * step;
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += first[i * step];
    shiftLevel(first, first, length, step, sum / length, target);
  }
}

}  // namespace

void irDliRTEnhanceFrame(uint8_t* pixels, uint32_t columns, uint32_t rows, uint32_t mode,
                         const scsBaselineInfo_t* pBaselineInfo) {
  const scsBaselineData_t& slot = pBaselineInfo->slots[SCS_BASELINE_SLOT_PROCESSED];
  const bool usable = slot.status == scsBaselineStatusValid && slot.pData != nullptr && slot.height >= rows &&
                      slot.width >= DLI_LINE_HEADER_LENGTH + columns;
  for (size_t row = 0; row < rows; ++row, pixels += columns) {
    const uint8_t* baseline = usable ? slot.pData + row * slot.width + DLI_LINE_HEADER_LENGTH : nullptr;
    if (mode == scs::DataEncoder::kCdm16) {
      decode_cdm16_line(pixels, baseline, columns);
    } else if (usable) {
      for (uint32_t i = 0; i < columns; ++i) pixels[i] = saturated(pixels[i] + kMidGrey - baseline[i]);
    }
  }
}

void irDliRTNormalizeFrame(uint8_t* pixels, uint32_t width, uint32_t height, const irDliSpan_t* pHorizontal,
                           const irDliSpan_t* pVertical) {
  const irDliSpan_t columns = snapped(*pHorizontal, width);
  const irDliSpan_t rows = snapped(*pVertical, height);
  uint32_t darkest = 0;
  uint32_t brightest = 0;
  uint32_t mean = 0;
  getFrameMinMax(pixels + rows.start * width + columns.start, columns.end - columns.start, rows.end - rows.start, width,
                 &darkest, &brightest, &mean);
  if (columns.start == 0 && columns.end == width) {
    normalizeBlock(pixels, width, height, width, 0, width, mean);
  } else {
    for (uint32_t row = 0; row < height; ++row) levelLine(pixels + row * width, width, 1, columns, mean);
    for (uint32_t column = 0; column < width; ++column) levelLine(pixels + column, height, width, rows, mean);
  }
}

void getFrameMinMax(const uint8_t* block, uint32_t width, uint32_t height, uint32_t stride, uint32_t* pMin,
                    uint32_t* pMax, uint32_t* pMean) {
  *pMin = *pMax = *pMean = 0;
  const uint32_t count = width * height;
  if (count == 0) return;
  Histogram histogram{};
  for (size_t row = 0; row < height; ++row) {
    for (size_t column = 0; column < width; ++column) ++histogram[block[row * stride + column]];
  }
  uint32_t seen = 0;
  uint32_t sum = 0;
  for (uint32_t level = 0; level < histogram.size(); ++level) {
    seen += histogram[level];
    sum += level * histogram[level];
    if (seen <= count / 10) *pMin = level + 1;
    if (seen <= count * 9 / 10) *pMax = level + 1;
  }
  *pMean = sum / count;
}

void normalizeBlock(uint8_t* block, uint32_t width, uint32_t rows, uint32_t stride, uint32_t from, uint32_t to,
                    uint32_t target) {
  for (uint32_t row = 0; row < rows; ++row, block += stride) {
    shiftLevel(block, block, width, 1, getLineMidQuartile(block + from, to - from), target);
  }
}

void prenormalizeFrame(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, uint32_t target) {
  for (size_t row = 0; source == destination && row < height; ++row) {
    uint8_t* pixels = destination + row * width;
    shiftLevel(pixels, pixels, width, 1, getLineAverage(pixels, width), target);
  }
  for (uint32_t column = 0; column < width; ++column) {
    const uint32_t mean = getColumnAverage(source + column, width, height);
    shiftLevel(source + column, destination + column, height, width, mean, target);
  }
}
