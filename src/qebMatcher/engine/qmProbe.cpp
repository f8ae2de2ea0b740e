#include "qebMatcher/engine/qmProbe.h"

#include <algorithm>

namespace qm {
namespace {

constexpr int32_t kFeatureReach = 2;  // a feature takes up 4 x 4 pixels of the index map

constexpr int32_t blocksFor(int32_t features) { return (features + kLaneCount - 1) / kLaneCount; }

PolarityGroup interleave(const qmFeatureList_t& list, int32_t first, int32_t end, DescriptorBlock* blocks) {
  const int32_t blockCount = blocksFor(end - first);
  DescriptorBlock empty{};
  std::ranges::fill(empty.indexes, kEmptyLane);
  std::fill_n(blocks, blockCount, empty);
  for (int32_t index = first; index < end; ++index) {
    DescriptorBlock& block = blocks[(index - first) / kLaneCount];
    const int32_t lane = (index - first) % kLaneCount;
    const uint8_t* bytes = list[index].descriptor->data();
    for (Lanes& halfWord : block.halfWords) {
      halfWord[lane] = load<int16_t>(bytes);
      bytes += sizeof(int16_t);
    }
    block.indexes[lane] = static_cast<int16_t>(index);
  }
  return {blocks, blockCount};
}

// Where squares overlap, the later feature wins.
void qmFeatureIndexMap(const qmFeatureSet_t& set, uint8_t* map) {
  std::fill_n(map, set.rows * set.cols, kNoFeature);
  for (int32_t index = 0; index < set.list.count; ++index) {
    const qmFeature_t& feature = set.list[index];
    const int32_t left = std::max(feature.x - kFeatureReach, 0);
    const int32_t right = std::min(feature.x + kFeatureReach, set.cols);
    const int32_t bottom = std::min(feature.y + kFeatureReach, set.rows);
    for (int32_t y = std::max(feature.y - kFeatureReach, 0); y < bottom; ++y) {
      for (int32_t x = left; x < right; ++x) map[y * set.cols + x] = static_cast<uint8_t>(index);
    }
  }
}

// Each polarity may end in a block that is not full.
constexpr int32_t kMaxBlocks = blocksFor(kMaxFeatures) + 1;

}  // namespace

int32_t probeScratchSize(int32_t rows, int32_t cols) {
  return footprint<DescriptorBlock>(kMaxBlocks) + footprint<uint8_t>(rows * cols) +
         footprint<uint8_t>(rows * kCoverageStride);
}

bool prepareProbe(qmProbe_t& probe, qmFeatureSet_t& set, qmArena_t& arena) {
  auto* blocks = take<DescriptorBlock>(arena, kMaxBlocks);
  probe.indexMap = take<uint8_t>(arena, set.rows * set.cols);
  probe.coverage = take<uint8_t>(arena, set.rows * kCoverageStride);
  if (exhausted(arena)) return false;

  probe.set = &set;
  probe.flagged = interleave(set.list, 0, set.list.flagged, blocks);
  probe.unflagged = interleave(set.list, set.list.flagged, set.list.count, blocks + probe.flagged.blockCount);
  qmFeatureIndexMap(set, probe.indexMap);
  return true;
}

}  // namespace qm
