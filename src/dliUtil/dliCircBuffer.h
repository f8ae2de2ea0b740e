// Rings of equal-sized entries over memory that the caller owns. Entries are addressed by age: 0 is the newest.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

enum qebCircBufferFlag_t : uint32_t {
  QEB_CIRC_BUFFER_REVERSE = 0x1,        // the ring fills its storage from the end
  QEB_CIRC_BUFFER_PREPEND = 0x2000000,  // on a compound buffer's newer ring: adds go before the oldest entry
};

constexpr uint32_t QEB_COMPOUND_NEWER_FIRST = 0x1;

struct qebCircBuffer_t {
  uint32_t capacity;
  uint32_t count;
  uint32_t head;  // the slot of the next entry
  uint32_t last;  // the slot of the newest
  uint32_t entrySize;
  uint32_t copySize;  // bytes that an add copies
  uint32_t usedBytes;
  uint32_t flags;  // qebCircBufferFlag_t bits
  uint8_t* base;
  uint32_t prepended;  // entries at the far end of the storage
};

// Two rings as one history: entries fill the older ring, then the newer, and from then on move up through both.
struct qebCompoundCircBuffer_t {
  uint32_t capacity;
  uint32_t count;
  uint32_t head;
  uint32_t last;
  uint32_t entrySize;
  qebCircBuffer_t* older;
  qebCircBuffer_t* newer;
  uint32_t prependStart;  // 0, or one more than the age of the first prepended entry
};

// Storage that holds no entry, or a copy larger than an entry, is a bad parameter and leaves the record as it was.
JOX_API qebResult_t qebInitCircBuffer(uint32_t totalBytes, uint32_t entrySize, uint32_t copySize, uint8_t* base,
                                      qebCircBuffer_t* pBuffer, uint32_t flags);
JOX_API void qebResetCircBuffer(qebCircBuffer_t* pBuffer);

// Takes the next slot, over the oldest entry of a full ring, copies `data` (unless null) into it and returns it.
JOX_API uint8_t* qebAddToCircBuffer(const uint8_t* data, qebCircBuffer_t* pBuffer);
// Likewise for the next position from the far end. The caller sees to it that this position is free.
JOX_API uint8_t* qebPrependDataToCircBuffer(const uint8_t* data, qebCircBuffer_t* pBuffer);

// Null when there is no such entry.
JOX_API uint8_t* qebGetEntryFromCircBuffer(uint32_t index, const qebCircBuffer_t* pBuffer);
JOX_API uint8_t* qebGetPrependedEntryFromCircBuffer(uint32_t index, const qebCircBuffer_t* pBuffer);

// Drop the newest entry, or the n oldest.
JOX_API void qebRemoveLastFromCircBuffer(qebCircBuffer_t* pBuffer);
JOX_API void qebRemoveFirstNFromCircBuffer(qebCircBuffer_t* pBuffer, uint32_t n);

// `ringA` is the older ring, or the newer with QEB_COMPOUND_NEWER_FIRST. Both are emptied.
JOX_API qebResult_t qebInitCompoundCircBuffer(qebCircBuffer_t* ringA, qebCircBuffer_t* ringB,
                                              qebCompoundCircBuffer_t* pCompound, uint32_t flags);
JOX_API void qebResetCompoundCircBuffer(qebCompoundCircBuffer_t* pCompound);

// Returns the entry written, or null when a prepend found no room.
JOX_API uint8_t* qebAddToCompoundCircBuffer(const uint8_t* data, qebCompoundCircBuffer_t* pCompound);
JOX_API uint8_t* qebGetEntryFromCompoundCircBuffer(uint32_t index, const qebCompoundCircBuffer_t* pCompound);
JOX_API void qebRemoveLastFromCompoundCircBuffer(qebCompoundCircBuffer_t* pCompound);
JOX_API void qebRemoveFirstNFromCompoundCircBuffer(qebCompoundCircBuffer_t* pCompound, uint32_t n);
