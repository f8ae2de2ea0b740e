#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "qebMatcher/engine/qm.h"

// The container behind a template: a 12-byte header {reserved, used length, version}, then chunks {u16 tag, u16 length,
// data} whose lengths are multiples of 4, then an end chunk that the used length does not count. All little-endian.
//
// Walks stop at the used length. Nothing here knows the size of the buffer: bytes from outside must have passed
// qm::isValidTemplate or qm::isValidFeatureBuffer first.

struct qmContainer_t {
  uint8_t* base;
  uint8_t* firstChunk;
};

struct qmChunkCursor_t {
  uint8_t* header;
  uint8_t* data;
  uint32_t position;  // of the readers; the writers append at the chunk's length
};

namespace qm {

static_assert(std::endian::native == std::endian::little);

inline constexpr uint32_t kContainerHeaderSize = 12;
inline constexpr uint32_t kChunkHeaderSize = 4;
inline constexpr uint16_t kTagEnd = 1;

template <typename T>
T load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <typename T>
void store(uint8_t* bytes, T value) {
  std::memcpy(bytes, &value, sizeof value);
}

constexpr uint32_t padded(uint32_t length) { return (length + 3) & ~3U; }

inline uint32_t usedLength(qmContainer_t container) { return load<uint32_t>(container.base + 4); }
inline uint16_t tagOf(const qmChunkCursor_t& chunk) { return load<uint16_t>(chunk.header); }
inline uint32_t lengthOf(const qmChunkCursor_t& chunk) { return load<uint16_t>(chunk.header + 2); }
inline void setTag(const qmChunkCursor_t& chunk, uint16_t tag) { store(chunk.header, tag); }
inline void setLength(const qmChunkCursor_t& chunk, uint32_t length) {
  store(chunk.header + 2, static_cast<uint16_t>(length));
}

}  // namespace qm

// A cursor over `buffer` (null for null), which is emptied first on request.
QM_API qmContainer_t qmContainerOpen(uint8_t* buffer, bool reset);
QM_API void qmContainerReset(qmContainer_t container);
QM_API void qmContainerWriteEnd(qmContainer_t container);
QM_API void qmContainerSetVersion(qmContainer_t container, uint8_t major, uint8_t minor, uint8_t patch);

QM_API qmChunkCursor_t qmChunkCursorInit(uint8_t* header);
QM_API qmChunkCursor_t qmChunkNext(qmChunkCursor_t chunk);
QM_API qmChunkCursor_t qmChunkSeekEnd(qmContainer_t container);

// Finds the first chunk with this tag; `found` is null when there is none.
QM_API bool qmChunkFind(qmContainer_t container, uint16_t tag, qmChunkCursor_t* found);

// Starts an empty chunk in a buffer of its own.
QM_API qmChunkCursor_t qmChunkBegin(uint8_t* buffer, uint16_t tag);

// Makes room for `size` bytes under this tag, and returns the chunk with length 0. The container cannot be walked
// until the caller has brought the length up to the padded size.
QM_API qmChunkCursor_t qmChunkReserve(qmContainer_t container, uint16_t tag, uint32_t size);

// Pads `source` and copies it over the chunk of the same tag, or appends it.
QM_API void qmChunkStore(qmChunkCursor_t source, qmContainer_t container);

// Moves everything behind `chunk`, the end chunk included. The used length is the caller's to adjust.
QM_API void qmChunkShiftTail(qmContainer_t container, qmChunkCursor_t chunk, int32_t distance);

// Fills the chunk with zeros up to a multiple of 4.
QM_API void qmChunkPad(qmChunkCursor_t chunk);
QM_API uint32_t qmChunkTotalSize(qmChunkCursor_t chunk);

// Chunks of a single word. A missing one reads as 0.
QM_API void qmChunkPutWordValue(qmContainer_t container, uint16_t tag, uint32_t value);
QM_API uint32_t qmChunkGetWordValue(qmContainer_t container, uint16_t tag);

QM_INLINE_API void qmPutBytes(qmChunkCursor_t* chunk, const void* bytes, uint32_t count) {
  const uint32_t length = qm::lengthOf(*chunk);
  std::memcpy(chunk->data + length, bytes, count);
  qm::setLength(*chunk, length + count);
}
QM_INLINE_API void qmPutWord(qmChunkCursor_t* chunk, uint32_t value) { qmPutBytes(chunk, &value, sizeof value); }
QM_INLINE_API void qmPutHalf(qmChunkCursor_t* chunk, uint16_t value) { qmPutBytes(chunk, &value, sizeof value); }
QM_INLINE_API void qmPutByte(qmChunkCursor_t* chunk, uint8_t value) { qmPutBytes(chunk, &value, sizeof value); }

QM_INLINE_API void qmGetBytes(qmChunkCursor_t* chunk, void* bytes, uint32_t count) {
  std::memcpy(bytes, chunk->data + chunk->position, count);
  chunk->position += count;
}
QM_INLINE_API uint32_t qmGetWord(qmChunkCursor_t* chunk) {
  uint32_t value = 0;
  qmGetBytes(chunk, &value, sizeof value);
  return value;
}
QM_INLINE_API uint8_t qmGetByte(qmChunkCursor_t* chunk) { return chunk->data[chunk->position++]; }
