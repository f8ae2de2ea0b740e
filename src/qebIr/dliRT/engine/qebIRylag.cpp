// The speed profile of a swipe: regions of steady lag joined by straight lines, between the base and the tip.

#include <cstdlib>

#include "qebIr/dliRT/engine/qebIRlagProfile.h"

using namespace dliRT;

namespace {

constexpr int kNoiseLag = 23;  // such a line is dropped from the image
constexpr int kFluentLagLimit = 17;
constexpr int kMovingLagLimit = 22;

class YlagFinalizer {
 public:
  YlagFinalizer(qebIrState_t& state, uint32_t direction, IRlagRegion_t* regions)
      : state_{state},
        direction_{direction},
        lags_{state, direction, Profile::kLags},
        shifts_{state, direction, Profile::kShifts},
        regions_{regions},
        end_{state.storedLines() - 1} {
    if (end_ < kMaxUsedLines) return;
    int32_t unused = 0;
    start_ = detectNoiseAfterTip(&state, direction, 0, end_, kFluentLagLimit, &unused, &unused);
    end_ = std::min(end_, start_ + kMaxUsedLines - 1);
    start_ = end_ - (kMaxUsedLines - 1);
  }

  int count() const { return count_; }
  int end() const { return end_; }

  void redraw() {
    preconditionYlags();
    smoothYlags();
    findGoodRegions();
    joinRegions();
  }

  int findBase() const {
    int32_t unused = 0;
    int32_t firstGood = 0;
    int base = detectNoiseAfterTip(&state_, direction_, start_, end_, kMovingLagLimit, &unused, &firstGood);
    base = std::min(base, end_ - 1);
    if (count_ != 0) base = std::max(baseNearFirstRegion(base, firstGood), 0);
    if (end_ > 450) base += 10;
    return std::min(base, end_ - 1);
  }

  int findTip() const {
    if (count_ == 0) return detectNoiseBeforeBase(&state_, direction_, end_, end_ - 25);
    const IRlagRegion_t& last = regions_[count_ - 1];
    const bool strayRegion = last.last > 500 && last.length() < 55;
    int tip = detectNoiseBeforeBase(&state_, direction_, end_, strayRegion ? last.first - 10 : end_ - 25);
    if (tip <= 100) return tip;

    const int second = detectNoiseBeforeBase(&state_, direction_, tip, tip - 15);
    // A long region at a natural speed is no noise, whatever its confidence.
    if (end_ - tip > 40 && last.meanYlag >= 5 && last.meanYlag <= 11) {
      const int cut = last.last - tip;
      if (cut > 100 && count_ >= 2 && end_ - tip > 100 && last.length() > std::max(cut - 50, 80)) {
        tip = last.last - last.length() / 4;
      } else if (last.length() > 250 && end_ - last.last < 10 && cut > 40) {
        tip = last.last - 20;
      }
    }
    // Only a long swipe can spare the lines between the two estimates.
    if ((second >= tip && second - tip < 140) || end_ > 600) return second;
    return end_ > 550 ? (tip + second) / 2 : tip;
  }

  void markAsNoise(int end) const {
    for (int line = 0; line < end; ++line) lags_.set(line, kNoiseLag);
  }

 private:
  void preconditionYlags() {
    int highest = 0;
    int lowest = 10000;
    for (int line = start_; line <= end_; ++line) rawLags_[line - start_] = static_cast<uint8_t>(lags_[line]);
    for (int line = start_ + 1; line < end_; ++line) {
      if (lags_.confidence(line) < kGoodConfidence) continue;
      highest = std::max(highest, lags_[line]);
      lowest = std::min(lowest, lags_[line]);
    }
    state_.maxYlag = static_cast<uint8_t>(highest);
    state_.minYlag = static_cast<uint8_t>(lowest);
    lags_.bridge(start_, end_, kNominalLag);
  }

  void smoothYlags() const {
    constexpr int kLargestDeviation = 4;
    lags_.medianFilter(start_, end_);
    for (int line = start_ + 4; line < end_ - 3; ++line) {
      const int localMean = lags_.sum(line - 3, line + 3) / 6;
      if (std::abs(lags_[line] - localMean) > kLargestDeviation) lags_.set(line, localMean);
    }
  }

  IRlagRegion_t findGoodRegionExtents(int seed, int limit) const {
    constexpr Profile::Tolerance kTolerance{.fromSeed = 6, .fromNeighbour = 3, .spread = 6};
    const int first = lags_.grow(seed, -1, limit, kTolerance);
    const int last = lags_.grow(seed, 1, end_ - 1, kTolerance);
    return {.first = static_cast<int16_t>(first),
            .last = static_cast<int16_t>(last),
            .startYlag = static_cast<uint8_t>(lags_[first]),
            .endYlag = static_cast<uint8_t>(lags_[last]),
            .meanYlag = static_cast<uint8_t>(lags_.mean(first, last + 1)),
            .seedYlag = static_cast<uint8_t>(lags_[seed]),
            .startXlag = static_cast<int8_t>(shifts_[seed]),
            .endXlag = static_cast<int8_t>(shifts_[std::min(last + 1, end_ - 1)])};
  }

  void fineTuneGoodRegion(IRlagRegion_t& region) const {
    const int mean = region.meanYlag;
    const int head = region.first + kRegionEndLines;
    if (std::abs(mean - region.startYlag) > 2 || lags_[head] == mean || lags_[head] == mean - 1) {
      region.first = static_cast<int16_t>(head + 1);
      region.startYlag = static_cast<uint8_t>(lags_[head]);
      region.startXlag = static_cast<int8_t>(shifts_[head]);
    }
    const int tail = region.last - kRegionEndLines;
    if (std::abs(mean - region.endYlag) > 2 || lags_[tail] == mean) {
      region.endYlag = static_cast<uint8_t>(lags_[tail]);
      region.endXlag = static_cast<int8_t>(shifts_[tail]);
    }
  }

  void findGoodRegions() {
    const int tooShort = std::clamp(end_ / 10, 21, 36);
    int limit = start_ + kRegionSearchOffset;
    for (int next = limit; count_ < int{IR_MAX_LAG_REGIONS};) {
      const Profile::Seed seed = lags_.findSeed(next, end_, 1);
      if (seed.line >= end_) break;
      IRlagRegion_t region = findGoodRegionExtents(seed.line, limit);
      const int lines = region.length() + 1;
      next = region.last + 1;
      if (lines <= tooShort && (seed.confidence <= 100 || lines < 22)) continue;
      fineTuneGoodRegion(region);
      regions_[count_++] = region;
      limit = region.last + 3;
      next = limit + 1;
    }
  }

  uint32_t stictionBetween(int first, int end) const {
    return detectStictionZone(&state_, direction_, start_, first, end, rawLags_);
  }

  void recordStiction(int first, int end) const {
    if (first - start_ <= 50) return;
    StictionZone& zone = state_.stictionRing[state_.stictionCount++ % kStictionRecords];
    zone.start = end;
    zone.length = end - first;
    state_.stictionTotal += end - first;
  }

  // A short region that fits neither neighbour is a false match.
  bool isOutlier(int index, int lagBefore) const {
    const IRlagRegion_t& region = regions_[index];
    return region.length() < 50 && std::abs(lagBefore - region.startYlag) >= 6 &&
           std::abs(region.endYlag - regions_[std::min(index + 1, count_ - 1)].startYlag) > 4;
  }

  void drawUpTo(int index, int from, int fromLag) const {
    IRlagRegion_t& region = regions_[index];
    int toLag = region.startYlag;
    if (index == 0 && toLag <= 9 && region.first > 30 && region.length() > 150) {
      fromLag = toLag = lags_.mean(region.first + 5, region.first + 25);
      region.first += 5;
    }
    const bool doubtful = region.first - from > 200 || std::min(toLag, fromLag) > 20;
    if (doubtful && std::abs(lags_.mean(from, region.first) - fromLag) > 3) toLag = region.meanYlag;
    lags_.draw(from, fromLag, region.first, toLag, kForced);
  }

  void joinRegions() const {
    if (count_ == 0) return;
    int from = start_;
    int lag = regions_[0].startYlag;
    for (int index = 0; index < count_; ++index) {
      const IRlagRegion_t& region = regions_[index];
      const uint32_t stiction = stictionBetween(from, region.first);
      // A change of speed takes some lines.
      if (IRlagRegion_t& before = regions_[std::max(index - 1, 0)];
          index > 0 && before.length() > 50 && region.first - before.last < kRegionEndLines) {
        before.last -= kRegionEndLines;
        lag = lags_[before.last];
        before.endYlag = static_cast<uint8_t>(lag);
      }
      if (stiction == IR_STICTION_ZONE) {
        recordStiction(from, region.first);
      } else if (stiction != IR_STICTION_TRUSTED && isOutlier(index, lag)) {
        continue;
      } else {
        drawUpTo(index, from, lag);
      }
      from = std::min<int>(region.last, end_ - 1);
      lag = region.endYlag;
    }

    const int tailMean = lags_.mean(from, end_);
    const int lastLag = end_ - from > 400 && std::abs(tailMean - lag) > 3 ? tailMean : lag;
    if (lastLag < 30 && from < end_ - 1 && count_ > 1) lags_.draw(from + 1, lag, end_, lastLag, kSparing);
  }

  // Moves the base up to the first region when what lies between them is noise.
  int baseNearFirstRegion(int base, int firstGood) const {
    const IRlagRegion_t& region = regions_[0];
    const int first = region.first;
    int noisy = 0;
    for (int line = base; line < first; ++line) {
      if (rawLags_[line - start_] <= 5 || lags_.confidence(line) >= 75) continue;
      ++noisy;
      if (base > 30) lags_.set(line, kNoiseLag);
    }

    const int distance = first - base;
    if (distance >= 60) {
      const bool noise =
          distance > 100 && end_ - first > 200 && noisy > 25 && lags_.meanConfidence(base, first) < kGoodConfidence;
      return noise ? first - (distance <= 200 ? 25 : 100) : base;
    }
    if (distance >= 45) return noisy > 10 && stictionBetween(base, first) != IR_STICTION_NONE ? first - 5 : base;
    if (first < 5 || (noisy < 7 && distance > 11) || region.meanYlag >= kMovingLagLimit || first < firstGood)
      return base;
    return region.length() >= 40 || base < 100 ? first - 5 : base;
  }

  qebIrState_t& state_;
  uint32_t direction_;
  Profile lags_;
  Profile shifts_;
  IRlagRegion_t* regions_;
  int count_ = 0;
  int start_ = 0;
  int end_;
  uint8_t rawLags_[kMaxUsedLines] = {};  // from start_ on, as measured
};

}  // namespace

qebResult_t IRfinalizeYlagEstimates(qebIrState_t* state, uint32_t direction, uint32_t /*notRead*/,
                                    IRlagRegion_t* regions, int32_t* pCount, int32_t* pBase, int32_t* pEnd,
                                    int32_t* pTip) {
  regions[0] = {};
  *pCount = *pBase = *pEnd = *pTip = 0;
  if (state->storedLines() < kFewestProfileLines) return QEB_RESULT_GEN_CANCELED;

  YlagFinalizer finalizer{*state, direction, regions};
  finalizer.redraw();
  int base = kRegionSearchOffset;
  int tip = state->storedLines() - 1;
  if (!state->has(QEB_IR_NO_NOISE_TRIM)) {
    base = finalizer.findBase();
    tip = finalizer.findTip();
    finalizer.markAsNoise(base);
  }

  state->yRegionCount = static_cast<uint8_t>(finalizer.count());
  if (qebIrMetrics_t* metrics = state->irStats) {
    base = std::min(base, tip);
    metrics->lagRegionsFound = finalizer.count();
    metrics->endLine = finalizer.end();
    metrics->fingerLines = tip - base + 1;
    metrics->noiseLines = finalizer.end() - tip + base + 1;
  }
  *pCount = finalizer.count();
  *pBase = base;
  *pEnd = finalizer.end();
  *pTip = tip;
  return QEB_RESULT_OK;
}
