#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmTemplate.h"
#include "qebMatcher/engine/qmViewGraph.h"

// The routines in this folder are exported for engineering tools. Extraction, enrollment and matching use none of them.

// The percentage of the image that lies in a square around some feature; -1 when the arena is too small.
QM_API int32_t qmFeatureCoverage(const qmFeatureList_t* list, int32_t rows, int32_t cols, qmArena_t arena);

// The mean of 32 * sqrt(grey) over the local maxima under the mask, away from the edge; -1 when there is none.
QM_API int32_t qmDetectLocalMaxima(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols);

// The angle of (x, y) in 256ths of a turn. Within its octant the first rounds, and the second rounds down.
QM_API uint8_t qmAtan2Byte(int32_t x, int32_t y);
QM_API uint8_t qmAtan2ByteRatio(int32_t x, int32_t y);

// The bits that differ, not halved: between two runs of `end` bytes of one buffer, and between two arrays of words.
QM_API int32_t qmHammingBytes(int32_t offsetA, int32_t offsetB, const uint8_t* base, int32_t end);
QM_API int32_t qmHammingPopcount(const uint32_t* a, const uint32_t* b, int32_t words);

QM_API bool qmIsGoodLink(const qmViewLink_t* link);

// A match by fixed limits instead of a score. The limits are laxer when a is below b.
QM_API bool qmIsAcceptedMatch(int32_t count, int32_t distance, int32_t a, int32_t b);

// Loads the view and counts its features: 0 when it is missing, and qm::kMissing for the reference view.
QM_API int32_t qmViewFeatureCount(int32_t view, int32_t reference, qmFeatureSet_t* set, qmContainer_t tpl);

// Whether the view has at least this many correspondences, at a mean distance below the limit.
QM_API bool qmRecordMatches(int32_t countLimit, int32_t distanceLimit, int32_t view, const qmViewMatch_t* records);

// False when `value` is below the limit, true when `count` is small, and otherwise whether the view is turned by more
// than 20 degrees from upright and from upside down.
QM_API bool qmRotationInRange(int32_t limit, int32_t view, const qmViewMatch_t* records, int32_t value, int32_t count);

QM_API int32_t qmFeatureSetPayloadSize(const qmFeatureSet_t* set);
