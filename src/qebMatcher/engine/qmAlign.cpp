#include "qebMatcher/engine/qmAlign.h"

#include <algorithm>
#include <bit>

#include "qebMatcher/engine/qmSort.h"

using namespace qm;

namespace {

constexpr int32_t kPairDistanceLimit = 48;
constexpr int32_t kAmbiguousRatio = 116;  // percent; a runner-up this close makes the nearest doubtful...
constexpr int32_t kSameSpot = 36;         // ...unless it lies within this squared distance of it
constexpr int32_t kInlierRadiusSquared = 8;
constexpr int32_t kMaxTurnDisagreement = 16;  // units of 2 degrees
constexpr int32_t kMinConsensus = 3;

using Bits = uint16_t __attribute__((vector_size(sizeof(Lanes))));
using Keys = int16_t __attribute__((vector_size(sizeof(Lanes))));
using Query = Bits[kDescriptorBytes / 2];

// The set bits of each nibble.
Bits nibbleCounts(Bits bits) {
  bits -= (bits >> 1) & 0x5555;
  return (bits & 0x3333) + ((bits >> 2) & 0x3333);
}

Bits byteCounts(Bits nibbles) { return (nibbles & 0x0F0F) + ((nibbles >> 4) & 0x0F0F); }

// Per lane, distance << 8 | index: the smallest key is the nearest feature, and the first of equally near ones.
Keys keysOf(const Query& query, const DescriptorBlock& block) {
  const auto differing = [&](int32_t part) {
    return nibbleCounts(query[part] ^ std::bit_cast<Bits>(block.halfWords[part]));
  };
  // A nibble can hold the sum of three counts.
  const Bits bytes = byteCounts(differing(0) + differing(1) + differing(2)) +
                     byteCounts(differing(3) + differing(4) + differing(5)) + byteCounts(differing(6) + differing(7));
  const Bits halvedTotal = ((bytes + (bytes << 8)) >> 1) & 0x7F00;
  return std::bit_cast<Keys>(halvedTotal) | std::bit_cast<Keys>(block.indexes);
}

// The two smallest keys so far; `Key` is a single key or a register of them.
template <typename Key>
struct TwoNearest {
  Key best;
  Key second;

  void offer(Key key) {
    const Key loser = key < best ? best : key;
    best = key < best ? key : best;
    second = loser < second ? loser : second;
  }
};

TwoNearest<int32_t> findTwoNearest(const Descriptor& descriptor, const PolarityGroup& group) {
  Query query;
  for (size_t part = 0; part < std::size(query); ++part) query[part] = Bits{} + load<uint16_t>(&descriptor[2 * part]);

  TwoNearest<Keys> lanes{Keys{} + kEmptyLane, Keys{} + kEmptyLane};
  for (int32_t block = 0; block < group.blockCount; ++block) lanes.offer(keysOf(query, group.blocks[block]));

  TwoNearest<int32_t> nearest{kEmptyLane, kEmptyLane};
  for (int32_t lane = 0; lane < kLaneCount; ++lane) {
    nearest.offer(lanes.best[lane]);
    nearest.second = std::min<int32_t>(nearest.second, lanes.second[lane]);
  }
  return nearest;
}

qmPoint_t positionOf(const qmFeature_t& feature) { return {feature.x, feature.y}; }

// Never answers 0, which matters to the order of ties.
int32_t qmSortMatchesByDistance(const qmCandidatePair_t& a, const qmCandidatePair_t& b) {
  return a.distance < b.distance ? -1 : 1;
}

bool agrees(const qmTransform_t& transform, const qmCandidatePair_t& pair, int32_t threshold) {
  return squaredDistance(qmApplyTransform(&transform, pair.view), pair.probe) <= threshold;
}

// The motion, of those given by two pairs that turn alike, that the most pairs agree with. The first best wins.
bool findConsensus(qmTransform_t& best, const qmCandidatePair_t* pairs, int32_t count, int32_t threshold) {
  int32_t turns[kMaxAlignedPairs];
  for (int32_t i = 0; i < count; ++i) turns[i] = qmOrientDelta(pairs[i].viewOrientation, pairs[i].probeOrientation);

  ptrdiff_t mostVotes = 0;
  for (int32_t i = 0; i < count && mostVotes < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      qmTransform_t motion;
      if (std::abs(turns[i] - turns[j]) > kMaxTurnDisagreement ||
          !qmRigidFromPairs(&motion, pairs[i].view, pairs[j].view, pairs[i].probe, pairs[j].probe)) {
        continue;
      }
      const ptrdiff_t votes =
          std::count_if(pairs, pairs + count, [&](const auto& pair) { return agrees(motion, pair, threshold); });
      if (votes > mostVotes) {
        mostVotes = votes;
        best = motion;
      }
    }
  }
  return mostVotes >= kMinConsensus;
}

}  // namespace

void qmNearestNeighbours(qmCandidatePairs_t* pairs, const qmFeatureList_t* view, int32_t first, int32_t end,
                         const qmFeatureList_t* probe, const PolarityGroup* group) {
  for (int32_t index = first; index < end && pairs->count < kMaxPairs; ++index) {
    const qmFeature_t& feature = (*view)[index];
    const TwoNearest<int32_t> nearest = findTwoNearest(*feature.descriptor, *group);
    const int32_t distance = nearest.best >> 8;
    if (distance >= kPairDistanceLimit) continue;

    // An empty lane counts as very far away, so a lone candidate is never ambiguous.
    const qmFeature_t& partner = (*probe)[nearest.best & 0xFF];
    const bool ambiguous = (nearest.second >> 8) * 100 < (kAmbiguousRatio + 1) * (distance + 1);
    if (ambiguous && squaredDistance(positionOf(partner), positionOf((*probe)[nearest.second & 0xFF])) >= kSameSpot) {
      continue;
    }
    pairs->items[pairs->count++] = {positionOf(feature), positionOf(partner), feature.orientation, partner.orientation,
                                    distance};
  }
}

void qmCandidateMatches(qmCandidatePairs_t* pairs, const qmFeatureSet_t* view, const qmProbe_t* probe) {
  const qmFeatureList_t& list = view->list;
  pairs->count = 0;
  qmNearestNeighbours(pairs, &list, 0, list.flagged, &probe->set->list, &probe->flagged);
  qmNearestNeighbours(pairs, &list, list.flagged, list.count, &probe->set->list, &probe->unflagged);
}

int32_t qmRansacRigid(qmTransform_t* out, const qmCandidatePair_t* pairs, int32_t count, int32_t threshold,
                      uint8_t* inliers) {
  count = std::min(count, kMaxAlignedPairs);
  qmTransform_t rough = qmIdentity;
  if (!findConsensus(rough, pairs, count, threshold)) return 0;

  qmPoint_t view[kMaxAlignedPairs];
  qmPoint_t probe[kMaxAlignedPairs];
  int32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!agrees(rough, pairs[i], threshold)) continue;
    view[found] = pairs[i].view;
    probe[found] = pairs[i].probe;
    inliers[found++] = static_cast<uint8_t>(i);
  }
  return qmRigidFit(out, view, probe, found) ? found : 0;
}

bool qmMatchView(const qmProbe_t* probe, const qmFeatureSet_t* view, qmViewMatch_t* record,
                 qmCorrespondences_t* matches, qmPairExports_t exports) {
  qmCandidatePairs_t pairs;
  qmCandidateMatches(&pairs, view, probe);
  sort(pairs.items, pairs.count, qmSortMatchesByDistance);
  record->pairCount = std::min(pairs.count, kMaxAlignedPairs);
  if (record->pairCount < kMinInliers) return false;

  qmTransform_t alignment = qmIdentity;
  uint8_t inliers[kMaxAlignedPairs];
  record->inlierCount = qmRansacRigid(&alignment, pairs.items, record->pairCount, kInlierRadiusSquared, inliers);
  if (record->inlierCount < kMinInliers) return false;

  int32_t total = 0;
  for (int32_t i = 0; i < record->inlierCount; ++i) total += pairs.items[inliers[i]].distance;
  record->inlierDistance = total / record->inlierCount;
  record->alignment = alignment;
  qmViewStats(record, view, probe, &alignment, matches, exports);
  return true;
}
