#pragma once

#include <array>
#include <cstdint>

#include "qebMatcher/engine/qmArena.h"
#include "qebMatcher/engine/qmChunk.h"
#include "qebMatcher/engine/qmMath.h"

namespace qm {

inline constexpr int32_t kDescriptorBytes = 16;
inline constexpr int32_t kMaxCandidates = 500;  // keypoints collected before the strongest are chosen
inline constexpr int32_t kMaxDistance = 64;

using Descriptor = std::array<uint8_t, kDescriptorBytes>;

}  // namespace qm

// A keypoint. A stored one keeps only its descriptor, its position and its orientation to within 32 degrees.
struct qmFeature_t {
  qm::Descriptor* descriptor;
  uint8_t flag;         // polarity: 0 for a blob that curves down along both axes, else 1
  uint8_t tile;         // where extraction found it
  uint8_t strength;     // how distinct the orientation is
  int32_t orientation;  // 16.16 radians until it is described, then units of 2 degrees
  int32_t response;
  int32_t x;  // 16.16 within its padded tile until it is described, then pixels of the image
  int32_t y;
};

struct qmFeatureList_t {
  qmFeature_t* records;
  int32_t count;
  int32_t flagged;  // the features of polarity 1, which come first

  [[nodiscard]] qmFeature_t* begin() const { return records; }
  [[nodiscard]] qmFeature_t* end() const { return records + count; }
  qmFeature_t& operator[](int32_t index) const { return records[index]; }
};

// What the engine knows of one image.
struct qmFeatureSet_t {
  int32_t rows;
  int32_t cols;
  uint8_t quality;
  qmFeatureList_t list;
  qm::Descriptor* descriptors;  // kMaxFeatures slots
};

// A set with room for kMaxCandidates records, from the context's callbacks. Null without memory.
QM_API qmFeatureSet_t* qmFeatureSetCreate(const qmContext_t* context);
QM_API void qmFeatureSetDestroy(const qmContext_t* context, qmFeatureSet_t* set);
QM_API void qmFeatureSetReset(const qmContext_t* context, qmFeatureSet_t* set);

// An empty set with room for kMaxFeatures records, to read a stored one into. Null when the arena is too small.
QM_API qmFeatureSet_t* qmArenaFeatureSet(qmArena_t* arena);

// The stored form: 8 reserved bytes, the count, {descriptor, x, y} per feature, the flagged count, the quality and,
// unless the set is empty, an orientation index per polarity. Writing sorts each polarity by orientation, in place.
QM_API void qmSerializeFeatureSet(qmFeatureSet_t* set, qmChunkCursor_t* chunk);
QM_API void qmDeserializeFeatureSet(qmChunkCursor_t* chunk, qmFeatureSet_t* set);
QM_API uint8_t qmReadFeatureSetQuality(qmChunkCursor_t* chunk);

namespace qm {

inline constexpr int32_t kArenaFeatureSetSize =
    footprint<qmFeatureSet_t>() + footprint<qmFeature_t>(kMaxFeatures) + footprint<Descriptor>(kMaxFeatures);

// Whether the chunk holds a stored set and nothing but its padding. Reads no byte beyond the chunk's length.
bool isValidFeatureSet(const qmChunkCursor_t& chunk);

// The same for a buffer of kFeatureBufferSize bytes.
inline bool isValidFeatureBuffer(uint8_t* buffer) {
  return buffer != nullptr && isValidFeatureSet(qmChunkCursorInit(buffer));
}

// Gives record i descriptor slot i; sorting the records scatters them.
void linkDescriptors(qmFeatureSet_t& set);

// 0 to kMaxDistance.
inline int32_t descriptorDistance(const qmFeature_t& a, const qmFeature_t& b) {
  return qmHammingWords(a.descriptor->data(), b.descriptor->data(), 0, kDescriptorBytes);
}

}  // namespace qm
