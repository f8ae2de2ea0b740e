#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmFeatureSet.h"
#include "qebMatcher/engine/qmTile.h"

// Fills a set from qmFeatureSetCreate with the image's features and quality. QM_NO_MEMORY when the arena is too small.
QM_API uint32_t qmExtractFeatures(qmFeatureSet_t* set, const uint8_t* image, int32_t rows, int32_t cols,
                                  qmArena_t arena);

// Finds keypoints tile by tile, keeps the kMaxFeatures strongest and describes them.
QM_API bool qmExtractTiles(const qm::Image* image, qmFeatureSet_t* set, qmArena_t arena);

// The features with a distinct orientation, in percent of a full set.
QM_API int32_t qmFeatureQuality(const qmFeatureList_t* list);

// The percentage of the cells of a coarse grid that hold a feature; -1 when the arena is too small.
QM_API int32_t qmFeatureGridCoverage(const qmFeatureList_t* list, int32_t rows, int32_t cols, qmArena_t arena);
