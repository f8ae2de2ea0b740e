#include "joxSensorTest/common/frameMath.h"
#include "pal/debug/palTrace.h"

using namespace snsrTest;

namespace {

constexpr size_t kCdmSide = 4;
constexpr size_t kCdmBlock = kCdmSide * kCdmSide;

// Replaces each of four values, `stride` apart, by itself less the three others.
void unmixFour(int32_t* values, size_t stride) {
  const int32_t sum = values[0] + values[stride] + values[2 * stride] + values[3 * stride];
  for (size_t i = 0; i < kCdmSide; ++i) values[i * stride] = 2 * values[i * stride] - sum;
}

bool isCaptureOf(const torvTestFrameData_t& frame, const torvTestFrameData_t& raw, uint16_t linesPerFrame,
                 uint16_t colOffset) {
  return colOffset <= raw.cols && frame.rows == linesPerFrame && frame.cols == raw.cols - colOffset;
}

qebResult_t checkStdDevFrame(const torvTestFrameData_t* stdDev, const torvTestFrameData_t& avg, uint8_t scale) {
  if (stdDev == nullptr) return QEB_RESULT_OK;
  if (!hasData(stdDev)) return QEB_RESULT_GEN_NULL_POINTER;
  return sameSize(*stdDev, avg) && scale != 0 ? QEB_RESULT_OK : QEB_RESULT_GEN_BAD_PARAM;
}

// The values that one pixel took in the captures of a stack.
struct PixelHistory {
  int32_t mean() const {
    int32_t sum = 0;
    for (size_t capture = 0; capture < count; ++capture) sum += first[capture * stride];
    return scaled(sum, 1, count);
  }

  int64_t squaresAbout(int32_t centre) const {
    int64_t sum = 0;
    for (size_t capture = 0; capture < count; ++capture) {
      const int64_t deviation = first[capture * stride] - centre;
      sum += deviation * deviation;
    }
    return sum;
  }

  const int16_t* first;
  size_t stride;
  uint16_t count;
};

// The average comes from the lines as they are, and the spread from a copy with every line centred.
qebResult_t reduceCentred(const torvTestFrameData_t& raw, const torvTestFrameAvParams_t& params,
                          torvTestFrameData_t* avg, torvTestFrameData_t* stdDev, int16_t* scratch) {
  QEB_CHECK(torvTestCalcAvStdevFrameDataInt16(&raw, params.linesPerFrame, params.colOffset, avg, nullptr, 1));

  torvTestFrameData_t centred{raw.cols, raw.rows, scratch};
  torvTestFrameData_t centredAvg{avg->cols, avg->rows, std::ranges::copy(valuesOf(raw), scratch).out};
  const uint16_t calcRange[] = {params.lnCntrCalcStart, params.lnCntrCalcEnd};
  const torvTestArea_t area{params.lnCntrApplyStart, params.lnCntrApplyEnd, 0, wholeOf(raw).rowEnd};
  QEB_CHECK(torvTestCntrLineDataInt16(&centred, calcRange, &area, params.lnCntrTarget));
  return torvTestCalcAvStdevFrameDataInt16(&centred, params.linesPerFrame, params.colOffset, &centredAvg, stdDev,
                                           params.stdDevScale);
}

void describeReduction(const CalcBlock& block, const torvTestFrameData_t& raw, const torvTestFrameAvParams_t& params,
                       const torvTestFrameData_t& avg, const torvTestFrameData_t* stdDev) {
  block.text("Parameters\n");
  block.size("Raw Data", raw);
  block.text("  Lines per Frame =, %d\n", params.linesPerFrame);
  block.text("  Decode Raw Data (0 = No) =, %d\n", params.decode);
  block.text("    Decode Line Start =, %d\n", params.decodeStart);
  block.text("    Decode Line End =, %d\n", params.decodeEnd);
  block.text("  Scale Raw Data (0 = No) =, %d\n", params.scaleRaw);
  block.text("    Raw Scale Multiply =, %d\n", params.rawMult);
  block.text("    Raw Scale Divide =, %d\n", params.rawDiv);
  block.text("  Std. Dev. Scale =, %d\n", params.stdDevScale);
  block.text("  Std. Dev. Line Center (0 = No) =, %d\n", params.lineCenter);
  block.text("    Std. Dev. Ln Cntr Calc Start =, %d\n", params.lnCntrCalcStart);
  block.text("    Std. Dev. Ln Cntr Calc End =, %d\n", params.lnCntrCalcEnd);
  block.text("    Std. Dev. Ln Cntr Apply Start =, %d\n", params.lnCntrApplyStart);
  block.text("    Std. Dev. Ln Cntr Apply End =, %d\n", params.lnCntrApplyEnd);
  block.text("    Std. Dev. Ln Cntr Target =, %d\n", params.lnCntrTarget);
  block.text("  Scale Calc Data (0 = No) =, %d\n", params.scaleCalc);
  block.text("    Calc Scale Multiply =, %d\n", params.calcMult);
  block.text("    Calc Scale Divide =, %d\n", params.calcDiv);
  block.size("Calc Data", avg);
  block.frame("\nAverage Frame Data\n", avg);
  if (stdDev != nullptr) block.frame("\nStd. Dev. Frame Data\n", *stdDev);
  block.text("\nCalc Average Std.Dev Frame Data End\n\n");
}

}  // namespace

void torvTestDecodeCdm16BlockInt16InPlace(int16_t* block) {
  if (block == nullptr) return;
  int32_t values[kCdmBlock];
  std::copy_n(block, kCdmBlock, values);
  for (size_t i = 0; i < kCdmSide; ++i) unmixFour(values + i * kCdmSide, 1);
  for (size_t i = 0; i < kCdmSide; ++i) unmixFour(values + i, kCdmSide);
  std::ranges::transform(values, block, saturated);
}

qebResult_t torvTestCDM16DecodeData(torvTestFrameData_t* frame, const torvTestArea_t* area) {
  if (!hasData(frame) || area == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!contains(*frame, *area) || widthOf(*area) < kCdmBlock) return QEB_RESULT_GEN_BAD_PARAM;

  const std::span values = valuesOf(*frame);
  for (size_t row = area->rowStart; row <= area->rowEnd; ++row) {
    for (size_t column = area->colStart; column <= area->colEnd; column += kCdmBlock) {
      const size_t start = row * frame->cols + column;
      if (start + kCdmBlock <= values.size()) torvTestDecodeCdm16BlockInt16InPlace(&values[start]);
    }
  }
  return QEB_RESULT_OK;
}

qebResult_t torvTestCntrLineDataInt16(torvTestFrameData_t* frame, const uint16_t* calcRange, const torvTestArea_t* area,
                                      int32_t target) {
  if (!hasData(frame) || calcRange == nullptr || area == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  const torvTestArea_t measured{calcRange[0], calcRange[1], area->rowStart, area->rowEnd};
  if (!contains(*frame, measured) || !contains(*frame, *area)) return QEB_RESULT_GEN_BAD_PARAM;

  for (size_t row = area->rowStart; row <= area->rowEnd; ++row) {
    int32_t sum = 0;
    for (const int16_t value : rowOf(*frame, row, measured)) sum += value;
    const int64_t shift = target - roundedQuotient(sum, widthOf(measured));
    for (int16_t& value : rowOf(*frame, row, *area)) value = saturated(value + shift);
  }
  return QEB_RESULT_OK;
}

qebResult_t torvTestScale2DDataInt16(torvTestFrameData_t* frame, const torvTestArea_t* area, int32_t mult,
                                     int32_t div) {
  if (!hasData(frame)) return QEB_RESULT_GEN_NULL_POINTER;
  const torvTestArea_t bounds = area != nullptr ? *area : wholeOf(*frame);
  if (!contains(*frame, bounds)) return QEB_RESULT_GEN_BAD_PARAM;

  // The usual factor is a whole number, and the target has no instruction for a 64-bit division.
  const bool whole = div == 0 || div == 1;
  forEachIn(*frame, bounds, [&](int16_t& value) {
    const int64_t product = int64_t{value} * mult;
    value = saturated(whole ? product : roundedQuotient(product, div));
  });
  return QEB_RESULT_OK;
}

qebResult_t torvTestBaseCorrect2DDataInt16(torvTestFrameData_t* frame, const torvTestFrameData_t* baseline,
                                           const torvTestArea_t* area, int32_t offset) {
  if (!hasData(frame) || !hasData(baseline)) return QEB_RESULT_GEN_NULL_POINTER;
  const torvTestArea_t bounds = area != nullptr ? *area : wholeOf(*frame);
  if (!sameSize(*frame, *baseline) || !contains(*frame, bounds)) return QEB_RESULT_GEN_BAD_PARAM;

  for (size_t row = bounds.rowStart; row <= bounds.rowEnd; ++row) {
    const std::span values = rowOf(*frame, row, bounds);
    std::ranges::transform(values, rowOf(*baseline, row, bounds), values.begin(),
                           [&](int64_t value, int64_t base) { return saturated(value - base + offset); });
  }
  return QEB_RESULT_OK;
}

qebResult_t torvTestCorr2DSigDataInt16(torvTestFrameData_t* frame, const torvTestFrameData_t* baseline,
                                       const torvTestCorrParams_t* params, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || params == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (params->baselineCorrect != 0) {
    QEB_CHECK(torvTestBaseCorrect2DDataInt16(frame, baseline, &params->area, params->centerValue));
  }
  if (!contains(*frame, params->area)) return QEB_RESULT_GEN_BAD_PARAM;
  if (params->lineCenter != 0) {
    const uint16_t calcRange[] = {params->lnCalcStart, params->lnCalcEnd};
    QEB_CHECK(torvTestCntrLineDataInt16(frame, calcRange, &params->area, params->centerValue));
  }

  const CalcBlock block{ctx};
  block.text("\nCorrect 2D Signal Data Start\n");
  block.text("Parameters\n");
  block.size("Data", *frame);
  block.areaEvaluated(params->area);
  block.text("  Center Value =, %d\n", params->centerValue);
  block.text("  Baseline Correct (0 = No) =, %d\n", params->baselineCorrect);
  block.text("  Line Center (0 = No) =, %d\n", params->lineCenter);
  block.text("    Line Center Calc Av Start =, %d\n", params->lnCalcStart);
  block.text("    Line Center Calc Av End =, %d\n", params->lnCalcEnd);
  block.frame("\nCorrected Signal Data\n", *frame);
  block.text("\nCorrect 2D Signal Data End\n\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestCalcAvStdevFrameDataInt16(const torvTestFrameData_t* raw, uint16_t linesPerFrame,
                                              uint16_t colOffset, torvTestFrameData_t* avg, torvTestFrameData_t* stdDev,
                                              uint8_t stdDevScale) {
  if (!hasData(raw) || !hasData(avg)) return QEB_RESULT_GEN_NULL_POINTER;
  if (linesPerFrame == 0 || raw->rows < linesPerFrame || !isCaptureOf(*avg, *raw, linesPerFrame, colOffset)) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }
  QEB_CHECK(checkStdDevFrame(stdDev, *avg, stdDevScale));

  const auto captures = static_cast<uint16_t>(raw->rows / linesPerFrame);
  for (size_t row = 0; row < avg->rows; ++row) {
    for (size_t column = 0; column < avg->cols; ++column) {
      const PixelHistory pixel{&rowOf(*raw, row)[colOffset + column], size_t{linesPerFrame} * raw->cols, captures};
      const int32_t mean = pixel.mean();
      rowOf(*avg, row)[column] = static_cast<int16_t>(mean);
      if (stdDev == nullptr) continue;
      const int64_t variance = roundedQuotient(pixel.squaresAbout(mean) * stdDevScale * stdDevScale, captures);
      rowOf(*stdDev, row)[column] = static_cast<int16_t>(torvTestSqrtInt64(variance));
    }
  }
  return QEB_RESULT_OK;
}

qebResult_t torvTestSensorFrameDataToAvStdevInt16(torvTestFrameData_t* raw, const torvTestFrameAvParams_t* params,
                                                  torvTestFrameData_t* avg, torvTestFrameData_t* stdDev,
                                                  int16_t* scratch, uint32_t scratchBytes, qebSnsrTestCtx_t* ctx) {
  if (!hasData(raw) || params == nullptr || !hasData(avg)) return QEB_RESULT_GEN_NULL_POINTER;
  if (avg->cols == 0 || !isCaptureOf(*avg, *raw, params->linesPerFrame, params->colOffset)) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }
  QEB_CHECK(checkStdDevFrame(stdDev, *avg, params->stdDevScale));
  const bool centring = stdDev != nullptr && params->lineCenter != 0;
  const uint64_t scratchNeeded = uint64_t{valuesOf(*raw).size_bytes()} + valuesOf(*avg).size_bytes();
  if (centring && (scratch == nullptr || scratchBytes < scratchNeeded)) return QEB_RESULT_SYS_OUT_OF_MEMORY;

  const CalcBlock block{ctx};
  block.text("\nCalc Average Std.Dev Frame Data Start\n");
  if (params->decode != 0) {
    const torvTestArea_t encoded{params->decodeStart, params->decodeEnd, 0, wholeOf(*raw).rowEnd};
    QEB_CHECK(torvTestCDM16DecodeData(raw, &encoded));
  }
  if (params->scaleRaw != 0) {
    const torvTestArea_t pixels = areaIn(*raw, {.colStart = params->colOffset});
    QEB_CHECK(torvTestScale2DDataInt16(raw, &pixels, params->rawMult, params->rawDiv));
  }
  QEB_CHECK(centring ? reduceCentred(*raw, *params, avg, stdDev, scratch)
                     : torvTestCalcAvStdevFrameDataInt16(raw, params->linesPerFrame, params->colOffset, avg, stdDev,
                                                         params->stdDevScale));
  if (params->scaleCalc != 0) {
    QEB_CHECK(torvTestScale2DDataInt16(avg, nullptr, params->calcMult, params->calcDiv));
    if (stdDev != nullptr) QEB_CHECK(torvTestScale2DDataInt16(stdDev, nullptr, params->calcMult, params->calcDiv));
  }
  describeReduction(block, *raw, *params, *avg, stdDev);
  return QEB_RESULT_OK;
}

qebResult_t torvTestCalc2DDiffFrame(const torvTestFrameData_t* source, torvTestFrameData_t* destination,
                                    qebSnsrTestCtx_t* ctx) {
  if (!hasData(source) || !hasData(destination)) return QEB_RESULT_GEN_NULL_POINTER;
  if (!sameSize(*source, *destination)) return QEB_RESULT_GEN_BAD_PARAM;

  std::ranges::fill(valuesOf(*destination), 0);
  for (size_t row = 0; row + 1 < source->rows; ++row) {
    const std::span upper = rowOf(*source, row);
    const std::span lower = rowOf(*source, row + 1);
    for (size_t column = 0; column + 1 < source->cols; ++column) {
      const int32_t difference = upper[column] + lower[column + 1] - upper[column + 1] - lower[column];
      rowOf(*destination, row)[column] = static_cast<int16_t>(difference);
    }
  }
  CalcBlock{ctx}.frame("\n2D Differential Data\n", *destination);
  return QEB_RESULT_OK;
}

qebResult_t torvTestSensorDeltaRawFrames(const torvTestFrameData_t* raw, const torvTestDeltaParams_t* params,
                                         torvTestFrameData_t* destination, qebSnsrTestCtx_t* ctx) {
  if (!hasData(raw) || params == nullptr || !hasData(destination)) return QEB_RESULT_GEN_NULL_POINTER;
  const size_t lines = params->linesPerFrame;
  if (destination->cols == 0 || !isCaptureOf(*destination, *raw, params->linesPerFrame, params->colOffset) ||
      (std::max(params->frameA, params->frameB) + 1U) * lines > raw->rows) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }

  for (size_t line = 0; line < lines; ++line) {
    const auto lineOf = [&](size_t capture) { return rowOf(*raw, capture * lines + line).subspan(params->colOffset); };
    std::ranges::transform(lineOf(params->frameA), lineOf(params->frameB), rowOf(*destination, line).begin(),
                           [](int16_t a, int16_t b) { return static_cast<int16_t>(a - b); });
  }
  if (ctx != nullptr) torvTestWrite2DDataToLogFile(destination, "Delta Frame Data", ctx);
  return QEB_RESULT_OK;
}
