// The two sections that measure noise by zone: against the signal of the stimulus, and by itself.
#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/common/torvTestMeasures.h"
#include "joxSensorTest/executionEngine/frameCapture.h"
#include "joxSensorTest/executionEngine/qebSnsrTestFrameTests.h"

using namespace snsrTest;

namespace {

constexpr const char* kNoNoiseFrame = "no stimulus std. dev. data missing \n";

namespace snr {

using Setup = qebSnsrTestSnrSetup_t;
using LineValues = std::array<int32_t, kRxSpreadValues>;
enum FailId : uint32_t { kFailMemory = 1, kFailCorrection = 5, kFailSignal = 7 };

uint16_t crcOf(const Setup& setup) {
  Crc16 crc;
  crc.u32(setup.flags).u16(setup.centerValueX10);
  crc.u16(setup.avStartPxl).u16(setup.avEndPxl).u16(setup.corrStartPxl).u16(setup.corrEndPxl);
  if (const qebSnsrTestRxStdDev_t* rx = setup.pRxStdDev) {
    crc.u32(rx->flags).u16(rx->firstRow).u16(rx->lastRow).u16(rx->firstCol).u16(rx->lastCol);
  }
  for (const qebSnsrTestSnrZone_t& zone : setup.zones) {
    if (isIncluded(zone)) add(crc.u16(zone.flags), zone.bounds).u8(zone.trimPercentLow).u8(zone.trimPercentHigh);
  }
  return crc.value();
}

qebResult_t checkFrames(pal::Log& log, const Findings& found) {
  if (!found.noStimAvFrame) return log.warn(kNoData, "no stimulus data missing \n");
  if (found.noStimStdDevFrame.values().empty()) return log.warn(kNoData, kNoNoiseFrame);
  if (!found.stimAvFrame) return log.warn(kNoData, "stimulus data missing \n");
  if (!sameSize(found.stimAvFrame, found.noStimAvFrame)) {
    return log.warn(QEB_RESULT_GEN_INVALID, "frame data size is different \n");
  }
  if (found.stimAvFrame.cols == 0) return log.warn(QEB_RESULT_GEN_INVALID, "frame data size is zero \n");
  return QEB_RESULT_OK;
}

qebResult_t copyFrame(Frame& to, const Frame& from) {
  QEB_CHECK(to.allocate(from.cols, from.rows));
  std::ranges::copy(from.values(), to.pData);
  return QEB_RESULT_OK;
}

bool correct(Frame& signal, const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx) {
  qebSnsrTestCtx_t* log = ifLogging(ctx, QEB_SNSR_TEST_LOG_CALCULATED);
  if (log != nullptr) print(ctx, "%s Calculated Data\n", setup.hdr.name);
  const torvTestCorrParams_t params{.area = wholeOf(signal),
                                    .centerValue = static_cast<int16_t>(setup.centerValueX10),
                                    .baselineCorrect = (setup.flags & Setup::kBaselineCorrect) != 0,
                                    .lineCenter = (setup.flags & Setup::kLineCorrect) != 0,
                                    .lnCalcStart = setup.avStartPxl,
                                    .lnCalcEnd = endIn(signal.cols, setup.avEndPxl)};
  if (!results.check(torvTestCorr2DSigDataInt16(&signal, &ctx.noStimAvFrame, &params, log), kFailCorrection,
                     "torvTestCorr2DSigDataInt16 error %d\n")) {
    return false;
  }
  return (setup.flags & Setup::kSaveSignal) == 0 ||
         results.check(copyFrame(ctx.signalFrame, signal), kFailMemory, "signalFrame allocation fail \n");
}

// Each row has a receiver of its own, and a weak one sees less of the stimulus.
bool measureLines(const Frame& signal, const qebSnsrTestRxStdDev_t& rx, LineValues& values, const Results& results,
                  qebSnsrTestCtx_t& ctx) {
  const torvTestLineParams_t params{areaIn(signal, {rx.firstCol, rx.lastCol, rx.firstRow, rx.lastRow})};
  torvTestLineStats_t stats{};
  const qebResult_t result =
      torvTestCalcLnStdDevInFrame(&signal, &params, &stats, ifLogging(ctx, QEB_SNSR_TEST_LOG_DETAILS));
  values = {stats.min,        stats.average,     stats.max,        stats.percentBelow,    stats.percentAbove,
            stats.maxPercent, stats.evenAverage, stats.oddAverage, stats.evenOddRatioX100};
  return results.check(result, kFailSignal, "torvTestCalcLnStdDevInFrame error %d\n");
}

void measureZones(const Frame& signal, const Setup& setup, std::span<int32_t> values, const Results& results,
                  qebSnsrTestCtx_t& ctx) {
  constexpr int16_t kTenths = 10;  // the unit of both frames, and of a trim in percent
  qebSnsrTestCtx_t* log = ifLogging(ctx, QEB_SNSR_TEST_LOG_DETAILS);
  for (uint32_t index = 0; index < setup.zones.size(); ++index) {
    const qebSnsrTestSnrZone_t& zone = setup.zones[index];
    if (!isIncluded(zone)) continue;
    if (log != nullptr) print(ctx, "%s Zone #%d Data", setup.hdr.name, index);
    const torvTestAreaSnrParams_t params{.lowTrim = static_cast<uint16_t>(zone.trimPercentLow * kTenths),
                                         .highTrim = static_cast<uint16_t>(zone.trimPercentHigh * kTenths),
                                         .area = areaIn(signal, zone.bounds),
                                         .sigMult = kTenths,
                                         .sigDiv = 1,
                                         .noiseMult = kTenths,
                                         .noiseDiv = 1,
                                         .stdDevEstMult = 1,
                                         .stdDevEstDiv = 1,
                                         .useHist = (setup.flags & Setup::kUseHistogram) != 0};
    torvTestAreaSnrResult_t found{};
    const qebResult_t result = torvTestCalcAreaSnr(&signal, &ctx.noStimStdDevFrame, &params, &found, log);
    if (!results.check(result, kFailSignal, "torvTestCalcAreaSnr error %d\n")) return;
    std::ranges::copy(std::array{found.signal, found.noise, found.snrX10}, &values[index * kValuesPerZone]);
  }
}

}  // namespace snr

namespace whiteNoise {

using Setup = qebSnsrTestWhiteNoiseSetup_t;
enum FailId : uint32_t { kFailNoFrame = 2, kFailStatistics = 4 };

uint16_t crcOf(const Setup& setup) {
  Crc16 crc;
  crc.u32(setup.flags);
  for (const qebSnsrTestWhiteNoiseZone_t& zone : setup.zones) {
    if (isIncluded(zone)) add(crc.u32(zone.flags), zone.bounds);
  }
  return crc.value();
}

void measureZones(const Frame& noise, const Setup& setup, std::span<int32_t> values, const Results& results) {
  for (uint32_t index = 0; index < setup.zones.size(); ++index) {
    if (!isIncluded(setup.zones[index])) continue;
    const torvTestArea_t area = areaIn(noise, setup.zones[index].bounds);
    torvTestAreaStats_t stats{};
    const qebResult_t result = torvTestCalcAreaStatsInt16(&noise, &area, &stats);
    if (!results.check(result, kFailStatistics, "torvTestCalcAreaStatsInt16 error %d\n")) return;
    std::ranges::copy(std::array{stats.average, stats.min, stats.max}, &values[index * kValuesPerZone]);
  }
}

}  // namespace whiteNoise

}  // namespace

qebResult_t qebSnsrTestSnr(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                           qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<snr::Setup>(hTestInfo);
  QEB_TRY(trace, snr::checkFrames(trace, *pCtx));
  pal::Buffer<int32_t> pAreaRes;
  Frame pSigData;
  QEB_TRY_OR(trace, warn, pAreaRes.allocate(setup.zones.size() * kValuesPerZone), "pAreaRes allocation fail \n");
  QEB_TRY_OR(trace, warn, snr::copyFrame(pSigData, pCtx->stimAvFrame), "pSigData allocation fail \n");

  int32_t values[kFirstMeasuredValue] = {snr::crcOf(setup)};
  snr::LineValues lineValues{};
  const Results results{values};
  if (snr::correct(pSigData, setup, results, *pCtx) &&
      (setup.pRxStdDev == nullptr || snr::measureLines(pSigData, *setup.pRxStdDev, lineValues, results, *pCtx))) {
    snr::measureZones(pSigData, setup, pAreaRes, results, *pCtx);
  }
  return trace.leave(finishSection(pBin, *pCtx, values, pAreaRes, lineValues));
}

qebResult_t qebSnsrTestWhiteNoise(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                  qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<whiteNoise::Setup>(hTestInfo);
  int32_t values[kFirstMeasuredValue] = {whiteNoise::crcOf(setup)};
  const Results results{values};
  pal::Buffer<int32_t> pAreaRes;
  if (pCtx->noStimStdDevFrame.values().empty()) {
    results.fail(kNoData, whiteNoise::kFailNoFrame, kNoNoiseFrame);
  } else {
    QEB_TRY_OR(trace, warn, pAreaRes.allocate(setup.zones.size() * kValuesPerZone), "pAreaRes allocation fail \n");
    whiteNoise::measureZones(pCtx->noStimStdDevFrame, setup, pAreaRes, results);
  }
  return trace.leave(finishSection(pBin, *pCtx, values, pAreaRes));
}
