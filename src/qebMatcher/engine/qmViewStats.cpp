/*
 * Measures how well a view agrees with the probe under a given alignment. Each view feature is
 * moved into the probe's image and paired with the feature that the index map holds at that pixel;
 * the pairs then yield mean, median and angle-weighted distances and the share of the probe they
 * cover. The pairs go into the caller's buffer, which the later steps read, so pairing has to run
 * first. Most of these steps divide by or index with the number of pairs and need at least one.
 * Measuring coverage overwrites the probe's coverage bits.
 */
#include "qebMatcher/engine/qmViewStats.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace qm {
namespace {

constexpr int32_t kQuarterTurn = kOrientationsPerTurn / 4;
constexpr int32_t kCoverageReach = 5;  // a correspondence covers 10 x 10 pixels
constexpr size_t kShareStep = 8;       // between the distances at which the covered share is measured
constexpr int32_t kPaired = 255;

using DistanceHistogram = std::array<int32_t, kMaxDistance + 1>;

// One entry for each pattern of 10 bits, the widest row of a square.
constexpr auto kSetBits = tabulate<uint8_t, 1U << (2 * kCoverageReach)>(
    [](int32_t bits) consteval { return std::popcount(static_cast<uint32_t>(bits)); });

// Treats opposite directions as equal: a half turn is 90 units, so 80 becomes 10, and the result
// lies between 0 and 45.
int32_t foldedAngle(const qmCorrespondence_t& match) {
  return std::min<int32_t>(match.angle, 2 * kQuarterTurn - match.angle);
}

// The distance, weighted from 100 to 200 by the angle.
int32_t qmAngleTerm(const qmCorrespondence_t& match) {
  // An angle of 80 folds to 10 and weighs 10 * 100 / 45 + 100 = 122, so a distance of 20 gives
  // 2440.
  return (foldedAngle(match) * 100 / kQuarterTurn + 100) * match.distance;
}

void qmAngleStats(const qmCorrespondences_t& matches, qmAgreement_t& agreement) {
  int32_t angles = 0;
  int32_t weighted = 0;
  for (const qmCorrespondence_t& match : matches) {
    angles += foldedAngle(match);
    weighted += qmAngleTerm(match);
  }
  agreement.meanAngle = angles / matches.count;
  // Weights start at 100 and only a factor of 10 is removed, so the mean is in tenths: a single
  // term of 2440 gives 244, for a distance of 24.4.
  agreement.weightedDistance = weighted / (matches.count * 10);
}

void qmDistanceStats(const qmCorrespondences_t& matches, qmAgreement_t& agreement) {
  int32_t total = 0;
  for (const qmCorrespondence_t& match : matches) total += match.distance;
  agreement.meanDistance = total / matches.count;
}

// The lower of the two middle ones when the count is even.
int32_t medianDistance(const qmCorrespondences_t& matches) {
  // Holds counts first and running totals after the partial sum. For distances 3, 5, 8 and 9 the
  // rank sought is 1; the total is 1 at distance 3 and first exceeds 1 at 5, the median.
  DistanceHistogram atMost{};
  for (const qmCorrespondence_t& match : matches) ++atMost[match.distance];
  std::partial_sum(atMost.begin(), atMost.end(), atMost.begin());
  return static_cast<int32_t>(std::ranges::upper_bound(atMost, (matches.count - 1) / 2) - atMost.begin());
}

// Marks the square around a feature in the coverage bits, and returns how many of its pixels were not marked yet.
int32_t cover(const qmProbe_t& probe, const qmFeature_t& feature) {
  // The square is clipped to the image: at x = 2 it starts at 0 and is 7 pixels wide.
  const int32_t left = std::max(feature.x - kCoverageReach, 0);
  const int32_t width = std::min(feature.x + kCoverageReach, probe.set->cols) - left;
  const int32_t bottom = std::min(feature.y + kCoverageReach, probe.set->rows);
  const uint32_t mask = (1U << width) - 1;
  // The row begins inside a byte. At x = 20, left is 15, so byte 1 is loaded and the shift is 7;
  // the widest row ends at bit 17 and fits the 32 bits loaded.
  const int32_t shift = left % 8;

  int32_t fresh = 0;
  for (int32_t y = std::max(feature.y - kCoverageReach, 0); y < bottom; ++y) {
    uint8_t* bytes = probe.coverage + y * kCoverageStride + left / 8;
    const auto bits = load<uint32_t>(bytes);
    // Counts the zero bits under the mask, before the store sets them.
    fresh += kSetBits[~(bits >> shift) & mask];
    store(bytes, bits | mask << shift);
  }
  return fresh;
}

// How many pixels lie under a correspondence of each distance. The last one to cover a pixel counts, so going
// backwards a bit per pixel is all there is to remember.
DistanceHistogram coveredPixels(const qmCorrespondences_t& matches, const qmProbe_t& probe) {
  // The bits are left over from the previous use and would hide pixels.
  std::fill_n(probe.coverage, probe.set->rows * kCoverageStride, 0);
  DistanceHistogram pixels{};
  for (int32_t i = matches.count - 1; i >= 0; --i) {
    const qmCorrespondence_t& match = matches.items[i];
    // Each covered pixel goes into exactly one bin, so the bins add up to the area of all squares
    // together.
    pixels[match.distance] += cover(probe, probe.set->list[match.probeIndex]);
  }
  return pixels;
}

// A distance that no pixel stays within at first counts as covering everything, and is zeroed only when the next
// distance covers less. The score network was trained on exactly this.
std::array<int32_t, 5> qmCoverageLevels(const qmCorrespondences_t& matches, const qmProbe_t& probe) {
  DistanceHistogram atMost = coveredPixels(matches, probe);
  std::partial_sum(atMost.begin(), atMost.end(), atMost.begin());
  const int32_t area = probe.set->rows * probe.set->cols;
  // Stays at least 2 below the image's area, so a share never quite reaches the whole.
  const int32_t all = std::min(atMost[kMaxDistance - 1], area - 1) - 1;

  std::array<int32_t, 5> levels{};
  for (size_t level = 0; level < levels.size(); ++level) {
    // The five distances are 8, 16, 24, 32 and 40.
    const int32_t count = atMost[(level + 1) * kShareStep];
    levels[level] = count > 0 && count < all ? count : all;
  }
  // Runs upwards, so each level is compared with the next before that one can be zeroed. Counts of
  // 0, 0, 50, 120 and 200 with `all` at 199 become 199, 199, 50, 120, 199 and then 199, 0, 50,
  // 120, 199; in an area of 1000 pixels the shares are 19, 0, 5, 12 and 19.
  for (size_t level = 0; level + 1 < levels.size(); ++level) {
    if (levels[level] > levels[level + 1]) levels[level] = 0;
  }
  for (int32_t& level : levels) level = 100 * level / area;
  return levels;
}

void exportPositions(qmPairExport_t& out, const qmFeatureList_t& list) {
  // Clears the entries past the list as well, so no mark of an earlier export survives.
  out = {};
  out.count = list.count;
  for (int32_t i = 0; i < list.count; ++i) out.entries[i] = {0, 0, list[i].x, list[i].y};
}

}  // namespace

void findCorrespondences(qmCorrespondences_t& matches, const qmFeatureSet_t& view, const qmProbe_t& probe,
                         const qmTransform_t& alignment) {
  const qmFeatureSet_t& set = *probe.set;
  // The alignment's rotation in orientation steps, added to each view feature's orientation before
  // it is compared.
  const int32_t turn = qmAtan2(alignment.cos, alignment.sin) * kOrientationsPerTurn / kTwoPi;
  int32_t count = 0;
  int32_t unmatched = 0;
  for (int32_t index = 0; index < view.list.count; ++index) {
    const qmFeature_t& feature = view.list[index];
    const qmPoint_t at = qmApplyTransform(&alignment, {feature.x, feature.y});
    // A feature that lands outside the probe counts neither as matched nor as unmatched.
    if (at.x < 0 || at.x >= set.cols || at.y < 0 || at.y >= set.rows) continue;

    // One probe feature may be the partner of several view features; nothing here makes the pairs
    // unique.
    const uint8_t partner = probe.indexMap[at.y * set.cols + at.x];
    if (partner == kNoFeature) {
      ++unmatched;
      continue;
    }
    // Indices are stored in a byte, which limits a list to 256 features.
    matches.items[count++] = {static_cast<uint8_t>(descriptorDistance(feature, set.list[partner])),
                              qmAngleDiff(feature.orientation, set.list[partner].orientation, turn),
                              static_cast<uint8_t>(index), partner};
  }
  matches.count = count;
  matches.unmatchedCount = unmatched;
}

qmAgreement_t agreementOf(const qmCorrespondences_t& matches) {
  // Without pairs there is nothing to divide by, and the means keep their initial values.
  qmAgreement_t agreement{.count = matches.count};
  if (matches.count > 0) {
    qmDistanceStats(matches, agreement);
    qmAngleStats(matches, agreement);
  }
  return agreement;
}

void qmExportPairs(const qmCorrespondences_t& matches, const qmFeatureSet_t& view, const qmFeatureSet_t& probe,
                   qmPairExports_t exports) {
  // A null `view` turns off both exports; otherwise both must be set.
  if (exports.view == nullptr || matches.count == 0) return;
  exportPositions(*exports.view, view.list);
  exportPositions(*exports.probe, probe.list);
  for (const qmCorrespondence_t& match : matches) {
    exports.view->entries[match.viewIndex].mark = kPaired;
    exports.view->entries[match.viewIndex].partner = match.probeIndex;
    exports.probe->entries[match.probeIndex].mark = kPaired;
    // If several view features share this partner, the last one stays.
    exports.probe->entries[match.probeIndex].partner = match.viewIndex;
  }
}

}  // namespace qm

void qmViewStats(qmViewMatch_t* record, const qmFeatureSet_t* view, const qmProbe_t* probe,
                 const qmTransform_t* alignment, qmCorrespondences_t* matches, qmPairExports_t exports) {
  qm::findCorrespondences(*matches, *view, *probe, *alignment);
  // The record and the exports are left untouched, so the caller has to set them up beforehand.
  if (matches->count == 0) return;
  record->direct = qm::agreementOf(*matches);
  record->medianDistance = qm::medianDistance(*matches);
  record->unmatchedCount = matches->unmatchedCount;
  record->coveredShare = qm::qmCoverageLevels(*matches, *probe);
  qm::qmExportPairs(*matches, *view, *probe->set, exports);
}
