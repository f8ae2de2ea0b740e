#include "qebIr/dliRT/engine/qebIRcorrelate.h"

#include <cstdlib>
#include <numeric>

#include "dliUtil/dliStats.h"

using namespace dliRT;

namespace {

constexpr int kShortestLag = 3;
constexpr int kSlowLag = 18;
constexpr int kVerySlowLag = 21;  // beyond it the match is about to drop out of the history
constexpr uint32_t kGoodScore = 1500;
constexpr uint32_t kStrongScore = 8400;
constexpr uint32_t kMaxShiftsTried = 24;

struct ShiftRange {
  int8_t posNear;
  int8_t posFar;
  int8_t negNear;
  int8_t negFar;
};

// A run of samples in a history entry.
struct Window {
  const uint8_t* samples;
  const qebNCCStats_t* stats;
};

struct Match {
  uint32_t score = 0;
  int8_t shift = 0;
  uint32_t cross = 0;
  qebNCCStats_t slidingStats{};
  qebNCCStats_t fixedStats{};
};

struct Estimate {
  int lag;
  int8_t shift;
  uint32_t score;
};

uint8_t* earlier(const qebIrState_t& state, int age) {
  return qebGetEntryFromCircBuffer(static_cast<uint32_t>(age), &state.history);
}

// Of the image segment, then of the motion strip.
qebNCCStats_t* statsIn(const qebIrState_t& state, uint8_t* entry) {
  return reinterpret_cast<qebNCCStats_t*>(entry + state.paddedLineLength);
}

Window segmentOf(const qebIrState_t& state, uint8_t* entry) {
  return {entry + state.segmentStart, statsIn(state, entry)};
}
Window stripOf(const qebIrState_t& state, uint8_t* entry) {
  return {entry + state.motionStart, statsIn(state, entry) + 1};
}

uint8_t lagBefore(const qebIrState_t& state, const Track& track, uint32_t lines) {
  return track.lagHistory[(state.lineCount - lines) % kRecentLines];
}

Match bestShift(Window sliding, Window fixed, uint32_t n, ShiftRange range, int8_t start, uint32_t penalty) {
  Match match;
  uint32_t evaluations = 0;
  match.score = computeNCCForMultipleLags(
      &match.slidingStats, &match.fixedStats, sliding.stats, fixed.stats, sliding.samples, fixed.samples, n,
      range.negNear, range.negFar, range.posNear, range.posFar, start, &match.shift, &match.cross, 0, penalty,
      QEB_NCC_ONE, QEB_NCC_ONE, QEB_NCC_ONE, QEB_NCC_ONE, kMaxShiftsTried, QEB_NCC_ONE, &evaluations);
  return match;
}

// One line alone matches by chance too often, so the pair of lines before has to agree.
uint32_t confirmedScore(const Match& match, Window segment, Window strip, uint32_t n) {
  const uint8_t* shifted = segment.samples + match.shift;
  qebNCCStats_t shiftedStats = *segment.stats;
  if (match.shift != 0) qebComputeNCCStats(&shiftedStats, shifted, n);
  return computeCombinedNCCForGivenLag(&match.slidingStats, &shiftedStats, &match.fixedStats, strip.stats, match.cross,
                                       qebDotProduct(shifted, strip.samples, n), static_cast<uint16_t>(n));
}

ShiftRange shiftsAround(int shift) {
  constexpr int kReach = 3;
  constexpr int kNearLimitAtEdge = 5;
  int posNear = shift >= kReach ? shift - kReach : 1;
  int posFar = shift + kReach;
  int negNear = shift <= -kReach ? shift + kReach : -1;
  int negFar = shift - kReach;
  if (shift >= kReach) {
    negNear = 0;
    negFar = -1;
  } else if (shift <= -kReach) {
    posNear = 0;
    posFar = 1;
  }
  if (posFar > kMaxShift) {
    posNear = kNearLimitAtEdge;
    posFar = kMaxShift;
  }
  if (negFar < -kMaxShift) {
    negNear = -kNearLimitAtEdge;
    negFar = -kMaxShift;
  }
  return {static_cast<int8_t>(posNear), static_cast<int8_t>(posFar), static_cast<int8_t>(negNear),
          static_cast<int8_t>(negFar)};
}

// Early in a swipe, one good score among poor ones means that the search has followed a chance match.
bool lostAtStart(const qebIrState_t& state, const Track& track) {
  if (state.lineCount >= 40 || track.bestScore >= 3800) return false;
  const int peak = *std::ranges::max_element(track.scoreHistory);
  int poor = 0;
  int others = 0;
  for (const int score : track.scoreHistory) {
    poor += score < 4300 ? 1 : 0;
    others += score < peak ? score : 0;
  }
  others /= kRecentLines - 1;
  return peak > 5800 && peak - others > 1900 && poor > 2 && others <= 3800;
}

Estimate searchLags(qebIrState_t& state, uint32_t direction, Window own, uint32_t n, uint16_t* scores) {
  constexpr uint32_t kShiftPenalty = 32;
  constexpr int kLargestLagPenalty = 5000;
  const int lagPenalty = state.has(QEB_IR_STORE_4BIT) ? 64 : 96;
  const bool up = direction == QEB_IR_UP;
  const int8_t startShift = state.tracks[direction].shift;
  int32_t minLag = 0;
  int32_t maxLag = 0;
  int32_t startLag = 0;
  ShiftRange range{};
  IRcomputeLagSearchWindow(&state, direction, &minLag, &maxLag, &startLag, &range.posNear, &range.posFar,
                           &range.negNear, &range.negFar, scores);

  uint8_t* previous = earlier(state, 1);
  Estimate best{startLag, startShift, 0};
  const int reach = std::max(startLag - minLag, maxLag - startLag);
  for (int visit = 0; visit <= 2 * reach; ++visit) {
    const int distance = (visit + 1) / 2;
    const int lag = visit % 2 != 0 ? startLag + distance : startLag - distance;
    uint8_t* candidate = lag >= minLag && lag <= maxLag ? earlier(state, lag) : nullptr;
    if (candidate == nullptr) continue;

    const Match match = bestShift(up ? segmentOf(state, candidate) : own, up ? own : stripOf(state, candidate), n,
                                  range, startShift, kShiftPenalty);
    uint32_t score = match.score;
    if (uint8_t* before = earlier(state, lag + 1); score != 0 && before != nullptr) {
      score =
          confirmedScore(match, segmentOf(state, up ? before : previous), stripOf(state, up ? previous : before), n);
    }
    scores[lag] = static_cast<uint16_t>(score);

    const uint32_t handicap = std::abs(match.shift) + std::min(distance * lagPenalty, kLargestLagPenalty);
    if (lag != startLag && score <= best.score + handicap) continue;
    best = {lag, match.shift, score};
    if (match.score > QEB_NCC_ONE) break;  // both flat: any other lag is as good
  }
  return best;
}

// After a gap in the stream the lines of the history are unevenly spaced, and a sudden new lag is not believed.
int guardedLag(const qebIrState_t& state, const Track& track, int lag) {
  constexpr int kLargestJump = 4;
  const bool guarding = state.history.count == kHistoryLines && track.settleCount == 0 && track.guardCount > 0;
  const auto jumpsFrom = [lag](int recent) { return std::abs(lag - recent) > kLargestJump; };
  return guarding && std::ranges::all_of(track.lagHistory, jumpsFrom) ? lagBefore(state, track, 1) : lag;
}

// A finger that hardly moves correlates well in both directions, and so says little about either.
void discountSlowLine(Track& track, int lag) {
  if (lag > kSlowLag) track.scoreSum -= track.bestScore >> 9;
  if (lag > kVerySlowLag) track.scoreSum -= track.bestScore >> 9;
}

void follow(Track& track, const Estimate& estimate, uint32_t lineCount) {
  if (estimate.score < kGoodScore) {
    track.lastBadLine = static_cast<uint16_t>(lineCount);
    ++track.badCount;
  } else {
    track.lag = static_cast<int8_t>(estimate.lag);
    track.shift = estimate.shift;
    track.lastGoodLine = static_cast<uint16_t>(lineCount);
    ++track.goodCount;
  }
  track.bestScore = static_cast<uint16_t>(estimate.score);
  track.scoreSum += track.bestScore >> 8;
  discountSlowLine(track, estimate.lag);
  if (track.settleCount < 0) {
    ++track.settleCount;
  } else if (track.guardCount > 0) {
    --track.guardCount;
  }
}

uint32_t correlate(qebIrState_t& state, uint32_t direction, uint8_t* entry, Window own, uint32_t n,
                   uint32_t* pShiftHistory) {
  Track& track = state.tracks[direction];
  uint16_t scores[kHistoryLines];
  Estimate best = searchLags(state, direction, own, n, scores);
  best.lag = guardedLag(state, track, best.lag);
  follow(track, best, state.lineCount);

  *pShiftHistory = best.lag > kVerySlowLag || scores[kVerySlowLag + 1] >= kStrongScore;
  entry[kLagByte + direction] = static_cast<uint8_t>(track.lag);
  entry[kShiftByte + direction] = static_cast<uint8_t>(track.shift);
  entry[kConfidenceByte + direction] = static_cast<uint8_t>(isqrt(best.score));
  return direction;
}

// The scans that were lost would have made so many lines, and the lag seems shorter by as many.
void allowForGap(qebIrState_t& state, int gap) {
  constexpr int kSpan = 3;
  constexpr int kGuardLines = 6;
  if (gap == 0 || state.history.count < kHistoryLines) return;
  const int recentScans = earlier(state, 1)[kCounterByte] - earlier(state, 1 + kSpan)[kCounterByte];
  const int lostLines = recentScans > 0 ? gap * kSpan / recentScans : 0;
  if (lostLines == 0) return;
  for (Track& track : state.tracks) {
    const int recentLag = std::accumulate(track.lagHistory, track.lagHistory + kRecentLines, 0) / int{kRecentLines};
    track.lagCorrection = static_cast<uint16_t>(lostLines);
    track.guardCount = static_cast<int16_t>(lostLines + kGuardLines);
    track.settleCount = static_cast<int16_t>(std::min(lostLines + kSpan - recentLag, 0));
  }
}

void takeSensorEstimates(qebIrState_t& state, const uint8_t* entry) {
  for (const uint32_t direction : {QEB_IR_UP, QEB_IR_DOWN}) {
    Track& track = state.tracks[direction];
    const uint8_t confidence = entry[kConfidenceByte + direction];
    track.lag = static_cast<int8_t>(entry[kLagByte + direction]);
    track.shift = static_cast<int8_t>(entry[kShiftByte + direction]);
    track.bestScore = static_cast<uint16_t>(confidence * confidence);
    track.scoreSum += track.bestScore >> 8;
    if (track.bestScore >= kGoodScore) ++track.goodCount;
    discountSlowLine(track, track.lag);
  }
}

// Keeps the two oldest entries for another line, at the cost of the one before them.
void ageSlowly(const qebIrState_t& state) {
  for (const int age : {kVerySlowLag + 1, kVerySlowLag + 2}) {
    if (const uint8_t* entry = earlier(state, age))
      std::copy_n(entry, state.history.entrySize, earlier(state, age - 1));
  }
}

}  // namespace

void IRcomputeLagSearchWindow(qebIrState_t* state, uint32_t direction, int32_t* pMinLag, int32_t* pMaxLag,
                              int32_t* pStartLag, int8_t* pPosNear, int8_t* pPosFar, int8_t* pNegNear, int8_t* pNegFar,
                              uint16_t* scores) {
  Track& track = state->tracks[direction];
  const int lag = track.lag;
  const int oldest = static_cast<int>(state->history.count) - 1;
  const uint8_t lastLag = lagBefore(*state, track, 1);
  const uint8_t lagBeforeLast = lagBefore(*state, track, 2);

  // A lag that clings to either end of its range may belong at the other.
  const bool stuckSlow = state->lineCount > 2 && lag > kVerySlowLag && std::min(lastLag, lagBeforeLast) >= kSlowLag &&
                         track.bestScore < 9000;
  const bool stuckFast = lag <= kShortestLag && std::max(lastLag, lagBeforeLast) <= 5;
  const bool lost = lostAtStart(*state, track);
  *pMinLag = stuckSlow || lost ? kShortestLag : std::max(lag - 8, kShortestLag);
  *pMaxLag = stuckFast || lost ? oldest : std::min(lag + 7, oldest);

  *pStartLag = track.lagCorrection < lag ? lag - track.lagCorrection : lag;
  if (*pStartLag == 0) *pStartLag = state->nominalYlag;
  track.lagCorrection = 0;

  const ShiftRange range = lost ? ShiftRange{1, 8, -1, -8} : shiftsAround(track.shift);
  *pPosNear = range.posNear;
  *pPosFar = range.posFar;
  *pNegNear = range.negNear;
  *pNegFar = range.negFar;
  std::fill_n(scores, kHistoryLines, 1);
}

uint32_t IRcorrelateUp(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* /*segmentStats*/,
                       const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory) {
  return correlate(*state, QEB_IR_UP, entry, {entry + state->motionStart, stripStats}, n, pShiftHistory);
}

uint32_t IRcorrelateDown(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                         const qebNCCStats_t* /*stripStats*/, uint32_t n, uint32_t* pShiftHistory) {
  return correlate(*state, QEB_IR_DOWN, entry, {entry + state->segmentStart, segmentStats}, n, pShiftHistory);
}

uint32_t IRcorrelateUpDown(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                           const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory) {
  allowForGap(*state, entry[kGapByte]);
  uint32_t slowUp = 0;
  uint32_t slowDown = 0;
  IRcorrelateUp(state, entry, segmentStats, stripStats, n, &slowUp);
  IRcorrelateDown(state, entry, segmentStats, stripStats, n, &slowDown);
  *pShiftHistory = slowUp | slowDown;
  return QEB_IR_UNDECIDED;
}

uint32_t IRcorrelateUpDownLeftRight(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                                    const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory) {
  constexpr ShiftRange kSideways{1, 16, -1, -16};
  constexpr uint32_t kShiftPenalty = 200;
  IRcorrelateUpDown(state, entry, segmentStats, stripStats, n, pShiftHistory);

  Match best;
  for (const int age : {1, 2}) {
    uint8_t* before = earlier(*state, age);
    if (before == nullptr) break;
    const Window own{entry + state->segmentStart, segmentStats};
    const Match match = bestShift(segmentOf(*state, before), own, n, kSideways, 0, kShiftPenalty);
    if (match.score >= best.score) best = match;
  }
  if (std::abs(best.shift) > 1) {
    SidewaysTrack& side = best.shift < 0 ? state->left : state->right;
    side.scoreSum += best.score >> 8;
    if (best.score > kStrongScore) side.shiftSum += std::abs(best.shift);
  }
  return QEB_IR_UNDECIDED;
}

qebResult_t IRcorrelate(qebIrState_t* state, uint8_t* entry) {
  if (state->cemInfo != nullptr) {
    takeSensorEstimates(*state, entry);
    return QEB_RESULT_OK;
  }
  const uint32_t n = state->sensorDesc->motionColumns;
  qebNCCStats_t* stats = statsIn(*state, entry);
  qebComputeNCCStats(stats, entry + state->segmentStart, n);
  qebComputeNCCStats(stats + 1, entry + state->motionStart, n);
  uint32_t shiftHistory = 0;
  state->direction = static_cast<uint8_t>(state->correlator(state, entry, stats, stats + 1, n, &shiftHistory));
  if (shiftHistory == 1) ageSlowly(*state);
  return QEB_RESULT_OK;
}
