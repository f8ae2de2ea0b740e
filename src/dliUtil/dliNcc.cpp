#include "dliUtil/dliNcc.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr uint32_t kCommonWindow = 64;
constexpr uint32_t kWhite = 255;

// Each of the two factors of a correlation value has this many fraction bits.
constexpr uint32_t kFactorBits = 7;
// Below this a spread cannot spare those bits.
constexpr uint32_t kSmallSpread = 256;

// By how much a neighbour may exceed the best value for that still to count as a peak.
constexpr uint32_t kPeakTolerance = 64;

uint32_t coarseFactor(uint32_t covariance, uint32_t spread) {
  if (spread >= kSmallSpread) return covariance / (spread >> kFactorBits);
  return spread != 0 ? (covariance << kFactorBits) / spread : 0;
}

uint32_t roundedFactor(uint32_t covariance, uint32_t spread) {
  return (covariance + (spread >> (kFactorBits + 1))) / (spread >> kFactorBits);
}

qebNCCStats_t statsOf(const uint8_t* samples, uint32_t n, const qebNCCStats_t* known = nullptr) {
  if (known != nullptr) return *known;
  qebNCCStats_t stats{};
  qebComputeNCCStats(&stats, samples, n);
  return stats;
}

qebNCCStats_t joined(const qebNCCStats_t& first, const qebNCCStats_t& second, uint32_t n) {
  qebNCCStats_t stats{.sum = first.sum + second.sum, .sumSq = first.sumSq + second.sumSq};
  qebComputeDependentNCCStats(&stats, n);
  return stats;
}

struct LagRanges {
  int32_t minLag;
  int32_t maxLow;
  int32_t minHigh;
  int32_t maxLag;
};

struct StopRules {
  uint32_t penalty;
  uint32_t goodEnough;
  uint32_t peakMin;
  uint32_t dropMin;
  uint32_t localPeakMin;
  uint32_t maxEvals;
  uint32_t budgetMin;
};

struct Candidate {
  int32_t lag;
  qebNCCStats_t stats;
  uint32_t cross;
  uint32_t value;
};

class LagSearch {
 public:
  LagSearch(const uint8_t* lineA, const uint8_t* lineB, uint32_t n, const qebNCCStats_t& statsB,
            const LagRanges& ranges, const StopRules& rules)
      : lineA_{lineA}, lineB_{lineB}, n_{n}, statsB_{statsB}, ranges_{ranges}, rules_{rules} {
    values_.fill(1);
  }

  Candidate run(int32_t start, const qebNCCStats_t& startStats) {
    best_ = evaluate(start, startStats);
    Side up{startStats};
    Side down{startStats};
    for (int32_t step = 1; !goodEnough() && (start + step <= ranges_.maxLag || start - step >= ranges_.minLag);
         ++step) {
      level_ = best_.value + static_cast<uint32_t>(step - std::abs(best_.lag - start)) * rules_.penalty;
      stepUp(up, start + step);
      if (goodEnough() || (up.declined && down.declined)) break;
      stepDown(down, start - step);
      if (up.declined && down.declined) break;
      if (std::abs(best_.lag - start) == step - 1 && atLocalPeak()) break;
      if (evaluations_ >= rules_.maxEvals && best_.value < rules_.budgetMin) break;
    }
    return best_;
  }

  uint32_t evaluations() const { return evaluations_; }

 private:
  struct Side {
    qebNCCStats_t window;
    bool declined = false;
  };

  void stepUp(Side& side, int32_t lag) {
    if (lag > ranges_.maxLag) return;
    slideNCCWindow(&side.window, lineA_ + lag - 1, n_, 1);
    if (lag == 0 || lag >= ranges_.minHigh || (lag <= ranges_.maxLow && lag < 0)) consider(side, lag);
  }

  void stepDown(Side& side, int32_t lag) {
    if (lag < ranges_.minLag) return;
    slideNCCWindow(&side.window, lineA_ + lag, n_, -1);
    if (lag == 0 || lag <= ranges_.maxLow || (lag >= ranges_.minHigh && lag > 0)) consider(side, lag);
  }

  void consider(Side& side, int32_t lag) {
    const Candidate candidate = evaluate(lag, side.window);
    if (candidate.value > level_) {
      best_ = candidate;
      level_ = candidate.value;
    }
    const auto drop = static_cast<int32_t>(best_.value - candidate.value);
    if (best_.value > rules_.peakMin && drop > static_cast<int32_t>(rules_.dropMin)) side.declined = true;
  }

  Candidate evaluate(int32_t lag, const qebNCCStats_t& stats) {
    const uint32_t cross = qebDotProduct(lineA_ + lag, lineB_, n_);
    const uint32_t value = computeNCCForGivenLag(&stats, &statsB_, cross, n_);
    valueAt(lag) = static_cast<uint16_t>(value);
    ++evaluations_;
    return {lag, stats, cross, value};
  }

  bool goodEnough() const { return best_.value > rules_.goodEnough; }

  bool atLocalPeak() {
    const uint32_t neighbour = std::max(valueAt(best_.lag - 1), valueAt(best_.lag + 1));
    return best_.value > rules_.localPeakMin && best_.value + kPeakTolerance > neighbour;
  }

  uint16_t& valueAt(int32_t lag) { return values_[static_cast<size_t>(lag + QEB_NCC_MAX_LAG + 1)]; }

  const uint8_t* lineA_;
  const uint8_t* lineB_;
  uint32_t n_;
  qebNCCStats_t statsB_;
  LagRanges ranges_;
  StopRules rules_;
  std::array<uint16_t, 2 * (QEB_NCC_MAX_LAG + 1) + 1> values_;  // the outermost lags have neighbours too
  Candidate best_{};
  uint32_t level_ = 0;  // what a candidate of the current step has to exceed
  uint32_t evaluations_ = 0;
};

}  // namespace

void qebComputeNCCStats(qebNCCStats_t* pStats, const uint8_t* samples, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += samples[i];
  pStats->sum = sum;
  pStats->sumSq = qebDotProduct(samples, samples, n);
  qebComputeDependentNCCStats(pStats, n);
}

void qebComputeDependentNCCStats(qebNCCStats_t* pStats, uint32_t n) {
  pStats->sumSquared = pStats->sum * pStats->sum;
  pStats->spread = static_cast<uint32_t>(std::max(static_cast<int32_t>(n * pStats->sumSq - pStats->sumSquared), 0));
}

void slideNCCWindow(qebNCCStats_t* pStats, const uint8_t* window, uint32_t n, int32_t direction) {
  const uint32_t added = window[direction >= 0 ? n : 0];
  const uint32_t dropped = window[direction >= 0 ? 0 : n];
  pStats->sum += added - dropped;
  pStats->sumSq += added * added - dropped * dropped;
  qebComputeDependentNCCStats(pStats, n);
}

uint32_t qebDotProduct64(const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kCommonWindow; ++i) sum += a[i] * b[i];
  return sum;
}

uint32_t qebDotProduct(const uint8_t* a, const uint8_t* b, uint32_t n) {
  if (n == kCommonWindow) return qebDotProduct64(a, b);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

uint32_t computeNCCForGivenLag(const qebNCCStats_t* pStatsA, const qebNCCStats_t* pStatsB, uint32_t cross, uint32_t n) {
  const uint32_t covariance = n * cross - pStatsA->sum * pStatsB->sum;
  const uint32_t spreadA = pStatsA->spread;
  const uint32_t spreadB = pStatsB->spread;
  if (static_cast<int32_t>(covariance) < 0) return 0;
  if (covariance == 0) return spreadA == 0 && spreadB == 0 ? QEB_NCC_BOTH_FLAT : 0;
  if (std::min(spreadA, spreadB) < kSmallSpread) {
    return coarseFactor(covariance, spreadA) * coarseFactor(covariance, spreadB);
  }
  return roundedFactor(covariance, spreadA) * roundedFactor(covariance, spreadB);
}

uint32_t computeCombinedNCCForGivenLag(const qebNCCStats_t* pStatsA1, const qebNCCStats_t* pStatsA2,
                                       const qebNCCStats_t* pStatsB1, const qebNCCStats_t* pStatsB2, uint32_t cross1,
                                       uint32_t cross2, uint16_t n) {
  const uint32_t length = 2U * n;
  const qebNCCStats_t statsA = joined(*pStatsA1, *pStatsA2, length);
  const qebNCCStats_t statsB = joined(*pStatsB1, *pStatsB2, length);
  return computeNCCForGivenLag(&statsA, &statsB, cross1 + cross2, length);
}

uint32_t computeNCCForZeroLag(const uint8_t* a, const uint8_t* b, uint32_t n, const qebNCCStats_t* pStatsA,
                              qebNCCStats_t* pStatsB, uint32_t* pDiff) {
  const qebNCCStats_t statsA = statsOf(a, n, pStatsA);
  *pStatsB = statsOf(b, n);
  const uint32_t cross = qebDotProduct(a, b, n);
  const int32_t meanShift = n != 0 ? static_cast<int32_t>(pStatsB->sum - statsA.sum) / static_cast<int32_t>(n) : 0;
  *pDiff = static_cast<uint32_t>(std::abs(int64_t{cross} - statsA.sumSq - int64_t{statsA.sum} * meanShift));
  return computeNCCForGivenLag(&statsA, pStatsB, cross, n);
}

uint32_t computeNCCForZeroLagInverted(const uint8_t* a, const uint8_t* b, uint32_t n, const qebNCCStats_t* pStatsA) {
  const qebNCCStats_t statsA = statsOf(a, n, pStatsA);
  const qebNCCStats_t statsB = statsOf(b, n);
  qebNCCStats_t inverted{.sum = kWhite * n - statsB.sum,
                         .sumSq = kWhite * kWhite * n - 2 * kWhite * statsB.sum + statsB.sumSq};
  qebComputeDependentNCCStats(&inverted, n);
  return computeNCCForGivenLag(&statsA, &inverted, kWhite * statsA.sum - qebDotProduct(a, b, n), n);
}

uint32_t computeNCCForMultipleLags(qebNCCStats_t* pStatsA, qebNCCStats_t* pStatsB, const qebNCCStats_t* pStatsAIn,
                                   const qebNCCStats_t* pStatsBIn, const uint8_t* lineA, const uint8_t* lineB,
                                   uint32_t n, int8_t maxLow, int8_t minLag, int8_t minHigh, int8_t maxLag,
                                   int8_t startLag, int8_t* pBestLag, uint32_t* pBestCross, uint32_t /*notRead*/,
                                   uint32_t penalty, uint32_t goodEnough, uint32_t peakMin, uint32_t dropMin,
                                   uint32_t localPeakMin, uint32_t maxEvals, uint32_t budgetMin, uint32_t* pEvals) {
  *pStatsB = statsOf(lineB, n, pStatsAIn != nullptr ? pStatsBIn : nullptr);
  const LagRanges ranges{std::max<int32_t>(minLag, -QEB_NCC_MAX_LAG), maxLow, minHigh,
                         std::min<int32_t>(maxLag, QEB_NCC_MAX_LAG)};
  const StopRules rules{penalty, goodEnough, peakMin, dropMin, localPeakMin, maxEvals, budgetMin};
  LagSearch search{lineA, lineB, n, *pStatsB, ranges, rules};

  Candidate best{.lag = startLag};
  if (std::abs(startLag) <= QEB_NCC_MAX_LAG) {
    best = search.run(startLag, statsOf(lineA + startLag, n, startLag == 0 ? pStatsAIn : nullptr));
  }
  *pStatsA = best.stats;
  *pBestLag = static_cast<int8_t>(best.lag);
  *pBestCross = best.cross;
  *pEvals = search.evaluations();
  return best.value;
}
