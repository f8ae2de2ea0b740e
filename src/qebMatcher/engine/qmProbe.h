#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmFeatureSet.h"

namespace qm {

inline constexpr uint8_t kNoFeature = 255;

// Eight 16-bit lanes: one NEON or SSE2 register.
inline constexpr int32_t kLaneCount = 8;
using Lanes = int16_t[kLaneCount];

// Eight probe descriptors side by side, so that a view's descriptor is compared with all of them at once.
struct DescriptorBlock {
  Lanes halfWords[kDescriptorBytes / 2];
  Lanes indexes;  // of the features; kEmptyLane where the block is not full
};
inline constexpr int16_t kEmptyLane = 0x7FFF;

// The probe's features of one polarity.
struct PolarityGroup {
  DescriptorBlock* blocks;
  int32_t blockCount;
};

}  // namespace qm

// The probe in the forms that the comparison with each view needs, worked out once.
struct qmProbe_t {
  qmFeatureSet_t* set;
  qm::PolarityGroup flagged;
  qm::PolarityGroup unflagged;
  uint8_t* indexMap;  // per pixel, the feature that lies there or kNoFeature
  uint8_t* coverage;  // scratch: a bit per pixel
};

namespace qm {

// Wide enough to read a word at any pixel of a row.
inline constexpr int32_t kCoverageStride = kMaxSide / 8 + 1 + sizeof(uint32_t);

int32_t probeScratchSize(int32_t rows, int32_t cols);

// False when the arena is too small.
bool prepareProbe(qmProbe_t& probe, qmFeatureSet_t& set, qmArena_t& arena);

}  // namespace qm
