#pragma once

#include <array>
#include <cstdint>

#include "qebMatcher/engine/qmProbe.h"
#include "qebMatcher/engine/qmTransform.h"

// How well the features that lie on one another agree, as means over `count` of them.
struct qmAgreement_t {
  int32_t count = 0;
  int32_t meanDistance = qm::kMissing;
  int32_t meanAngle = qm::kMissing;         // folded, so that opposite orientations agree
  int32_t weightedDistance = qm::kMissing;  // ten times the distance, and up to twice that with the angle
};

// What became of comparing one view with the probe. The defaults are those of a view that was not compared.
struct qmViewMatch_t {
  qmTransform_t alignment = qm::qmIdentity;  // view to probe
  int32_t score = 0;                         // of the whole template
  int32_t pairCount = 0;
  int32_t inlierCount = 0;
  int32_t inlierDistance = qm::kMissing;

  qmAgreement_t direct;
  int32_t medianDistance = qm::kMissing;
  int32_t unmatchedCount = 0;  // view features that land in the probe's image, but on none of its features
  // The percentage of the probe's image that is near a correspondence of distance at most 8, 16, 24, 32 and 40.
  std::array<int32_t, 5> coveredShare{0, 0, 0, qm::kMissing, qm::kMissing};

  // `direct`, and what the views linked to this one add on other probe features.
  qmAgreement_t combined{.meanAngle = 0, .weightedDistance = 0};
};

// A view feature that the alignment carries onto a probe feature.
struct qmCorrespondence_t {
  uint8_t distance;
  uint8_t angle;
  uint8_t viewIndex;
  uint8_t probeIndex;
};

struct qmCorrespondences_t {
  qmCorrespondence_t items[qm::kMaxFeatures];
  int32_t count;
  int32_t unmatchedCount;

  [[nodiscard]] const qmCorrespondence_t* begin() const { return items; }
  [[nodiscard]] const qmCorrespondence_t* end() const { return items + count; }
};

// Both or neither.
struct qmPairExports_t {
  qmPairExport_t* view;
  qmPairExport_t* probe;
};

// Fills `matches` and the record's direct statistics for a view under this alignment.
QM_API void qmViewStats(qmViewMatch_t* record, const qmFeatureSet_t* view, const qmProbe_t* probe,
                        const qmTransform_t* alignment, qmCorrespondences_t* matches, qmPairExports_t exports);

namespace qm {

void findCorrespondences(qmCorrespondences_t& matches, const qmFeatureSet_t& view, const qmProbe_t& probe,
                         const qmTransform_t& alignment);

qmAgreement_t agreementOf(const qmCorrespondences_t& matches);

void qmExportPairs(const qmCorrespondences_t& matches, const qmFeatureSet_t& view, const qmFeatureSet_t& probe,
                   qmPairExports_t exports);

}  // namespace qm
