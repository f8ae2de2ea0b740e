// When a swipe is over: the finger has left or, where that is watched for, has come to rest.

#include "dliUtil/dliStats.h"
#include "pal/os/palTime.h"
#include "qebIr/dliRT/irDliRTData.h"

using namespace dliRT;

namespace {

constexpr uint32_t kEmptyLineVariance = 12;
constexpr uint32_t kLinesBetweenChecks = 50;

uint32_t lineVariance(const irDliCtx_t& h) {
  constexpr uint32_t kEdgeColumns = 10;
  return getQuasiLineVariance(&h.pLine[h.headerLength], h.descriptor.imageColumns - kEdgeColumns);
}

// Once there are lines enough for an image, a shorter pause ends the capture.
uint32_t runLimit(const qebIrState_t& engine) { return engine.lineCount > 600 ? 349 : 1349; }

bool endedByCulling(irDliCtx_t& h, bool culled) {
  const pal::Log log{kSystemImager};
  qebIrState_t& engine = h.engine();
  engine.linesCulled = culled ? engine.linesCulled + 1 : 0;
  if (engine.linesCulled <= runLimit(engine)) return false;
  if (lineVariance(h) <= kEmptyLineVariance) {
    log.status("STATE: FingerUp - linesCulled = %d, linesCaptured = %d\n", engine.linesCulled, engine.lineCount);
    return true;
  }
  log.status("STATE: FingerUp false triggered - linesCulled = %d, linesCaptured = %d\n", engine.linesCulled,
             engine.lineCount);
  engine.linesCulled = 0;
  return false;
}

bool checkIsDue(const irDliCtx_t& h) { return h.linesSinceCheck >= kLinesBetweenChecks || h.lowVarianceRun != 0; }

bool endedByVariance(irDliCtx_t& h, uint32_t variance) {
  h.varianceSum += variance;
  h.varianceMax = std::max(h.varianceMax, variance);
  if (variance != 0 && (h.varianceMin == 0 || variance < h.varianceMin)) h.varianceMin = variance;
  if (!checkIsDue(h)) return false;

  const qebIrState_t& engine = h.engine();
  h.linesSinceCheck = 0;
  h.lowVarianceRun = variance <= kEmptyLineVariance ? h.lowVarianceRun + 1 : 0;
  if (h.lowVarianceRun <= runLimit(engine)) return false;
  pal::Log{kSystemImager}.status("STATE: FingerUp - linesCulled = %d, linesCaptured = %d totalLines=%d\n",
                                 engine.linesCulled, engine.lineCount, engine.linesReceived);
  return true;
}

bool showsFinger(const irDliCtx_t& h, uint32_t variance, uint32_t average) {
  if (variance + 10 <= average) return false;
  const bool highForThisSwipe = variance > h.varianceMin + 5 && variance + 5 > (h.varianceMin + h.varianceMax) / 2;
  return highForThisSwipe || variance > 17 || average > 20;
}

bool DetectedRestEvent(irDliCtx_t& h, uint32_t variance) {
  const pal::Log log{kSystemImager};
  qebIrState_t& engine = h.engine();
  if (engine.linesReceived == 0) {
    log.status("STATE: Iteration=0!!!Detecting Rest Event - linesCulled = %d, linesCaptured = %d currVar=%d, %d,%d\n",
               engine.linesCulled, engine.lineCount, variance, h.varianceMax, h.varianceMin);
    return false;
  }
  const SpeedEstimator& speed = engine.speed;
  const uint32_t average = h.varianceSum / engine.linesReceived;
  const uint64_t elapsedMs = uint64_t{engine.sensorTime - engine.firstSensorTime} * h.descriptor.linePeriod / 1000;
  engine.restDetection = 1;
  engine.restStat = 0;
  if (elapsedMs >= h.restDetTime) engine.restStat |= kRestLongEnough;
  if (showsFinger(h, variance != 0 ? variance : average, average)) engine.restStat |= kRestFingerSeen;
  if (speed.average <= 5 || (speed.average <= 12 && speed.maximum <= 15)) engine.restStat |= kRestSlow;

  if (engine.restStat != (kRestLongEnough | kRestFingerSeen | kRestSlow)) {
    log.status(
        "Rest Event NOT detected - linesCulled = %d, linesCaptured = %d currVar=%d, %d,%d,%d restStat=%u speed=%d,%d\n",
        engine.linesCulled, engine.lineCount, variance, average, h.varianceMax, h.varianceMin, engine.restStat,
        speed.maximum, speed.average);
    return false;
  }
  engine.restStat |= kRestAtRest;
  log.status(
      "STATE: Detected Rest Event - linesCulled = %d, linesCaptured = %d currVar=%d, %d,%d,%d restStat=%u time=%u\n",
      engine.linesCulled, engine.lineCount, variance, average, h.varianceMax, h.varianceMin, engine.restStat,
      palGetSecondsSinceEpoch());
  return true;
}

}  // namespace

bool dliRT::swipeHasEnded(irDliCtx_t& h, qebResult_t lineResult) {
  const bool watchesForRest = h.printMode == IR_DLI_PRINT_REST_DETECTION;
  const bool allCulled = endedByCulling(h, lineResult == QEB_IR_RESULT_CULLED);
  if (!watchesForRest && !checkIsDue(h)) {
    ++h.linesSinceCheck;
    return allCulled;
  }
  const uint32_t variance = lineVariance(h);
  const bool allFlat = endedByVariance(h, variance);
  return watchesForRest ? DetectedRestEvent(h, variance) : allCulled || allFlat;
}
