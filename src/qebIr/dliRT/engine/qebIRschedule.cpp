// Which way the finger went, and how many rows each stored line is worth.

#include <utility>

#include "qebIr/dliRT/engine/qebIRlagProfile.h"
#include "qebIr/dliRT/engine/qebIRreconstruct.h"

using namespace dliRT;

namespace {

constexpr int kShortestLag = 3;
constexpr int kLongestLag = 21;
constexpr int8_t kDropped = -1;

// Once in a period, a fast line gets `amount` rows inserted and a slow one is dropped (1) or alone kept (0).
struct Sampling {
  uint8_t period;
  uint8_t amount;
};
constexpr Sampling kSampling[kLongestLag + 1] = {{1, 1}, {1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 1}, {3, 1}, {7, 1},
                                                 {0, 1}, {9, 1}, {5, 1}, {4, 1}, {3, 1}, {3, 1}, {2, 1}, {2, 1},
                                                 {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {3, 0}};

// Marks one line in each period, and keeps its beat when the period changes.
class Rhythm {
 public:
  bool beats(uint32_t period) {
    const uint32_t before = std::exchange(period_, period);
    const bool due = count_ % period == 0 && (count_ - 1) % before != 0;
    const bool overdue = !due && count_ % before == 0;
    count_ = overdue ? 1 : count_ + 1;
    return due || overdue;
  }

 private:
  uint32_t count_ = 1;
  uint32_t period_ = 256;
};

// A finger that lands, waits and only then moves leaves a few lines and a pause at the start.
void dropFalseStart(qebIrState_t& state) {
  constexpr uint32_t kLandingMicros = 15000;
  constexpr uint32_t kIgnoredMicros = 1000;
  constexpr uint32_t kShortestPauseMicros = 25000;
  constexpr uint32_t kLongestPauseMicros = 125000;
  constexpr uint32_t kFewLines = 10;
  const uint32_t period = state.sensorDesc->linePeriod;
  const int count = state.storedLines();
  if (count == 0 || period == 0) return;
  const uint16_t start = counterOf(state.storedLine(count - 1));
  if (subtract16bitTime(start, state.firstRawCounter) > kLandingMicros / period) return;

  uint16_t previous = start;
  for (int age = count - 2; age > 0; --age) {
    const uint16_t counter = counterOf(state.storedLine(age));
    const uint32_t elapsed = subtract16bitTime(counter, start);
    if (elapsed < kIgnoredMicros / period) continue;
    const uint32_t pause = subtract16bitTime(counter, previous);
    if (pause >= kShortestPauseMicros / period && pause <= kLongestPauseMicros / period) {
      const auto removed = static_cast<uint32_t>(count - age);
      qebRemoveFirstNFromCompoundCircBuffer(&state.lines, removed);
      if (removed <= kFewLines) return;
      state.quality |= QEB_IR_QUALITY_FALSE_START;
      if (state.irStats != nullptr) state.irStats->falseStartLines = removed;
      return;
    }
    if (elapsed > kLandingMicros / period) return;
    previous = counter;
  }
}

bool wentSideways(const qebIrState_t& state) {
  const auto [lesserShift, greaterShift] = std::minmax(state.right.shiftSum, state.left.shiftSum);
  if (greaterShift <= 60 || lesserShift > 20 || state.speed.average > 24) return false;

  const uint32_t lines = std::max(state.lineCount, 1U);
  const auto [lesserAcross, across] = std::minmax(state.right.scoreSum, state.left.scoreSum);
  const auto [lesserAlong, along] = std::minmax(state.tracks[QEB_IR_UP].scoreSum, state.tracks[QEB_IR_DOWN].scoreSum);
  const uint32_t meanAcross = across / lines;
  const uint32_t meanAlong = along / lines;
  const bool clearlyAlong = meanAlong >= meanAcross + 18 || meanAlong - lesserAlong / lines > 8 ||
                            (meanAlong > 12 && ((along - lesserAlong) / lines > 8 || meanAlong > 28));
  if (along >= across + 500 && clearlyAlong) return false;
  const bool seenAcross = meanAcross > 8 || (meanAcross >= 7 && meanAlong <= 12) || state.meanAbsXlag > 5;
  return seenAcross && (across - lesserAcross) / lines > 1;
}

bool cameToRest(const qebIrState_t& state) {
  return state.restDetection == 1 && (state.restStat & kRestFingerSeen) != 0 &&
         ((state.restStat & (kRestSlow | kRestAtRest)) != 0 || state.speed.average < 3);
}

void reportDirection(qebIrState_t& state) {
  uint8_t direction = state.direction;
  if (state.directionMode == QEB_IR_MODE_UP_DOWN_LEFT_RIGHT) {
    if (wentSideways(state)) direction = state.right.scoreSum >= state.left.scoreSum ? QEB_IR_RIGHT : QEB_IR_LEFT;
    if (cameToRest(state)) direction = QEB_IR_REST;
    if (state.restDetection != 0) state.reportedDirection = direction;
  }
  state.event->value = direction;
  state.send(QEB_IR_EVENT_DIRECTION);
}

struct RowCounts {
  int total = 0;
  int beforeBase = 0;  // rows of the lines newer than the finger's base
};

RowCounts sampleByLag(qebIrState_t& state, int baseIndex) {
  constexpr int kSparsestLines = 140;  // bit reduction thins the start of a swipe most
  const bool reduced = state.bitReduction[0] != 0;
  if (reduced && state.lastMarker < state.firstMarker) std::swap(state.firstMarker, state.lastMarker);

  const int count = state.storedLines();
  Rhythm dropping;
  Rhythm inserting;
  RowCounts rows;
  for (int age = 0; age < count; ++age) {
    uint8_t* line = state.storedLine(age);
    const int lag = line[kLagByte + state.direction];
    bool dropped = lag == 0 || lag > kLongestLag;
    int inserted = 0;
    if (!dropped && lag > kNominalLag) dropped = dropping.beats(kSampling[lag].period) == (kSampling[lag].amount != 0);
    if (lag >= kShortestLag && lag < kNominalLag && inserting.beats(kSampling[lag].period)) {
      inserted = kSampling[lag].amount;
    }
    if (age == count - 1) dropped = false;
    if (reduced && !dropped && counterOf(line) > state.firstMarker && counterOf(line) <= state.lastMarker) {
      inserted = count - age <= kSparsestLines || inserted == 2 ? 2 : 1;
    }
    const int8_t schedule = dropped ? kDropped : static_cast<int8_t>(inserted);
    scheduleOf(state, line) = schedule;
    rows.total += 1 + schedule;
    if (age < baseIndex) rows.beforeBase += 1 + schedule;
  }
  return rows;
}

// A long image can do without the doubtful lines older than the finger's base.
void trimBeyondBase(const qebIrState_t& state, RowCounts rows, int baseIndex, int end) {
  const int total = std::min(rows.total, 420);
  if (total <= 300 || rows.beforeBase <= 225 || total - rows.beforeBase >= 190) return;
  for (int age = end; age > baseIndex; --age) {
    uint8_t* line = state.storedLine(age);
    if (line[kLagByte + state.direction] >= kLongestLag ||
        line[kConfidenceByte + state.direction] <= state.tipConfThreshold) {
      scheduleOf(state, line) = kDropped;
    }
  }
}

}  // namespace

qebResult_t dliRT::scheduleLines(qebIrState_t& state, int32_t& tipEnd) {
  if (state.direction > QEB_IR_DOWN) {
    state.direction = state.tracks[QEB_IR_UP].scoreSum > state.tracks[QEB_IR_DOWN].scoreSum ? QEB_IR_UP : QEB_IR_DOWN;
  }
  if (state.has(QEB_IR_DROP_FALSE_START)) dropFalseStart(state);

  IRlagRegion_t regions[IR_MAX_LAG_REGIONS];
  int32_t count = 0;
  int32_t end = 0;
  int32_t baseIndex = 0;
  qebResult_t result = IRfinalizeYlagEstimates(&state, state.direction, 0, regions, &count, &tipEnd, &end, &baseIndex);
  if (result == QEB_RESULT_OK) result = IRfinalizeXlagEstimates(&state, state.direction, 0, tipEnd, end);
  reportDirection(state);
  if (result == QEB_RESULT_OK) trimBeyondBase(state, sampleByLag(state, baseIndex), baseIndex, end);
  return result;
}
