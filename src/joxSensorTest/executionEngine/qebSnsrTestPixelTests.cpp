// The three sections that look for bad pixels in collected frames.
#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/common/torvTestChecks.h"
#include "joxSensorTest/executionEngine/frameCapture.h"
#include "joxSensorTest/executionEngine/qebSnsrTestFrameTests.h"

using namespace snsrTest;

namespace {

// Writes the four values by which a summary is reported, and returns the place after them.
int32_t* report(const torvTestFailSummary_t& summary, int32_t* value) {
  *value++ = summary.fails.linesOverLimit;
  *value++ = summary.consecutive.linesOverLimit;
  *value++ = summary.fails.maxSeen;
  *value++ = summary.consecutive.maxSeen;
  return value;
}

namespace baseline {

using Setup = qebSnsrTestBaselineFrmSetup_t;
enum Value : uint32_t { kOutOfRange = kFirstMeasuredValue, kTooNoisy, kByLine, kValueCount = 29 };
enum FailId : uint32_t { kFailNoFrame = 2, kFailPegFloor = 4, kFailCount = 5, kFailNoise = 6 };

uint16_t crcOf(const Setup& setup) {
  Crc16 crc;
  add(crc, setup.bounds).u16(setup.highThreshold).u16(setup.lowThreshold);
  crc.u8(setup.maxRowFails).u8(setup.maxColFails).u8(setup.maxCsctFails).u8(setup.maxCsctGroups);
  return crc.u16(setup.maxRowStdDev).u16(setup.maxColStdDev).u16(setup.noiseThreshold).value();
}

torvTestPegFloorParams_t pegFloorParams(const Setup& setup, const torvTestArea_t& area) {
  return {.area = area,
          .floorLevel = setup.lowThreshold,
          .peggedLevel = setup.highThreshold,
          .maxCsctFailsOk = setup.maxCsctFails,
          .maxCsctFailGroupsOk = setup.maxCsctGroups,
          .rowMaxPeggedOk = setup.maxRowFails,
          .rowMaxFlooredOk = setup.maxRowFails,
          .rowMaxClipOk = setup.maxRowFails,
          .rowMaxStdDevOk = setup.maxRowStdDev,
          .colMaxPeggedOk = setup.maxColFails,
          .colMaxFlooredOk = setup.maxColFails,
          .colMaxClipOk = setup.maxColFails,
          .colMaxStdDevOk = setup.maxColStdDev};
}

void reportLines(const torvTestPegFloorResult_t& found, int32_t* value) {
  for (const torvTestPegFloorLines_t& lines : {found.rows, found.cols}) {
    value = report(lines.floored, report(lines.pegged, value));
    *value++ = lines.linesFailingStdDev;
    *value++ = (lines.maxStdDev + 5) / 10;  // the frames are in tenths
  }
  for (const torvTestPegFloorLines_t& lines : {found.rows, found.cols}) {
    *value++ = lines.pegged.groups.maxSeen;
    *value++ = lines.floored.groups.maxSeen;
  }
}

bool measure(const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx) {
  const Frame& frame = (setup.flags & Setup::kUseRawFrame) != 0 ? ctx.noStimRawAvFrame : ctx.noStimAvFrame;
  if (!frame) return results.fail(kNoData, kFailNoFrame, "baseline frm check data missing \n");
  const torvTestArea_t area = areaIn(frame, setup.bounds);
  qebSnsrTestCtx_t* log = ifLogging(ctx, QEB_SNSR_TEST_LOG_DETAILS);

  const torvTestPegFloorParams_t params = pegFloorParams(setup, area);
  torvTestPegFloorResult_t found{};
  if (!results.check(torvTestPegFloorCheck(&frame, &params, &found, log), kFailPegFloor,
                     "torvTestPegFloorCheck call error \n")) {
    return false;
  }
  reportLines(found, &results[kByLine]);

  const auto countOutside = [&](const Frame& checked, int32_t minOk, int32_t maxOk, Value value, FailId failId) {
    uint32_t count = 0;
    const qebResult_t result = torvTestCountPxlsOutRange(&checked, &area, minOk, maxOk, &count, log);
    results[value] = static_cast<int32_t>(count);
    return results.check(result, failId, "torvTestCountPxlsOutRange call error \n");
  };
  if (!countOutside(frame, setup.lowThreshold, setup.highThreshold, kOutOfRange, kFailCount)) return false;
  return (setup.flags & Setup::kSkipNoiseCheck) != 0 ||
         countOutside(ctx.noStimStdDevFrame, 0, setup.noiseThreshold, kTooNoisy, kFailNoise);
}

}  // namespace baseline

namespace response {

using Setup = qebSnsrTestPxlResponseSetup_t;
enum Value : uint32_t { kFailingPixels = kFirstMeasuredValue, kByLine, kValueCount = 12 };
enum FailId : uint32_t { kFailNoBaseline = 2, kFailNoStimulus = 3, kFailCheck = 5 };

uint16_t crcOf(const Setup& setup) {
  Crc16 crc;
  add(crc, setup.bounds).u16(setup.threshold);
  crc.u8(setup.maxRowFails).u8(setup.maxColFails).u8(setup.maxCsctFails).u8(setup.maxCsctGroups);
  return crc.u16(setup.pxlMultiply).u16(setup.pxlDivide).u16(setup.centerValue).value();
}

template <typename Params>
Params paramsFor(const Setup& setup, const Frame& frame) {
  return {.area = areaIn(frame, setup.bounds),
          .minPixelDeltaOk = saturated(setup.threshold),
          .maxCsctFailsOk = setup.maxCsctFails,
          .maxCsctFailGroupsOk = setup.maxCsctGroups,
          .pixelMultiply = setup.pxlMultiply,
          .pixelDivide = setup.pxlDivide,
          .rowMaxFailOk = setup.maxRowFails,
          .colMaxFailOk = setup.maxColFails};
}

bool measure(const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx) {
  qebSnsrTestCtx_t* log = ifLogging(ctx, QEB_SNSR_TEST_LOG_DETAILS);
  torvTestPxlRspResult_t found{};
  qebResult_t result = QEB_RESULT_OK;
  if ((setup.flags & Setup::kUseSignalFrame) != 0) {
    if (!ctx.signalFrame) return results.fail(kNoData, kFailNoStimulus, "signal data is missing\n");
    auto params = paramsFor<torvTestPxlRspSigParams_t>(setup, ctx.signalFrame);
    params.baselineCenterValue = setup.centerValue;
    result = torvTestPxlRspSigDataCheck(&ctx.signalFrame, &params, &found, log);
  } else {
    const bool raw = (setup.flags & Setup::kUseRawFrame) != 0;
    const Frame& without = raw ? ctx.noStimRawAvFrame : ctx.noStimAvFrame;
    const Frame& with = raw ? ctx.stimRawAvFrame : ctx.stimAvFrame;
    if (!without) return results.fail(kNoData, kFailNoBaseline, "no stimulus data missing \n");
    if (!with) return results.fail(kNoData, kFailNoStimulus, "stimulus data missing \n");
    const auto params = paramsFor<torvTestPxlRspParams_t>(setup, without);
    result = torvTestPxlRspCheck(&without, &with, &params, &found, log);
  }
  if (!results.check(result, kFailCheck, "torvTestPxlRspCheck call error \n")) return false;
  results[kFailingPixels] = static_cast<int32_t>(found.qntyPxlFail);
  report(found.cols, report(found.rows, &results[kByLine]));
  return true;
}

}  // namespace response

namespace uniformity {

using Setup = qebSnsrTestPxlUniformSetup_t;
enum Value : uint32_t { kFailingPixels = kFirstMeasuredValue, kMinDelta, kMaxDelta, kValueCount };
enum FailId : uint32_t { kFailMemory = 1, kFailNoFrame = 2, kFailDifference = 4, kFailCheck = 5 };

uint16_t crcOf(const Setup& setup) {
  Crc16 crc;
  return add(crc, setup.bounds).u16(setup.thresholdX10).value();
}

torvTestArea_t checkedArea(const Frame& differences, const qebSnsrTestBounds_t& bounds) {
  torvTestArea_t area = areaIn(differences, bounds);
  area.colEnd = std::min(area.colEnd, endIn(differences.cols, -1));  // the last column is always 0
  area.rowStart = std::max<uint16_t>(area.rowStart, 1);
  return area;
}

bool measure(const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx) {
  const Frame& source = (setup.flags & Setup::kUseRawFrame) != 0 ? ctx.noStimRawAvFrame : ctx.noStimAvFrame;
  if (!source) return results.fail(kNoData, kFailNoFrame, "no source data for pxl unif test\n");
  Frame pDelta;
  if (!results.check(pDelta.allocate(source.cols, source.rows), kFailMemory, "pDelta allocation fail \n")) return false;

  qebSnsrTestCtx_t* log = ifLogging(ctx, QEB_SNSR_TEST_LOG_CALCULATED);
  if (log != nullptr) print(ctx, "%s Differential Data", setup.hdr.name);
  if (!results.check(torvTestCalc2DDiffFrame(&source, &pDelta, log), kFailDifference,
                     "torvTestCalc2DDiffFrame error %d\n")) {
    return false;
  }

  const torvTestDiffUniformParams_t params{checkedArea(pDelta, setup.bounds), saturated(setup.thresholdX10)};
  torvTestDiffUniformResult_t found{};
  const qebResult_t result =
      torvTestPixelDiffUniformityCheck(&pDelta, &params, &found, ifLogging(ctx, QEB_SNSR_TEST_LOG_DETAILS));
  results[kFailingPixels] = static_cast<int32_t>(found.qntyFail);
  results[kMinDelta] = found.minDiff;
  results[kMaxDelta] = found.maxDiff;
  return results.check(result, kFailCheck, "torvTestPixelDiffUniformityCheck error %d\n");
}

}  // namespace uniformity

}  // namespace

qebResult_t qebSnsrTestBaselineFrm(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                   qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<baseline::Setup>(hTestInfo);
  int32_t values[baseline::kValueCount] = {baseline::crcOf(setup)};
  baseline::measure(setup, Results{values}, *pCtx);
  return trace.leave(finishSection(pBin, *pCtx, values));
}

qebResult_t qebSnsrTestPxlResponseFrm(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo,
                                      qebSnsrTestBin_t* pBin, qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<response::Setup>(hTestInfo);
  int32_t values[response::kValueCount] = {response::crcOf(setup)};
  response::measure(setup, Results{values}, *pCtx);
  return trace.leave(finishSection(pBin, *pCtx, values));
}

qebResult_t qebSnsrTestPxlUniform(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                  qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<uniformity::Setup>(hTestInfo);
  int32_t values[uniformity::kValueCount] = {uniformity::crcOf(setup)};
  uniformity::measure(setup, Results{values}, *pCtx);
  return trace.leave(finishSection(pBin, *pCtx, values));
}
