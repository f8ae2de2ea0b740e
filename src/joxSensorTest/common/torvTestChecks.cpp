#include "joxSensorTest/common/torvTestChecks.h"

#include <cstdlib>

#include "joxSensorTest/common/frameMath.h"
#include "pal/debug/palTrace.h"

using namespace snsrTest;

namespace {

constexpr uint32_t kLargestSide = 256;
constexpr int kLabelWidth = 30;

// Rows or columns: the checks treat both alike.
struct Direction {
  uint32_t first(const torvTestArea_t& area) const { return isRows ? area.rowStart : area.colStart; }
  uint32_t last(const torvTestArea_t& area) const { return isRows ? area.rowEnd : area.colEnd; }

  torvTestArea_t line(torvTestArea_t area, uint32_t index) const {
    (isRows ? area.rowStart : area.colStart) = static_cast<uint16_t>(index);
    (isRows ? area.rowEnd : area.colEnd) = static_cast<uint16_t>(index);
    return area;
  }

  bool isRows;
  const char* name;
  const char* heading;
  const char* totalsLabel;
};

constexpr Direction kRows{true, "Row", "Row Results\n", "Cumulative Row Results"};
constexpr Direction kColumns{false, "Col", "\nCol Results\n", "Cumulative Col Results"};

struct LineFails {
  uint8_t count = 0;
  uint8_t longestRun = 0;
  uint8_t groups = 0;
};

bool suitsLineChecks(const torvTestFrameData_t& frame, const torvTestArea_t& area) {
  return contains(frame, area) && frame.cols <= kLargestSide && frame.rows <= kLargestSide;
}

torvTestFailSummary_t withLimits(uint8_t fails, uint8_t consecutive, uint8_t groups) {
  return {{.limit = fails}, {.limit = consecutive}, {.limit = groups}};
}

void tally(torvTestFailCount_t& total, uint8_t ofLine) {
  total.maxSeen = std::max(total.maxSeen, ofLine);
  if (ofLine > total.limit) ++total.linesOverLimit;
}

// `fails` is given the index of each pixel in the frame.
qebResult_t checkLine(const torvTestFrameData_t& frame, const torvTestArea_t& line, auto fails,
                      torvTestFailSummary_t& summary, LineFails& found) {
  uint8_t flags[kLargestSide];
  uint32_t count = 0;
  forEachIn(frame, line, [&](const int16_t& value) { flags[count++] = fails(&value - frame.pData) ? 1 : 0; });
  return torvTestChck1DPassFail(flags, count, summary.consecutive.limit, &found.count, &found.longestRun, &found.groups,
                                &summary);
}

void describeTotalsHeading(const CalcBlock& block, const Direction& direction) {
  block.text("\n%*s, Max In %s,  %ss Failed\n", kLabelWidth, direction.totalsLabel, direction.name, direction.name);
}

void describeTotal(const CalcBlock& block, const Direction& direction, const char* kind, const char* measure,
                   const torvTestFailCount_t& total) {
  char label[kLabelWidth + 1];
  palSprintf(label, sizeof label, "%s %s%s", direction.name, kind, measure);
  block.text("%*s, %8d, %6d \n", kLabelWidth, label, total.maxSeen, total.linesOverLimit);
}

void describeTotals(const CalcBlock& block, const Direction& direction, const torvTestFailSummary_t& summary,
                    const char* kindOfFails, const char* kindOfRuns) {
  if (!block) return;
  describeTotal(block, direction, kindOfFails, "Fails", summary.fails);
  describeTotal(block, direction, kindOfRuns, "Csct Fails", summary.consecutive);
  describeTotal(block, direction, kindOfRuns, "Csct Group Fails", summary.groups);
}

// ---- Pegged and floored pixels

struct Clipping {
  torvTestFailSummary_t torvTestPegFloorLines_t::*summary;
  bool above;
  bool below;
  const char* column;
  const char* kindOfFails;
  const char* kindOfRuns;
};

constexpr Clipping kClippings[] = {
    {&torvTestPegFloorLines_t::pegged, true, false, "Pegged", "Pegged ", "Pegged "},
    {&torvTestPegFloorLines_t::floored, false, true, "Floored", "Floored ", "Floored "},
    {&torvTestPegFloorLines_t::clipped, true, true, "Clipped", "Cliped ", "Clipped "},  // sic: stations parse it
};

torvTestPegFloorLines_t withLimits(const torvTestPegFloorParams_t& params, uint8_t pegged, uint8_t floored,
                                   uint8_t clipped, int16_t stdDev) {
  return {.pegged = withLimits(pegged, params.maxCsctFailsOk, params.maxCsctFailGroupsOk),
          .floored = withLimits(floored, params.maxCsctFailsOk, params.maxCsctFailGroupsOk),
          .clipped = withLimits(clipped, params.maxCsctFailsOk, params.maxCsctFailGroupsOk),
          .minStdDev = kLargestValue,
          .maxStdDev = -kLargestValue,
          .stdDevLimit = stdDev};
}

qebResult_t checkClipping(const torvTestFrameData_t& frame, const torvTestArea_t& line,
                          const torvTestPegFloorParams_t& params, torvTestPegFloorLines_t& totals,
                          const CalcBlock& block) {
  for (const Clipping& clipping : kClippings) {
    const auto fails = [&](ptrdiff_t pixel) {
      const int16_t value = frame.pData[pixel];
      return (clipping.above && value > params.peggedLevel) || (clipping.below && value < params.floorLevel);
    };
    LineFails found;
    QEB_CHECK(checkLine(frame, line, fails, totals.*clipping.summary, found));
    block.text("%s->, %6d, %6d, %6d, ", clipping.column, found.count, found.longestRun, found.groups);
  }
  return QEB_RESULT_OK;
}

qebResult_t checkSpread(const torvTestFrameData_t& frame, const torvTestArea_t& line, torvTestPegFloorLines_t& totals,
                        const CalcBlock& block) {
  torvTestAreaStats_t stats{.flags = TORV_TEST_STATS_STD_DEV};
  QEB_CHECK(torvTestCalcAreaStatsInt16(&frame, &line, &stats));
  const int16_t spread = saturated(roundedQuotient(stats.stdDevX10, 10));
  if (spread > totals.stdDevLimit) ++totals.linesFailingStdDev;
  totals.minStdDev = std::min(totals.minStdDev, spread);
  totals.maxStdDev = std::max(totals.maxStdDev, spread);
  block.text("Stdev->, %6d\n", spread);
  return QEB_RESULT_OK;
}

qebResult_t checkPegFloor(const torvTestFrameData_t& frame, const torvTestPegFloorParams_t& params,
                          const Direction& direction, torvTestPegFloorLines_t& totals, const CalcBlock& block) {
  block.text("%s%s    , ", direction.heading, direction.name);
  for (const Clipping& clipping : kClippings) block.text("%s->, nFails,maxCsct,failGrp, ", clipping.column);
  block.text("Stdev->,  Stdev\n");

  for (uint32_t index = direction.first(params.area); index <= direction.last(params.area); ++index) {
    const torvTestArea_t line = direction.line(params.area, index);
    block.text("%s %3d, ", direction.name, index);
    QEB_CHECK(checkClipping(frame, line, params, totals, block));
    QEB_CHECK(checkSpread(frame, line, totals, block));
  }

  describeTotalsHeading(block, direction);
  for (const Clipping& clipping : kClippings) {
    describeTotals(block, direction, totals.*clipping.summary, clipping.kindOfFails, clipping.kindOfRuns);
  }
  block.text("Min %s Stdev. =, %d \n", direction.name, totals.minStdDev);
  block.text("Max %s Stdev. =, %d \n", direction.name, totals.maxStdDev);
  block.text("Qnty %ss Fail Stdev =, %d \n", direction.name, totals.linesFailingStdDev);
  return QEB_RESULT_OK;
}

void describeParameters(const CalcBlock& block, const torvTestPegFloorParams_t& params) {
  block.text("Parameters\n");
  block.areaEvaluated(params.area);
  block.text("  Min Pixel Ok Level (Floor) =,%d \n", params.floorLevel);
  block.text("  Max Pixel Ok Level (Pegged)=,%d \n", params.peggedLevel);
  block.text("  Max Csct Fails Ok =,%d \n", params.maxCsctFailsOk);
  block.text("  Max Csct Fail Groups Ok =,%d \n", params.maxCsctFailGroupsOk);
  block.text("  Row Max Pegged Ok =,%d \n", params.rowMaxPeggedOk);
  block.text("  Row Max Floored Ok =,%d \n", params.rowMaxFlooredOk);
  block.text("  Row Max Clip Ok =,%d \n", params.rowMaxClipOk);
  block.text("  Row Max Std.Dev Ok =,%d \n", params.rowMaxStdDevOk);
  block.text("  Col Max Pegged Ok =,%d \n", params.colMaxPeggedOk);
  block.text("  Col Max Floored Ok =,%d \n", params.colMaxFlooredOk);
  block.text("  Col Max Clip Ok =,%d \n", params.colMaxClipOk);
  block.text("  Col Max Std.Dev Ok =,%d \n\n", params.colMaxStdDevOk);
}

// ---- Pixel response

qebResult_t checkResponseOfLines(const torvTestFrameData_t& frame, const torvTestArea_t& area, auto fails,
                                 const Direction& direction, torvTestPxlRspResult_t& result, const CalcBlock& block) {
  torvTestFailSummary_t& summary = direction.isRows ? result.rows : result.cols;
  block.text("%s%s    , nFails,maxCsct,failGrp\n", direction.heading, direction.name);
  for (uint32_t index = direction.first(area); index <= direction.last(area); ++index) {
    LineFails found;
    QEB_CHECK(checkLine(frame, direction.line(area, index), fails, summary, found));
    if (direction.isRows) result.qntyPxlFail += found.count;
    block.text(direction.isRows ? "Row %3d, %6d, %6d, %6d \n" : "Col %3d, %6d, %6d, %6d\n", index, found.count,
               found.longestRun, found.groups);
  }
  describeTotalsHeading(block, direction);
  describeTotals(block, direction, summary, "", "");
  return QEB_RESULT_OK;
}

// `restLevel` gives the scaled value from which the pixel of that index should have moved away.
template <typename Params>
qebResult_t checkResponse(const torvTestFrameData_t& frame, const Params& params, auto restLevel,
                          torvTestPxlRspResult_t& result, const CalcBlock& block) {
  result = {.rows = withLimits(params.rowMaxFailOk, params.maxCsctFailsOk, params.maxCsctFailGroupsOk),
            .cols = withLimits(params.colMaxFailOk, params.maxCsctFailsOk, params.maxCsctFailGroupsOk)};

  block.text("Parameters\n");
  block.areaEvaluated(params.area);
  block.text("  Min Pixel Delta Ok =,%d \n", params.minPixelDeltaOk);
  block.text("  Max Csct Fails Ok =,%d \n", params.maxCsctFailsOk);
  block.text("  Max Csct Fail Groups Ok =,%d \n", params.maxCsctFailGroupsOk);
  block.text("  Pixel Muliply =,%d \n", params.pixelMultiply);
  block.text("  Pixel Divide =,%d \n", params.pixelDivide);
  if constexpr (std::is_same_v<Params, torvTestPxlRspSigParams_t>) {
    block.text("  Baseline Center Value =,%d \n", params.baselineCenterValue);
  }
  block.text("  Row Max Fail Ok =,%d \n", params.rowMaxFailOk);
  block.text("  Col Max Fail Ok =,%d \n", params.colMaxFailOk);

  const auto fails = [&](ptrdiff_t pixel) {
    const int64_t level = scaled(frame.pData[pixel], params.pixelMultiply, params.pixelDivide);
    return std::abs(level - restLevel(pixel)) < params.minPixelDeltaOk;
  };
  QEB_CHECK(checkResponseOfLines(frame, params.area, fails, kRows, result, block));
  block.text("Qnty Pxl Fail =, %d \n", result.qntyPxlFail);
  return checkResponseOfLines(frame, params.area, fails, kColumns, result, block);
}

}  // namespace

qebResult_t torvTestChck1DPassFail(const uint8_t* flags, uint32_t count, uint8_t maxCsctOk, uint8_t* nFails,
                                   uint8_t* maxCsct, uint8_t* failGroups, torvTestFailSummary_t* summary) {
  if (flags == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (count == 0 || count > UINT8_MAX) return QEB_RESULT_GEN_BAD_PARAM;

  LineFails found;
  uint8_t run = 0;
  for (const uint8_t failed : std::span{flags, count}) {
    run = failed != 0 ? static_cast<uint8_t>(run + 1) : 0;
    if (run != 0) ++found.count;
    if (run == maxCsctOk + 1) ++found.groups;
    found.longestRun = std::max(found.longestRun, run);
  }

  if (nFails != nullptr) *nFails = found.count;
  if (maxCsct != nullptr) *maxCsct = found.longestRun;
  if (failGroups != nullptr) *failGroups = found.groups;
  if (summary != nullptr) {
    tally(summary->fails, found.count);
    tally(summary->consecutive, found.longestRun);
    tally(summary->groups, found.groups);
  }
  return QEB_RESULT_OK;
}

qebResult_t torvTestPegFloorCheck(const torvTestFrameData_t* frame, const torvTestPegFloorParams_t* params,
                                  torvTestPegFloorResult_t* result, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || params == nullptr || result == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!suitsLineChecks(*frame, params->area)) return QEB_RESULT_GEN_BAD_PARAM;

  result->rows = withLimits(*params, params->rowMaxPeggedOk, params->rowMaxFlooredOk, params->rowMaxClipOk,
                            params->rowMaxStdDevOk);
  result->cols = withLimits(*params, params->colMaxPeggedOk, params->colMaxFlooredOk, params->colMaxClipOk,
                            params->colMaxStdDevOk);
  const CalcBlock block{ctx};
  block.text("Pegged / Floored Calculation Data Start\n");
  describeParameters(block, *params);
  QEB_CHECK(checkPegFloor(*frame, *params, kRows, result->rows, block));
  QEB_CHECK(checkPegFloor(*frame, *params, kColumns, result->cols, block));
  block.text("\nPegged / Floored Calculation Data End\n\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestCountPxlsOutRange(const torvTestFrameData_t* frame, const torvTestArea_t* area, int32_t minOk,
                                      int32_t maxOk, uint32_t* count, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || area == nullptr || count == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!contains(*frame, *area)) return QEB_RESULT_GEN_BAD_PARAM;

  *count = countIn(*frame, *area, [&](int16_t value) { return value < minOk || value > maxOk; });

  const CalcBlock block{ctx};
  block.text("\nCount Pixels Outside of Range Data Start\n");
  block.text("Parameters\n");
  block.areaEvaluated(*area);
  block.text("  Min Pixel Ok Level =,%d \n", minOk);
  block.text("  Max Pixel Ok Level =,%d \n", maxOk);
  block.text("Results\n");
  block.text("  Qnty Pixels Outside Range =,%d \n", *count);
  block.text("\nCount Pixels Outside of Range Data End\n\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestPxlRspCheck(const torvTestFrameData_t* frameA, const torvTestFrameData_t* frameB,
                                const torvTestPxlRspParams_t* params, torvTestPxlRspResult_t* result,
                                qebSnsrTestCtx_t* ctx) {
  if (!hasData(frameA) || !hasData(frameB) || params == nullptr || result == nullptr) {
    return QEB_RESULT_GEN_NULL_POINTER;
  }
  if (!suitsLineChecks(*frameA, params->area) || !sameSize(*frameA, *frameB)) return QEB_RESULT_GEN_BAD_PARAM;

  const auto levelInB = [&](ptrdiff_t pixel) {
    return scaled(frameB->pData[pixel], params->pixelMultiply, params->pixelDivide);
  };
  const CalcBlock block{ctx};
  block.text("Pixel Response Data Start\n");
  QEB_CHECK(checkResponse(*frameA, *params, levelInB, *result, block));
  block.text("\nPixel Response Data End\n\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestPxlRspSigDataCheck(const torvTestFrameData_t* frame, const torvTestPxlRspSigParams_t* params,
                                       torvTestPxlRspResult_t* result, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || params == nullptr || result == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!suitsLineChecks(*frame, params->area)) return QEB_RESULT_GEN_BAD_PARAM;

  const auto centre = [&](ptrdiff_t /*pixel*/) { return params->baselineCenterValue; };
  const CalcBlock block{ctx};
  block.text("Pixel Response Signal Data Start\n");
  QEB_CHECK(checkResponse(*frame, *params, centre, *result, block));
  block.text("\nPixel Response Signal Data End\n\n");
  return QEB_RESULT_OK;
}

qebResult_t torvTestPixelDiffUniformityCheck(const torvTestFrameData_t* frame,
                                             const torvTestDiffUniformParams_t* params,
                                             torvTestDiffUniformResult_t* result, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || params == nullptr || result == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!contains(*frame, params->area)) return QEB_RESULT_GEN_BAD_PARAM;

  *result = {.minDiff = kLargestValue, .maxDiff = -kLargestValue};
  forEachIn(*frame, params->area, [&](int16_t value) {
    if (std::abs(value) > params->maxPixelDiffOk) ++result->qntyFail;
    result->minDiff = std::min(result->minDiff, value);
    result->maxDiff = std::max(result->maxDiff, value);
  });

  const CalcBlock block{ctx};
  block.text("Pixel Differential Uniformity Data Start\n");
  block.text("Parameters\n");
  block.areaEvaluated(params->area);
  block.text("  Max Pixel Differential Ok =,%d \n", params->maxPixelDiffOk);
  block.text("Results\n");
  block.text("  Qnty Fail Pixels =, %d\n", result->qntyFail);
  block.text("  Minimum Diff Value =, %d\n", result->minDiff);
  block.text("  Maximum Diff Value =, %d\n", result->maxDiff);
  block.text("\nPixel Differential Uniformity Data End\n\n");
  return QEB_RESULT_OK;
}
