// The profile of a swipe's sideways drift: regions of steady shift joined by straight lines.

#include <cstdlib>

#include "qebIr/dliRT/engine/qebIRlagProfile.h"

using namespace dliRT;

namespace {

// A finger does not change its course this much for a moment.
bool isDetour(const IRlagRegion_t& region, int neighbourLength, int neighbourShift) {
  return neighbourLength > 120 && region.length() < 100 && neighbourLength > region.length() + 50 &&
         std::abs(region.meanXlag - neighbourShift) > 3;
}

class XlagFinalizer {
 public:
  XlagFinalizer(qebIrState_t& state, uint32_t direction, int start, int end)
      : state_{state}, shifts_{state, direction, Profile::kShifts}, start_{start}, end_{end} {}

  void run() {
    preconditionXlags();
    smoothXlags();
    findGoodXRegions();
    const bool straight = isMostlyStraight();
    const int tail = joinRegions();
    evenOut();
    if (count_ != 0 && tail < end_ - 1) flatten(tail + 1, end_, regions_[count_ - 1].meanXlag);
    summarize(straight);
  }

 private:
  void preconditionXlags() const { shifts_.bridge(start_, end_, 0); }
  void smoothXlags() const { shifts_.medianFilter(start_, end_); }
  void flatten(int first, int last, int shift) const { shifts_.draw(first, shift, last, shift, kForced); }

  IRlagRegion_t findGoodXRegionExtents(int seed, int limit) const {
    const int first = shifts_.grow(seed, -1, limit, {.fromSeed = 3, .fromNeighbour = 2, .spread = 3});
    const int last = shifts_.grow(seed, 1, end_ - 1, {.fromSeed = 2, .fromNeighbour = 3, .spread = 3});
    return {.first = static_cast<int16_t>(first),
            .last = static_cast<int16_t>(last),
            .startXlag = static_cast<int8_t>(shifts_[first]),
            .endXlag = static_cast<int8_t>(shifts_[last]),
            .meanXlag = static_cast<int8_t>(shifts_.mean(first, last + 1)),
            .seedXlag = static_cast<int8_t>(shifts_[seed])};
  }

  void fineTuneGoodXRegion(IRlagRegion_t& region) const {
    constexpr int kHeadLines = 10;
    const int mean = region.meanXlag;
    const int head = shifts_[region.first + kRegionEndLines];
    if (std::abs(mean - region.startXlag) > 2 || head == mean || head == mean - 1) {
      region.first += kRegionEndLines + 1;
      region.startXlag = static_cast<int8_t>(head);
    }
    const int tail = shifts_[region.last - kRegionEndLines];
    if (std::abs(mean - region.endXlag) > 2 || tail == mean) {
      region.last -= kRegionEndLines / 2;
      region.endXlag = static_cast<int8_t>(tail);
    }
    const int headEnd = std::min<int>(region.first + kHeadLines, region.last);
    region.headConfidence = static_cast<uint8_t>(shifts_.meanConfidence(region.first, headEnd));
  }

  void findGoodXRegions() {
    const int tooShort = std::clamp(end_ / 10, 20, 35);
    int limit = start_ + kRegionSearchOffset;
    for (int next = limit; count_ < int{IR_MAX_LAG_REGIONS};) {
      const int seed = shifts_.findSeed(next, end_, 2).line;
      if (seed >= end_) break;
      IRlagRegion_t region = findGoodXRegionExtents(seed, limit);
      next = region.last + 1;
      if (region.length() <= tooShort) continue;
      limit = region.last + 3;
      next = limit + 1;
      fineTuneGoodXRegion(region);
      regions_[count_++] = region;
    }
  }

  bool isMostlyStraight() const {
    constexpr int kStraightPercent = 55;
    int total = 0;
    int straight = 0;
    for (int index = 0; index < count_; ++index) {
      total += regions_[index].length();
      if (std::abs(regions_[index].meanXlag) <= 1) straight += regions_[index].length();
    }
    return total > 0 && 100 * straight / total > kStraightPercent;
  }

  IRlagRegion_t& after(int index) { return regions_[std::min(index + 1, count_ - 1)]; }

  // Returns the last line of the last region joined.
  int joinRegions() {
    int from = 0;
    int shift = count_ != 0 ? regions_[0].startXlag : shifts_.mean(25, end_);
    // A long stretch without a region keeps its own mean.
    const auto target = [&](int to, int longGap, int otherwise) {
      const int mean = shifts_.mean(from, to);
      return to - from > longGap && std::abs(mean - shift) > 2 ? mean : otherwise;
    };
    for (int index = 0; index < count_; ++index) {
      const IRlagRegion_t& region = regions_[index];
      const bool outlier = region.length() < 50 && std::abs(shift - region.startXlag) > 4 &&
                           std::abs(region.endXlag - after(index).startXlag) > 4;
      if (outlier) continue;
      shifts_.draw(from, shift, region.first, target(region.first, 200, region.startXlag), kSparing);
      from = std::min<int>(region.last, end_ - 1);
      shift = region.endXlag;
    }
    if (from < end_ - 1) shifts_.draw(from + 1, shift, end_, target(end_, 400, shift), kForced);
    return from;
  }

  void extend(const IRlagRegion_t& region, IRlagRegion_t& over) const {
    flatten(region.last, over.last, region.meanXlag);
    over.meanXlag = region.meanXlag;
    over.headConfidence = region.headConfidence;
  }

  void evenOut() {
    for (int index = 0; index < count_; ++index) {
      IRlagRegion_t& region = regions_[index];
      const IRlagRegion_t& before = regions_[std::max(index - 1, 0)];
      const int turn = std::abs(region.meanXlag - before.meanXlag);
      const int confidenceStep = std::abs(region.headConfidence - before.headConfidence);
      const int length = region.length() + (index > 0 && turn <= 1 ? before.length() : 0);
      if (isDetour(after(index), length, region.meanXlag)) extend(region, after(index));
      if (confidenceStep > 24 && turn > 3) extend(before, region);
    }
    if (count_ > 1 && isDetour(regions_[0], regions_[1].length(), regions_[1].meanXlag)) {
      flatten(regions_[0].first, regions_[1].first, regions_[1].meanXlag);
    }
  }

  void summarize(bool straight) const {
    const int half = end_ / 2;
    int absoluteSum = 0;
    for (int line = 0; line < end_; ++line) absoluteSum += std::abs(shifts_[line]);
    const int mean = shifts_.sum(0, end_) / end_;
    state_.meanXlag = static_cast<int8_t>(straight ? std::clamp(mean, -1, 1) : mean);
    state_.meanAbsXlag = static_cast<uint8_t>((absoluteSum + half) / end_);
    state_.meanXlagFirstHalf = static_cast<int8_t>(shifts_.sum(0, half) / half);
    state_.meanXlagSecondHalf = static_cast<int8_t>(shifts_.sum(half, end_) / half);
    state_.xRegionCount = static_cast<uint8_t>(count_);
  }

  qebIrState_t& state_;
  Profile shifts_;
  int start_;
  int end_;
  IRlagRegion_t regions_[IR_MAX_LAG_REGIONS] = {};
  int count_ = 0;
};

}  // namespace

qebResult_t IRfinalizeXlagEstimates(qebIrState_t* state, uint32_t direction, uint32_t /*notRead*/, int32_t base,
                                    int32_t /*notReadEither*/) {
  if (state->storedLines() < kFewestProfileLines) return QEB_RESULT_GEN_CANCELED;
  const int end = state->storedLines() - 1;
  XlagFinalizer{*state, direction, std::max(base, end - (kMaxUsedLines - 1)), end}.run();
  return QEB_RESULT_OK;
}
