#include "qebMatcher/engine/qmChunk.h"

#include "qebMatcher/engine/qmMath.h"

using namespace qm;

namespace {

void setUsedLength(qmContainer_t container, uint32_t length) { store(container.base + 4, length); }

}  // namespace

qmContainer_t qmContainerOpen(uint8_t* buffer, bool reset) {
  if (buffer == nullptr) return {};
  const qmContainer_t container{buffer, buffer + kContainerHeaderSize};
  if (reset) qmContainerReset(container);
  return container;
}

void qmContainerReset(qmContainer_t container) {
  store<uint32_t>(container.base, 0);
  setUsedLength(container, 0);
  qmContainerWriteEnd(container);
}

void qmContainerWriteEnd(qmContainer_t container) { qmChunkBegin(qmChunkSeekEnd(container).header, kTagEnd); }

void qmContainerSetVersion(qmContainer_t container, uint8_t major, uint8_t minor, uint8_t patch) {
  store<int32_t>(container.base + 8, major << 16 | minor << 8 | patch);
}

qmChunkCursor_t qmChunkCursorInit(uint8_t* header) {
  return {header, header == nullptr ? nullptr : header + kChunkHeaderSize, 0};
}

qmChunkCursor_t qmChunkNext(qmChunkCursor_t chunk) { return qmChunkCursorInit(chunk.data + lengthOf(chunk)); }

qmChunkCursor_t qmChunkSeekEnd(qmContainer_t container) {
  return qmChunkCursorInit(container.firstChunk + usedLength(container));
}

bool qmChunkFind(qmContainer_t container, uint16_t tag, qmChunkCursor_t* found) {
  const uint32_t used = usedLength(container);
  for (uint32_t offset = 0; offset <= used;) {
    const qmChunkCursor_t chunk = qmChunkCursorInit(container.firstChunk + offset);
    offset += qmChunkTotalSize(chunk);
    if (tagOf(chunk) == tag && (tag == kTagEnd || offset <= used)) {
      *found = chunk;
      return true;
    }
    if (tagOf(chunk) == kTagEnd) break;
  }
  *found = {};
  return false;
}

qmChunkCursor_t qmChunkBegin(uint8_t* buffer, uint16_t tag) {
  const qmChunkCursor_t chunk{buffer, buffer + kChunkHeaderSize, 0};
  setTag(chunk, tag);
  setLength(chunk, 0);
  return chunk;
}

qmChunkCursor_t qmChunkReserve(qmContainer_t container, uint16_t tag, uint32_t size) {
  qmChunkCursor_t chunk;
  if (qmChunkFind(container, tag, &chunk)) {
    const uint32_t growth = padded(size) - lengthOf(chunk);  // wraps when the chunk shrinks
    if (growth != 0) qmChunkShiftTail(container, chunk, static_cast<int32_t>(growth));
    setUsedLength(container, usedLength(container) + growth);
  } else {
    chunk = qmChunkSeekEnd(container);
    setUsedLength(container, usedLength(container) + kChunkHeaderSize + padded(size));
    qmContainerWriteEnd(container);
  }
  return qmChunkBegin(chunk.header, tag);
}

void qmChunkStore(qmChunkCursor_t source, qmContainer_t container) {
  qmChunkPad(source);
  qmChunkCursor_t target = qmChunkReserve(container, tagOf(source), lengthOf(source));
  qmPutBytes(&target, source.data, lengthOf(source));
}

void qmChunkShiftTail(qmContainer_t container, qmChunkCursor_t chunk, int32_t distance) {
  uint8_t* tail = qmChunkNext(chunk).header;
  qmMemmove(tail + distance, tail, static_cast<uint32_t>(qmChunkSeekEnd(container).data - tail));
}

void qmChunkPad(qmChunkCursor_t chunk) {
  while (lengthOf(chunk) != padded(lengthOf(chunk))) qmPutByte(&chunk, 0);
}

uint32_t qmChunkTotalSize(qmChunkCursor_t chunk) { return kChunkHeaderSize + lengthOf(chunk); }

void qmChunkPutWordValue(qmContainer_t container, uint16_t tag, uint32_t value) {
  qmChunkCursor_t chunk = qmChunkReserve(container, tag, sizeof value);
  qmPutWord(&chunk, value);
}

uint32_t qmChunkGetWordValue(qmContainer_t container, uint16_t tag) {
  qmChunkCursor_t chunk;
  return qmChunkFind(container, tag, &chunk) && lengthOf(chunk) >= sizeof(uint32_t) ? qmGetWord(&chunk) : 0;
}
