#include <bit>
#include <cstdlib>

#include "joxSensorTest/common/frameMath.h"

using namespace snsrTest;

namespace {

// The order of an area's values, found by counting: nothing is sorted, so nothing has to be allocated.
class Distribution {
 public:
  Distribution(const torvTestFrameData_t& frame, const torvTestArea_t& area) : frame_{frame}, area_{area} {}

  uint32_t countBelow(int32_t level) const {
    return countIn(frame_, area_, [level](int16_t value) { return value < level; });
  }

  // The value that would stand at that index if they were sorted; the largest for an index past the end.
  int32_t valueAtRank(uint32_t rank) const {
    rank = std::min(rank, pixelCount(area_) - 1);
    int32_t value = INT16_MIN;
    for (int32_t step = 1 << 15; step != 0; step /= 2) {
      if (countBelow(value + step) <= rank) value += step;
    }
    return value;
  }

 private:
  const torvTestFrameData_t& frame_;
  const torvTestArea_t& area_;
};

}  // namespace

int64_t torvTestSqrtInt64(int64_t x) {
  if (x <= 0) return x < 0 ? -1 : 0;
  // Newton's steps fall towards the root from any start above it, and stop falling there.
  int64_t root = int64_t{1} << (std::bit_width(static_cast<uint64_t>(x)) + 1) / 2;
  for (int64_t next = (root + x / root) / 2; next < root; next = (root + x / root) / 2) root = next;
  return root;
}

int32_t torvTestGetValForPerDistFromAreaDataInt16(const torvTestFrameData_t* frame, const torvTestArea_t* area,
                                                  uint32_t perMille) {
  if (!hasData(frame) || area == nullptr || !contains(*frame, *area) || perMille > kPerMille) return 0;

  const int64_t count = pixelCount(*area);
  const int64_t wantedBelow = roundedQuotient(perMille * count, kPerMille);
  const int64_t wantedNotBelow = roundedQuotient((kPerMille - perMille) * count, kPerMille);
  const Distribution values{*frame, *area};
  struct Split {
    int32_t value;
    int64_t error;
  };
  const auto splitAt = [&](int32_t value) {
    const int64_t below = values.countBelow(value);
    return Split{value, std::abs(wantedNotBelow - (count - below)) + std::abs(wantedBelow - below)};
  };

  // The error grows to both sides of the wanted rank, so only the value there and its neighbours can be the best.
  const auto rank = static_cast<uint32_t>(wantedBelow);
  const int32_t middle = values.valueAtRank(rank);
  const Split candidates[] = {splitAt(values.valueAtRank(std::max(rank, 1U) - 1)), splitAt(middle),
                              splitAt(values.valueAtRank(values.countBelow(middle + 1)))};

  Split best{rowOf(*frame, area->rowStart)[area->colStart], count + 1};
  forEachIn(*frame, *area, [&](int16_t value) {
    for (const Split& candidate : candidates) {
      if (candidate.value == value && candidate.error < best.error) best = candidate;
    }
  });
  return best.value;
}

qebResult_t torvTestCalcAreaStatsInt16(const torvTestFrameData_t* frame, const torvTestArea_t* area,
                                       torvTestAreaStats_t* stats) {
  if (!hasData(frame) || area == nullptr || stats == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (!contains(*frame, *area)) return QEB_RESULT_GEN_BAD_PARAM;

  *stats = {.flags = stats->flags, .min = INT32_MAX, .max = -INT32_MAX};
  const uint32_t count = pixelCount(*area);
  int64_t sum = 0;
  forEachIn(*frame, *area, [&](int32_t value) {
    stats->min = std::min(stats->min, value);
    stats->max = std::max(stats->max, value);
    sum += value;
  });
  stats->average = scaled(sum, 1, count);
  stats->range = stats->max - stats->min;

  if ((stats->flags & TORV_TEST_STATS_STD_DEV) != 0) {
    int64_t squares = 0;
    forEachIn(*frame, *area, [&](int64_t value) { squares += (value - stats->average) * (value - stats->average); });
    stats->stdDevX10 = static_cast<int32_t>(torvTestSqrtInt64(roundedQuotient(100 * squares, count - 1)));
  }
  if ((stats->flags & TORV_TEST_STATS_MEDIAN) != 0) {
    stats->median = torvTestGetValForPerDistFromAreaDataInt16(frame, area, kPerMille / 2);
  }
  return QEB_RESULT_OK;
}
