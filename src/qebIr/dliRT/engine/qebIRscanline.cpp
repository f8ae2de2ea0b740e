#include "qebIr/dliRT/engine/qebIRscanline.h"

#include "dliUtil/dliStats.h"
#include "pal/os/palBytes.h"
#include "qebIr/dliRT/engine/qebIRcorrelate.h"

using namespace dliRT;

namespace {

constexpr uint8_t kFixedScore = 127;

constexpr int kLowestMotionLag = 2;
constexpr int kHighestMotionLag = 19;
constexpr uint32_t kStartUpLines = 100;
constexpr int kLongestBadRun = 9;
constexpr int kLargestSteadyStep = 7;
constexpr uint8_t kLowestSteadyConfidence = 10;

// The stored lines are still to be correlated, and get their estimates in place.
bool correlatesInStore(const qebIrState_t& state) { return state.has(QEB_IR_DEFERRED) && state.storesMotionStrip; }

uint8_t* addToHistory(qebIrState_t& state, const uint8_t* line) {
  const uint32_t header = state.sensorDesc->headerLength;
  uint8_t* entry = qebAddToCircBuffer(nullptr, &state.history);
  if (correlatesInStore(state) && state.has(QEB_IR_STORE_4BIT)) {
    std::copy_n(line, header, entry);
    unpack4bitRow(line + header, entry + header, state.lineLength - header, DLI_NIBBLES_HIGH);
  } else {
    std::copy_n(line, state.lineLength, entry);
  }
  return entry;
}

// Only the correlation sees this copy of the line.
void condition(const qebIrState_t& state, uint8_t* entry) {
  const qebIrSensorDescriptor_t& sensor = *state.sensorDesc;
  if (sensor.motionPolarity == 1) {
    std::for_each(entry + state.motionStart, entry + state.lineLength, [](uint8_t& value) { value = kWhite - value; });
  }
  if (state.has(QEB_IR_BASELINE_LINES)) {
    IRbaselineCorrectScanline(&state, state.baseline, entry, sensor.headerLength, sensor.segmentColumn - kMaxShift,
                              sensor.motionColumns + 2 * kMaxShift, 0, sensor.motionColumns, 1, 1, 0);
  }
  if (state.has(QEB_IR_ANALOG_RECON)) {
    IRanalogReconScanline(&state, entry, sensor.headerLength, state.lineLength, state.baselineLevel,
                          state.baselineLevelFx, kAnalogMinSpread, 0);
  }
  if (state.has(QEB_IR_PREFILTER)) IRprefilterScanline(&state, entry, entry, 0);
}

void assumeNominalMotion(qebIrState_t& state, uint8_t* entry) {
  for (const uint32_t direction : {QEB_IR_UP, QEB_IR_DOWN}) {
    Track& track = state.tracks[direction];
    track.lag = static_cast<int8_t>(state.nominalYlag);
    track.shift = 0;
    track.bestScore = kFixedScore;
    track.scoreSum += kFixedScore;
    entry[kLagByte + direction] = state.nominalYlag;
    entry[kShiftByte + direction] = 0;
    entry[kConfidenceByte + direction] = kFixedScore;
  }
}

qebResult_t estimateMotion(qebIrState_t& state, uint8_t* line) {
  uint8_t* entry = addToHistory(state, line);
  condition(state, entry);
  if (state.has(QEB_IR_NO_CORRELATION)) {
    assumeNominalMotion(state, entry);
  } else {
    QEB_CHECK(IRcorrelate(&state, entry));
  }
  for (Track& track : state.tracks) {
    track.lagHistory[state.lineCount % kRecentLines] = static_cast<uint8_t>(track.lag);
    track.scoreHistory[state.lineCount % kRecentLines] = track.bestScore;
  }
  std::copy_n(entry, state.sensorDesc->headerLength, line);
  return QEB_RESULT_OK;
}

bool showsMotion(const qebIrState_t& state, const uint8_t* line) {
  const auto acceptable = [&](const Track& track) {
    return track.lag >= kLowestMotionLag && track.lag <= kHighestMotionLag &&
           (state.lineCount < kStartUpLines || track.lastBadLine - track.lastGoodLine <= kLongestBadRun);
  };
  const auto steady = [&](uint32_t direction) {
    const uint8_t* lags = state.tracks[direction].lagHistory;
    for (uint32_t i = 0; i + 1 < kRecentLines; ++i) {
      if (lags[i] - lags[i + 1] > kLargestSteadyStep) return false;
    }
    return line[kConfidenceByte + direction] >= kLowestSteadyConfidence;
  };
  return std::ranges::any_of(state.tracks, acceptable) && (steady(QEB_IR_UP) || steady(QEB_IR_DOWN));
}

bool isSpeck(const uint8_t* sample) {
  constexpr uint8_t kBlackBelow = 3;
  constexpr uint8_t kLitAbove = 40;
  constexpr uint8_t kWhiteFrom = 240;
  constexpr uint8_t kShadedBelow = 200;
  if (*sample < kBlackBelow) {
    return std::min(sample[-1], sample[-2]) > kLitAbove || std::min(sample[1], sample[2]) > kLitAbove;
  }
  return *sample >= kWhiteFrom &&
         (std::max(sample[-1], sample[-2]) < kShadedBelow || std::max(sample[1], sample[2]) < kShadedBelow);
}

}  // namespace

qebResult_t IRprocessScanline(qebIrState_t* state, uint8_t* line, uint32_t flags) {
  const bool deferring = (flags & QEB_IR_DEFERRED) != 0;
  const bool justArrived = deferring || !state->has(QEB_IR_DEFERRED);
  if (justArrived && state->cemInfo != nullptr) useCemInfo(&state->cemInfo, line);

  if (!deferring) {
    QEB_CHECK(estimateMotion(*state, line));
    if (!correlatesInStore(*state)) IRstoreScanline(state, line, state->irFlags);
  } else if (state->rawLines.base != nullptr) {
    qebAddToCircBuffer(line, &state->rawLines);
  } else {
    IRstoreScanline(state, line, flags | QEB_IR_STORE_ALL);
  }
  state->event->rows = static_cast<uint16_t>(state->lines.count);
  state->event->columns = state->motionStart;
  return QEB_RESULT_OK;
}

uint8_t* IRstoreScanline(qebIrState_t* state, const uint8_t* line, uint32_t flags) {
  if ((flags & QEB_IR_STORE_ALL) == 0) {
    if (!showsMotion(*state, line)) return nullptr;
  } else if ((flags & QEB_IR_PREPENDING) != 0) {
    state->reconStore.flags |= QEB_CIRC_BUFFER_PREPEND;
  }
  if ((flags & QEB_IR_STORE_4BIT) == 0) return qebAddToCompoundCircBuffer(line, &state->lines);

  uint8_t* entry = qebAddToCompoundCircBuffer(nullptr, &state->lines);
  if (entry == nullptr) return nullptr;
  const uint32_t header = state->sensorDesc->headerLength;
  const uint32_t pairs = std::min(state->lines.entrySize - header, (state->lineLength - header) / 2);
  std::copy_n(line, header, entry);
  pack4bitRow(line + header, entry + header, pairs, DLI_NIBBLES_HIGH);
  return entry;
}

qebResult_t IRprocessAllScanlines(qebIrState_t* state) {
  const bool raw = state->rawLines.base != nullptr;
  state->lineCount = 0;
  for (uint32_t age = raw ? state->rawLines.count : state->lines.count; age-- > 0;) {
    uint8_t* line =
        raw ? qebGetEntryFromCircBuffer(age, &state->rawLines) : qebGetEntryFromCompoundCircBuffer(age, &state->lines);
    if (line == nullptr) break;
    ++state->lineCount;
    QEB_CHECK(IRprocessScanline(state, line, state->irFlags & ~QEB_IR_DEFERRED));
  }
  return QEB_RESULT_OK;
}

void useCemInfo(const qebIrSensorLagRecord_t* const* ppCemInfo, uint8_t* line) {
  constexpr uint32_t kScoreScale = 64;
  pal::ByteReader measured{(*ppCemInfo)->lagBytes};
  for (const uint32_t direction : {QEB_IR_UP, QEB_IR_DOWN}) {
    line[kConfidenceByte + direction] = static_cast<uint8_t>(isqrt(measured.u8() * kScoreScale));
    line[kLagByte + direction] = measured.u8();
    line[kShiftByte + direction] = measured.u8();
  }
}

void IRprefilterScanline(const qebIrState_t* state, const uint8_t* source, uint8_t* destination, uint32_t /*notRead*/) {
  const uint32_t length = state->lineLength;
  for (uint32_t i = state->sensorDesc->headerLength + 2; i + 2 < length; ++i) {
    destination[i] = isSpeck(source + i) ? kMidGrey : source[i];
  }
}

void reportSwipeSpeedEstimate(qebIrState_t* state, const uint8_t* /*notRead*/, uint32_t interval) {
  SpeedEstimator& speed = state->speed;
  const uint32_t elapsed = state->sensorTime - speed.lastReportTime;
  if (elapsed < interval || elapsed == 0) return;

  const auto current = static_cast<uint8_t>(100 - std::min(speed.droppedScans * 100U / elapsed, 100U));
  uint8_t estimate = 0;
  if (speed.reports >= 2) {
    uint8_t recent[] = {speed.history[(speed.reports - 2) % 3], speed.history[(speed.reports - 1) % 3], current};
    estimate = opt_med3(recent);
  }
  if (speed.reports > 0) {
    state->event->value = estimate;
    state->send(QEB_IR_EVENT_SPEED);
  }
  speed.maximum = std::max(speed.maximum, estimate);
  speed.average = speed.reports > 0 ? static_cast<uint8_t>((estimate + speed.average) / 2) : estimate;
  speed.history[speed.reports++ % 3] = current;
  speed.lastReportTime = state->sensorTime;
  speed.droppedScans = 0;
}
