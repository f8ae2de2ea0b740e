// Normalised cross-correlation of windows of 8-bit samples, in 32-bit integers.
//
// A correlation value is QEB_NCC_ONE times the square of the coefficient, and 0 when that is not positive.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

constexpr uint32_t QEB_NCC_ONE = 16384;
constexpr uint32_t QEB_NCC_BOTH_FLAT = 65535;
constexpr int32_t QEB_NCC_MAX_LAG = 32;

struct qebNCCStats_t {
  uint32_t sum;
  uint32_t sumSq;
  uint32_t sumSquared;
  uint32_t spread;  // n * sumSq - sumSquared: the variance times n squared
};

JOX_API void qebComputeNCCStats(qebNCCStats_t* pStats, const uint8_t* samples, uint32_t n);
// Derives sumSquared and spread from the two sums.
JOX_API void qebComputeDependentNCCStats(qebNCCStats_t* pStats, uint32_t n);

// Moves a window by one sample. `window` points at the lower of its two positions, the old one when moving up
// (direction >= 0) and the new one when moving down.
JOX_API void slideNCCWindow(qebNCCStats_t* pStats, const uint8_t* window, uint32_t n, int32_t direction);

JOX_API uint32_t qebDotProduct(const uint8_t* a, const uint8_t* b, uint32_t n);
JOX_API uint32_t qebDotProduct64(const uint8_t* a, const uint8_t* b);

// The correlation of two windows whose dot product is `cross`.
JOX_API uint32_t computeNCCForGivenLag(const qebNCCStats_t* pStatsA, const qebNCCStats_t* pStatsB, uint32_t cross,
                                       uint32_t n);

// The correlation of two pairs of windows, taken as one pair of twice the length.
JOX_API uint32_t computeCombinedNCCForGivenLag(const qebNCCStats_t* pStatsA1, const qebNCCStats_t* pStatsA2,
                                               const qebNCCStats_t* pStatsB1, const qebNCCStats_t* pStatsB2,
                                               uint32_t cross1, uint32_t cross2, uint16_t n);

// Correlates a (whose statistics may be null) with b. Also gives b's statistics and how far it departs from a once
// the shift of the mean is taken out.
JOX_API uint32_t computeNCCForZeroLag(const uint8_t* a, const uint8_t* b, uint32_t n, const qebNCCStats_t* pStatsA,
                                      qebNCCStats_t* pStatsB, uint32_t* pDiff);

// Correlates a with the negative of b.
JOX_API uint32_t computeNCCForZeroLagInverted(const uint8_t* a, const uint8_t* b, uint32_t n,
                                              const qebNCCStats_t* pStatsA);

// Searches outward from `startLag` for the window `lineA + lag` that correlates best with `lineB`, and returns that
// value with its lag, dot product and statistics and the number of lags evaluated. Candidates are lag 0,
// minLag..maxLow and minHigh..maxLag, within +-QEB_NCC_MAX_LAG; a start beyond that evaluates nothing and gives 0.
// `pStatsAIn` and `pStatsBIn` are the statistics at lag 0 if the caller has them, else null.
//
// A candidate must beat the best so far by `penalty` for each step between them. The search ends early on a value
// above `goodEnough`; when both sides have fallen by `dropMin` from a best above `peakMin`; on a local peak above
// `localPeakMin`; and after `maxEvals` evaluations that stayed below `budgetMin`.
JOX_API uint32_t computeNCCForMultipleLags(
    qebNCCStats_t* pStatsA, qebNCCStats_t* pStatsB, const qebNCCStats_t* pStatsAIn, const qebNCCStats_t* pStatsBIn,
    const uint8_t* lineA, const uint8_t* lineB, uint32_t n, int8_t maxLow, int8_t minLag, int8_t minHigh, int8_t maxLag,
    int8_t startLag, int8_t* pBestLag, uint32_t* pBestCross, uint32_t notRead, uint32_t penalty, uint32_t goodEnough,
    uint32_t peakMin, uint32_t dropMin, uint32_t localPeakMin, uint32_t maxEvals, uint32_t budgetMin, uint32_t* pEvals);
