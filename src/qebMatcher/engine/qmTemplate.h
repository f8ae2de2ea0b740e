#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmChunk.h"
#include "qebMatcher/engine/qmFeatureSet.h"

// The chunks of a template.
namespace qm {

inline constexpr uint16_t kTagViewGraph = 2;
inline constexpr uint16_t kTagViewCount = 3;
inline constexpr uint16_t kTagFirstView = 4;  // also the tag of a feature buffer
inline constexpr uint16_t kTagUpdateCount = 104;
inline constexpr uint16_t kTagImageSize = 105;
inline constexpr uint16_t kTagRedundantCount = 106;
inline constexpr uint16_t kTagCapacity = 107;

constexpr uint16_t viewTag(int32_t view) { return static_cast<uint16_t>(kTagFirstView + view); }

// The buffer that a template of this capacity needs.
constexpr int32_t templateSize(int32_t capacity) {
  return ((capacity + 3) & ~3) + 200 + capacity * (capacity / 2 * 20 + 4544);
}

constexpr bool isValidImageSize(int32_t rows, int32_t cols) {
  return rows > 0 && rows <= kMaxSide && cols > 0 && cols <= kMaxSide && rows * cols >= kMinPixels;
}

// Whether a template is one that this engine could have written, with a capacity of at most `maxCapacity`. Reads at
// most templateSize(maxCapacity) bytes. A valid template stays within the size for its own capacity however it is
// updated, because it has no chunk but those above, each once and of its proper length.
bool isValidTemplate(uint8_t* tpl, int32_t maxCapacity);

}  // namespace qm

QM_API void qmSetViewCount(qmContainer_t tpl, int32_t count);
QM_API int32_t qmGetViewCount(qmContainer_t tpl);

// Updates made by matching since the last enrolled view.
QM_API void qmSetUpdateCount(qmContainer_t tpl, int32_t count);
QM_API int32_t qmGetUpdateCount(qmContainer_t tpl);

// Images that enrollment found redundant.
QM_API void qmSetRedundantCount(qmContainer_t tpl, int32_t count);
QM_API int32_t qmGetRedundantCount(qmContainer_t tpl);

QM_API void qmSetCapacity(qmContainer_t tpl, int32_t capacity);
QM_API int32_t qmGetCapacity(qmContainer_t tpl);

// The size of the enrolled images. The getter writes nothing when the template has none.
QM_API void qmSetImageSize(qmContainer_t tpl, int32_t cols, int32_t rows);
QM_API void qmGetImageSize(qmContainer_t tpl, int32_t* cols, int32_t* rows);

// Retags and pads a feature buffer and stores it as the view of this number, counted from 1.
QM_API void qmStoreViewFeatures(qmContainer_t tpl, uint8_t* features, int32_t number);

// Reads the view of this index, counted from 0; false when there is none.
QM_API bool qmLoadView(qmContainer_t tpl, int32_t view, qmFeatureSet_t* set);
