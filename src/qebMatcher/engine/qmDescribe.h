#pragma once

#include <array>
#include <cstdint>

#include "qebMatcher/engine/qmFeatureSet.h"
#include "qebMatcher/engine/qmTile.h"

// A descriptor compares sums of gradients in the cells of three grids (2 x 2, 3 x 3 and 4 x 4) laid over the keypoint
// and turned with it. Each cell has two values: the gradient along the keypoint's orientation, and across it.
struct qmSamplingPattern_t {
  struct Cell {
    int32_t level;
    int32_t x;  // of its corner, from the keypoint
    int32_t y;

    bool operator==(const Cell&) const = default;
  };

  // Each is 2 * cell + channel.
  struct Comparison {
    uint8_t a;
    uint8_t b;
  };

  std::array<Cell, 29> cells;
  uint32_t cellCount;
  std::array<Comparison, size_t{qm::kDescriptorBytes} * 8> comparisons;
};

// The pattern is fixed: stored descriptors depend on it.
QM_API void qmBuildSamplingPattern(qmSamplingPattern_t* pattern);

// Sets the feature's orientation (16.16 radians) and strength from the gradients within 6 pixels.
QM_API void qmAssignOrientation(qmFeature_t* feature, const qmLevel_t* level);

QM_API void qmComputeDescriptor(const qmFeature_t* feature, const qmLevel_t* level);

// Does both for the features from `first` to `end`, and leaves their orientations in units of 2 degrees.
QM_API void qmDescribeKeypoints(const qmFeatureList_t* list, const qmLevel_t* level, int32_t first, int32_t end);
