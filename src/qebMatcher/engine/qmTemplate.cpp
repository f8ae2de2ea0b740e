#include "qebMatcher/engine/qmTemplate.h"

#include <array>

#include "qebMatcher/engine/qmViewGraph.h"

using namespace qm;

namespace {

constexpr uint32_t kWord = sizeof(uint32_t);

int32_t getWord(qmContainer_t tpl, uint16_t tag) { return static_cast<int32_t>(qmChunkGetWordValue(tpl, tag)); }
void setWord(qmContainer_t tpl, uint16_t tag, int32_t value) {
  qmChunkPutWordValue(tpl, tag, static_cast<uint32_t>(value));
}

bool isValidChunk(const qmChunkCursor_t& chunk, int32_t views, int32_t capacity) {
  switch (tagOf(chunk)) {
    case kTagViewGraph: return views > 0 && isValidViewGraph(chunk, views, capacity);
    case kTagImageSize:
      return lengthOf(chunk) == 2 * kWord &&
             isValidImageSize(load<int32_t>(chunk.data + kWord), load<int32_t>(chunk.data));
    case kTagViewCount:
    case kTagUpdateCount:
    case kTagRedundantCount:
    case kTagCapacity: return lengthOf(chunk) == kWord;
    default: return tagOf(chunk) >= viewTag(0) && tagOf(chunk) < viewTag(views) && isValidFeatureSet(chunk);
  }
}

}  // namespace

bool qm::isValidTemplate(uint8_t* tpl, int32_t maxCapacity) {
  if (tpl == nullptr) return false;
  const qmContainer_t container = qmContainerOpen(tpl, false);
  const uint32_t used = usedLength(container);
  const uint32_t room = static_cast<uint32_t>(templateSize(maxCapacity)) - kContainerHeaderSize - kChunkHeaderSize;
  if (used > room || used != padded(used)) return false;
  const qmChunkCursor_t end = qmChunkSeekEnd(container);
  if (tagOf(end) != kTagEnd || lengthOf(end) != 0) return false;

  const int32_t views = qmGetViewCount(container);
  const int32_t capacity = qmGetCapacity(container);
  if (views < 0 || views > capacity || capacity > maxCapacity) return false;

  std::array<bool, kTagCapacity + 1> seen{};
  for (qmChunkCursor_t chunk = qmChunkCursorInit(container.firstChunk); chunk.header != end.header;
       chunk = qmChunkNext(chunk)) {
    const auto left = static_cast<uint32_t>(end.header - chunk.header);
    if (qmChunkTotalSize(chunk) > left || lengthOf(chunk) != padded(lengthOf(chunk))) return false;
    if (!isValidChunk(chunk, views, capacity) || seen[tagOf(chunk)]) return false;
    seen[tagOf(chunk)] = true;
  }
  for (int32_t view = 0; view < views; ++view) {
    if (!seen[viewTag(view)]) return false;
  }
  return views == 0 || (seen[kTagViewGraph] && seen[kTagImageSize]);
}

void qmSetViewCount(qmContainer_t tpl, int32_t count) { setWord(tpl, kTagViewCount, count); }
int32_t qmGetViewCount(qmContainer_t tpl) { return getWord(tpl, kTagViewCount); }

void qmSetUpdateCount(qmContainer_t tpl, int32_t count) { setWord(tpl, kTagUpdateCount, count); }
int32_t qmGetUpdateCount(qmContainer_t tpl) { return getWord(tpl, kTagUpdateCount); }

void qmSetRedundantCount(qmContainer_t tpl, int32_t count) { setWord(tpl, kTagRedundantCount, count); }
int32_t qmGetRedundantCount(qmContainer_t tpl) { return getWord(tpl, kTagRedundantCount); }

void qmSetCapacity(qmContainer_t tpl, int32_t capacity) { setWord(tpl, kTagCapacity, capacity); }
int32_t qmGetCapacity(qmContainer_t tpl) { return getWord(tpl, kTagCapacity); }

void qmSetImageSize(qmContainer_t tpl, int32_t cols, int32_t rows) {
  qmChunkCursor_t chunk = qmChunkReserve(tpl, kTagImageSize, 2 * kWord);
  qmPutWord(&chunk, static_cast<uint32_t>(cols));
  qmPutWord(&chunk, static_cast<uint32_t>(rows));
}

void qmGetImageSize(qmContainer_t tpl, int32_t* cols, int32_t* rows) {
  qmChunkCursor_t chunk;
  if (!qmChunkFind(tpl, kTagImageSize, &chunk)) return;
  *cols = static_cast<int32_t>(qmGetWord(&chunk));
  *rows = static_cast<int32_t>(qmGetWord(&chunk));
}

void qmStoreViewFeatures(qmContainer_t tpl, uint8_t* features, int32_t number) {
  const qmChunkCursor_t chunk = qmChunkCursorInit(features);
  setTag(chunk, viewTag(number - 1));
  qmChunkStore(chunk, tpl);
}

bool qmLoadView(qmContainer_t tpl, int32_t view, qmFeatureSet_t* set) {
  qmChunkCursor_t chunk;
  if (!qmChunkFind(tpl, viewTag(view), &chunk)) return false;
  qmGetImageSize(tpl, &set->cols, &set->rows);
  qmDeserializeFeatureSet(&chunk, set);
  return true;
}
