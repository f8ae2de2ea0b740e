#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmProbe.h"
#include "qebMatcher/engine/qmTransform.h"
#include "qebMatcher/engine/qmViewStats.h"

namespace qm {

inline constexpr int32_t kMaxPairs = 100;
inline constexpr int32_t kMaxAlignedPairs = 25;
inline constexpr int32_t kMinInliers = 4;

}  // namespace qm

// A view feature and the probe feature that looks most like it.
struct qmCandidatePair_t {
  qmPoint_t view;
  qmPoint_t probe;
  int32_t viewOrientation;
  int32_t probeOrientation;
  int32_t distance;
};

struct qmCandidatePairs_t {
  qmCandidatePair_t items[qm::kMaxPairs];
  int32_t count;
};

// Appends a pair for each view feature from `first` to `end` that has a clear nearest neighbour in `group`.
QM_API void qmNearestNeighbours(qmCandidatePairs_t* pairs, const qmFeatureList_t* view, int32_t first, int32_t end,
                                const qmFeatureList_t* probe, const qm::PolarityGroup* group);

// Pairs the view's features with the probe's of the same polarity.
QM_API void qmCandidateMatches(qmCandidatePairs_t* pairs, const qmFeatureSet_t* view, const qmProbe_t* probe);

// Finds the rigid motion that brings the most of up to kMaxAlignedPairs pairs within a squared distance of `threshold`,
// by trying the motion of every two. Returns how many they are, with their indexes in `inliers`, or 0.
QM_API int32_t qmRansacRigid(qmTransform_t* out, const qmCandidatePair_t* pairs, int32_t count, int32_t threshold,
                             uint8_t* inliers);

// Aligns one view with the probe and fills a fresh record. True when they align; `matches` then holds what they share.
QM_API bool qmMatchView(const qmProbe_t* probe, const qmFeatureSet_t* view, qmViewMatch_t* record,
                        qmCorrespondences_t* matches, qmPairExports_t exports);
