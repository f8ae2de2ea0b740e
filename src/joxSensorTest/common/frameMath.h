// What the routines of the frame library share: rounding, rows as spans, and the recurring lines of their blocks.
#pragma once

#include <algorithm>
#include <span>

#include "joxSensorTest/common/qebSnsrTestFrameSections.h"
#include "joxSensorTest/common/torvTestFrame.h"
#include "pal/os/palString.h"

namespace snsrTest {

inline constexpr int32_t kLargestValue = INT16_MAX;
inline constexpr int32_t kPerMille = 1000;

// Rounds half away from zero, by way of the quotient in tenths. A divisor of 0 gives 0.
constexpr int64_t roundedQuotient(int64_t dividend, int64_t divisor) {
  const int64_t tenths = divisor != 0 ? 10 * dividend / divisor : 0;
  return (tenths + (tenths < 0 ? -5 : 5)) / 10;
}

constexpr int32_t scaled(int64_t value, int64_t mult, int64_t div) {
  return static_cast<int32_t>(std::clamp<int64_t>(roundedQuotient(value * mult, div), -INT32_MAX, INT32_MAX));
}

constexpr int16_t saturated(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -kLargestValue, kLargestValue));
}

inline bool hasData(const torvTestFrameData_t* frame) { return frame != nullptr && frame->pData != nullptr; }

inline bool sameSize(const torvTestFrameData_t& a, const torvTestFrameData_t& b) {
  return a.cols == b.cols && a.rows == b.rows;
}

inline bool contains(const torvTestFrameData_t& frame, const torvTestArea_t& area) {
  return area.colStart <= area.colEnd && area.colEnd < frame.cols && area.rowStart <= area.rowEnd &&
         area.rowEnd < frame.rows;
}

// The bounds as a setup gives them: an end of 0 or less counts back from the last column or row.
inline uint16_t endIn(uint16_t size, int16_t end) { return static_cast<uint16_t>(end > 0 ? end : size - 1 + end); }

inline torvTestArea_t areaIn(const torvTestFrameData_t& frame, const qebSnsrTestBounds_t& bounds) {
  return {bounds.colStart, endIn(frame.cols, bounds.colEnd), bounds.rowStart, endIn(frame.rows, bounds.rowEnd)};
}

inline torvTestArea_t wholeOf(const torvTestFrameData_t& frame) { return areaIn(frame, {}); }

inline uint32_t widthOf(const torvTestArea_t& area) { return area.colEnd + 1U - area.colStart; }
inline uint32_t heightOf(const torvTestArea_t& area) { return area.rowEnd + 1U - area.rowStart; }
inline uint32_t pixelCount(const torvTestArea_t& area) { return widthOf(area) * heightOf(area); }

inline std::span<int16_t> valuesOf(const torvTestFrameData_t& frame) {
  return {frame.pData, size_t{frame.cols} * frame.rows};
}

inline std::span<int16_t> rowOf(const torvTestFrameData_t& frame, size_t row) {
  return {frame.pData + row * frame.cols, frame.cols};
}

inline std::span<int16_t> rowOf(const torvTestFrameData_t& frame, size_t row, const torvTestArea_t& area) {
  return rowOf(frame, row).subspan(area.colStart, widthOf(area));
}

// Visits the values of an area in row order.
void forEachIn(const torvTestFrameData_t& frame, const torvTestArea_t& area, auto visit) {
  for (size_t row = area.rowStart; row <= area.rowEnd; ++row) {
    for (int16_t& value : rowOf(frame, row, area)) visit(value);
  }
}

uint32_t countIn(const torvTestFrameData_t& frame, const torvTestArea_t& area, auto counts) {
  uint32_t count = 0;
  forEachIn(frame, area, [&](int16_t value) { count += counts(value) ? 1 : 0; });
  return count;
}

// The block in which a routine describes its work. Without a context it formats nothing.
class CalcBlock {
 public:
  explicit CalcBlock(qebSnsrTestCtx_t* ctx) : ctx_{ctx} {}

  explicit operator bool() const { return ctx_ != nullptr; }

  void text(const char* format, ...) const PAL_PRINTF(2);
  void area(const char* label, const torvTestArea_t& area) const;
  void areaEvaluated(const torvTestArea_t& bounds) const { area("  Area Evaluated", bounds); }
  void size(const char* label, const torvTestFrameData_t& frame) const;
  // A heading, and the frame as a record. One that cannot be written is only missing.
  void frame(const char* heading, const torvTestFrameData_t& frame) const;

 private:
  qebSnsrTestCtx_t* ctx_;
};

}  // namespace snsrTest
