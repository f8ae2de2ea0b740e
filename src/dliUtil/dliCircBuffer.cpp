#include "dliUtil/dliCircBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Rings and compound buffers keep count, head and last alike.
void advance(auto& buffer) {
  buffer.last = buffer.head;
  buffer.head = buffer.head + 1 < buffer.capacity ? buffer.head + 1 : 0;
  buffer.count = std::min(buffer.count + 1, buffer.capacity);
}

void rewind(auto& buffer) {
  buffer.count = 0;
  buffer.head = 0;
  buffer.last = 0;
}

void retreat(auto& buffer) {
  if (buffer.count <= 1) return rewind(buffer);
  --buffer.count;
  buffer.head = buffer.last;
  buffer.last = (buffer.last != 0 ? buffer.last : buffer.capacity) - 1;
}

uint8_t* slotAddress(const qebCircBuffer_t& ring, uint32_t slot) {
  const uint32_t position = (ring.flags & QEB_CIRC_BUFFER_REVERSE) != 0 ? ring.capacity - 1 - slot : slot;
  return ring.base + size_t{ring.entrySize} * position;
}

uint8_t* store(const qebCircBuffer_t& ring, uint8_t* entry, const uint8_t* data) {
  if (entry != nullptr && data != nullptr) std::memmove(entry, data, ring.copySize);
  return entry;
}

bool full(const qebCircBuffer_t& ring) { return ring.count >= ring.capacity; }

uint8_t* prependToCompound(const uint8_t* data, qebCompoundCircBuffer_t& compound) {
  qebCircBuffer_t& newer = *compound.newer;
  if (compound.prependStart == 0) compound.prependStart = compound.count + 1;
  if (newer.count + newer.prepended >= newer.capacity) return nullptr;
  advance(compound);
  return qebPrependDataToCircBuffer(data, &newer);
}

}  // namespace

qebResult_t qebInitCircBuffer(uint32_t totalBytes, uint32_t entrySize, uint32_t copySize, uint8_t* base,
                              qebCircBuffer_t* pBuffer, uint32_t flags) {
  if (entrySize == 0 || totalBytes < entrySize || copySize > entrySize) return QEB_RESULT_GEN_BAD_PARAM;
  const uint32_t capacity = totalBytes / entrySize;
  *pBuffer = {.capacity = capacity,
              .entrySize = entrySize,
              .copySize = copySize,
              .usedBytes = capacity * entrySize,
              .flags = flags,
              .base = base};
  return QEB_RESULT_OK;
}

void qebResetCircBuffer(qebCircBuffer_t* pBuffer) {
  if (pBuffer == nullptr) return;
  rewind(*pBuffer);
  pBuffer->prepended = 0;
}

uint8_t* qebAddToCircBuffer(const uint8_t* data, qebCircBuffer_t* pBuffer) {
  if (pBuffer->capacity == 0) return nullptr;
  advance(*pBuffer);
  return store(*pBuffer, slotAddress(*pBuffer, pBuffer->last), data);
}

uint8_t* qebPrependDataToCircBuffer(const uint8_t* data, qebCircBuffer_t* pBuffer) {
  if (pBuffer->prepended >= pBuffer->capacity) return nullptr;
  return store(*pBuffer, qebGetPrependedEntryFromCircBuffer(pBuffer->prepended++, pBuffer), data);
}

uint8_t* qebGetEntryFromCircBuffer(uint32_t index, const qebCircBuffer_t* pBuffer) {
  const qebCircBuffer_t& ring = *pBuffer;
  if (index >= ring.count) return nullptr;
  return slotAddress(ring, index <= ring.last ? ring.last - index : ring.last + ring.capacity - index);
}

uint8_t* qebGetPrependedEntryFromCircBuffer(uint32_t index, const qebCircBuffer_t* pBuffer) {
  return index < pBuffer->capacity ? slotAddress(*pBuffer, pBuffer->capacity - 1 - index) : nullptr;
}

void qebRemoveLastFromCircBuffer(qebCircBuffer_t* pBuffer) { retreat(*pBuffer); }

void qebRemoveFirstNFromCircBuffer(qebCircBuffer_t* pBuffer, uint32_t n) {
  if (n >= pBuffer->count) return rewind(*pBuffer);
  pBuffer->count -= n;
}

qebResult_t qebInitCompoundCircBuffer(qebCircBuffer_t* ringA, qebCircBuffer_t* ringB,
                                      qebCompoundCircBuffer_t* pCompound, uint32_t flags) {
  const bool newerFirst = (flags & QEB_COMPOUND_NEWER_FIRST) != 0;
  *pCompound = {.capacity = ringA->capacity + ringB->capacity,
                .entrySize = ringA->entrySize,
                .older = newerFirst ? ringB : ringA,
                .newer = newerFirst ? ringA : ringB};
  qebResetCompoundCircBuffer(pCompound);
  return QEB_RESULT_OK;
}

void qebResetCompoundCircBuffer(qebCompoundCircBuffer_t* pCompound) {
  rewind(*pCompound);
  pCompound->prependStart = 0;
  qebResetCircBuffer(pCompound->older);
  qebResetCircBuffer(pCompound->newer);
}

uint8_t* qebAddToCompoundCircBuffer(const uint8_t* data, qebCompoundCircBuffer_t* pCompound) {
  qebCircBuffer_t* older = pCompound->older;
  qebCircBuffer_t* newer = pCompound->newer;
  if ((newer->flags & QEB_CIRC_BUFFER_PREPEND) != 0 && pCompound->count < pCompound->capacity) {
    return prependToCompound(data, *pCompound);
  }
  advance(*pCompound);
  if (newer->count == 0 && !full(*older)) return qebAddToCircBuffer(data, older);
  if (full(*newer)) qebAddToCircBuffer(qebGetEntryFromCircBuffer(newer->count - 1, newer), older);
  return qebAddToCircBuffer(data, newer);
}

uint8_t* qebGetEntryFromCompoundCircBuffer(uint32_t index, const qebCompoundCircBuffer_t* pCompound) {
  const qebCircBuffer_t* newer = pCompound->newer;
  if (index >= pCompound->count) return nullptr;
  if (pCompound->prependStart != 0 && index >= pCompound->prependStart - 1) {
    return qebGetPrependedEntryFromCircBuffer(index - (pCompound->prependStart - 1), newer);
  }
  if (index < newer->count) return qebGetEntryFromCircBuffer(index, newer);
  return qebGetEntryFromCircBuffer(index - newer->count, pCompound->older);
}

void qebRemoveLastFromCompoundCircBuffer(qebCompoundCircBuffer_t* pCompound) {
  if (pCompound->count == 0) return;
  retreat(pCompound->newer->count != 0 ? *pCompound->newer : *pCompound->older);
  retreat(*pCompound);
  // Every age has dropped by one, those of the prepended entries too.
  if (pCompound->prependStart > 1) --pCompound->prependStart;
}

void qebRemoveFirstNFromCompoundCircBuffer(qebCompoundCircBuffer_t* pCompound, uint32_t n) {
  if (pCompound->count == 0) return;
  if (n >= pCompound->count) return qebResetCompoundCircBuffer(pCompound);
  pCompound->count -= n;

  // From the oldest on: the prepended entries, the older ring, the newer ring.
  const uint32_t prepended = std::min(n, pCompound->newer->prepended);
  const uint32_t fromOlder = std::min(n - prepended, pCompound->older->count);
  pCompound->newer->prepended -= prepended;
  qebRemoveFirstNFromCircBuffer(pCompound->older, fromOlder);
  qebRemoveFirstNFromCircBuffer(pCompound->newer, n - prepended - fromOlder);
}
