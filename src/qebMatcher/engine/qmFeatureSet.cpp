/*
 * Allocates feature sets and converts them to and from their stored form. Writing sorts each
 * polarity by orientation and stores, in place of the orientations, an index of where each bin
 * ends; reading gives every feature the start of its bin. Sorting moves the records but not the
 * descriptors, so descriptors are reached through each record's pointer. Reading does not check
 * the counts it finds, so a chunk has to pass isValidFeatureSet first.
 */
#include "qebMatcher/engine/qmFeatureSet.h"

#include <algorithm>

#include "qebMatcher/engine/qmSort.h"

using namespace qm;

namespace {

constexpr uint32_t kReservedBytes = 8;
constexpr uint32_t kBytesPerFeature = kDescriptorBytes + 2;
constexpr int32_t kBinWidth = 16;  // orientations, so 32 degrees
// A full turn is 180 units of 2 degrees, which makes bins 0 to 11. The last bin ends where its
// polarity does, so its end needs no entry.
constexpr int32_t kIndexEntries = 11;

// The 3 bytes are the count, the flagged count and the quality. Ten features take 8 + 3 + 10 * 18
// + 22 = 213 bytes.
constexpr uint32_t storedLength(uint32_t count) {
  return kReservedBytes + 3 + (count == 0 ? 0 : count * kBytesPerFeature + 2 * kIndexEntries);
}
static_assert(kChunkHeaderSize + padded(storedLength(kMaxFeatures)) == kFeatureBufferSize);

// One block, so that making a set either succeeds or leaves nothing behind.
struct OwnedFeatureSet {
  // Has to stay the first member: qmFeatureSetDestroy frees the block through the set's address.
  qmFeatureSet_t set;
  qmFeature_t records[kMaxCandidates];
  Descriptor descriptors[kMaxFeatures];
};

int32_t qmFeatureOrientCompare(const qmFeature_t& a, const qmFeature_t& b) {
  return ascending(a.orientation, b.orientation);
}

// Entry b is where orientation bin b ends, among the sorted features from `first` to `end`.
void writeOrientationIndex(qmChunkCursor_t* chunk, const qmFeatureList_t& list, int32_t first, int32_t end) {
  int32_t at = first;
  // Entries are positions in the whole list, not within the polarity. Orientations 3, 20 and 40
  // from position 0 give 1, 2, 3, and then 3 for each remaining bin.
  for (int32_t bin = 0; bin < kIndexEntries; ++bin) {
    while (at < end && list[at].orientation / kBinWidth <= bin) ++at;
    qmPutByte(chunk, static_cast<uint8_t>(at));
  }
}

void readOrientationIndex(qmChunkCursor_t* chunk, const qmFeatureList_t& list, int32_t first, int32_t end) {
  int32_t at = first;
  // One bin more than there are entries, with `end` closing the last. An orientation of 20 comes
  // back as 16.
  for (int32_t bin = 0; bin <= kIndexEntries; ++bin) {
    const int32_t binEnd = bin < kIndexEntries ? qmGetByte(chunk) : end;
    for (; at < binEnd; ++at) list[at].orientation = bin * kBinWidth;
  }
}

bool isValidOrientationIndex(const uint8_t* index, uint32_t first, uint32_t end) {
  // Sorted entries with both ends in range are all in range, which keeps readOrientationIndex
  // inside the list.
  return index[0] >= first && std::is_sorted(index, index + kIndexEntries) && index[kIndexEntries - 1] <= end;
}

}  // namespace

void qm::linkDescriptors(qmFeatureSet_t& set) {
  for (int32_t i = 0; i < kMaxFeatures; ++i) set.list[i].descriptor = &set.descriptors[i];
}

bool qm::isValidFeatureSet(const qmChunkCursor_t& chunk) {
  const uint32_t length = lengthOf(chunk);
  if (length < storedLength(0)) return false;
  const uint32_t count = chunk.data[kReservedBytes];
  // The length has to cover the count's features and indexes before the trailer behind them is
  // read.
  if (count > kMaxFeatures || length < storedLength(count) || length > padded(storedLength(count))) return false;

  const uint8_t* trailer = chunk.data + kReservedBytes + 1 + count * kBytesPerFeature;
  const uint32_t flagged = trailer[0];
  const uint8_t* indexes = trailer + 2;
  if (flagged > count) return false;
  return count == 0 || (isValidOrientationIndex(indexes, 0, flagged) &&
                        isValidOrientationIndex(indexes + kIndexEntries, flagged, count));
}

qmFeatureSet_t* qmFeatureSetCreate(const qmContext_t* context) {
  auto* owned = static_cast<OwnedFeatureSet*>(context->malloc(sizeof(OwnedFeatureSet)));
  if (owned == nullptr) return nullptr;
  owned->set.list.records = owned->records;
  owned->set.descriptors = owned->descriptors;
  qmFeatureSetReset(context, &owned->set);
  return &owned->set;
}

void qmFeatureSetDestroy(const qmContext_t* context, qmFeatureSet_t* set) {
  if (context != nullptr && set != nullptr) context->free(set);
}

void qmFeatureSetReset(const qmContext_t* context, qmFeatureSet_t* set) {
  *set = {.rows = 0, .cols = 0, .quality = 0, .list = {set->list.records, 0, 0}, .descriptors = set->descriptors};
  // This also clears the descriptor pointers, so linkDescriptors has to run again below.
  std::fill_n(set->list.records, kMaxFeatures, qmFeature_t{});
  context->memset(set->descriptors, 0, kMaxFeatures * sizeof(Descriptor));
  linkDescriptors(*set);
}

qmFeatureSet_t* qmArenaFeatureSet(qmArena_t* arena) {
  auto* set = take<qmFeatureSet_t>(*arena);
  auto* records = take<qmFeature_t>(*arena, kMaxFeatures);
  auto* descriptors = take<Descriptor>(*arena, kMaxFeatures);
  // One test covers all three takes, so none of the pointers may be used before it.
  if (exhausted(*arena)) return nullptr;
  *set = {.rows = 0, .cols = 0, .quality = 0, .list = {records, 0, 0}, .descriptors = descriptors};
  return set;
}

void qmSerializeFeatureSet(qmFeatureSet_t* set, qmChunkCursor_t* chunk) {
  const qmFeatureList_t& list = set->list;
  // The index needs each polarity in order, and list.flagged has to be where polarity 1 ends.
  sort(list.records, list.flagged, qmFeatureOrientCompare);
  sort(list.records + list.flagged, list.count - list.flagged, qmFeatureOrientCompare);

  constexpr std::array<uint8_t, kReservedBytes> kReserved{};
  qmPutBytes(chunk, kReserved.data(), kReservedBytes);
  qmPutByte(chunk, static_cast<uint8_t>(list.count));
  for (const qmFeature_t& feature : list) {
    qmPutBytes(chunk, feature.descriptor->data(), kDescriptorBytes);
    qmPutByte(chunk, static_cast<uint8_t>(feature.x));
    qmPutByte(chunk, static_cast<uint8_t>(feature.y));
  }
  qmPutByte(chunk, static_cast<uint8_t>(list.flagged));
  qmPutByte(chunk, set->quality);
  if (list.count == 0) return;
  writeOrientationIndex(chunk, list, 0, list.flagged);
  writeOrientationIndex(chunk, list, list.flagged, list.count);
}

void qmDeserializeFeatureSet(qmChunkCursor_t* chunk, qmFeatureSet_t* set) {
  qmChunkCursor_t in = *chunk;  // a copy that the byte stores below cannot alias
  in.position += kReservedBytes;
  qmFeatureList_t list{set->list.records, qmGetByte(&in), 0};
  Descriptor* slot = set->descriptors;
  for (qmFeature_t& feature : list) {
    qmGetBytes(&in, slot->data(), kDescriptorBytes);
    // Response, strength and flag are not stored and stay 0. The polarity of a feature that was
    // read follows from its position before or after list.flagged.
    feature = {};
    feature.descriptor = slot++;
    feature.x = qmGetByte(&in);
    feature.y = qmGetByte(&in);
  }
  list.flagged = qmGetByte(&in);
  set->quality = qmGetByte(&in);
  if (list.count > 0) {
    readOrientationIndex(&in, list, 0, list.flagged);
    readOrientationIndex(&in, list, list.flagged, list.count);
  }
  set->list = list;
  *chunk = in;
}

uint8_t qmReadFeatureSetQuality(qmChunkCursor_t* chunk) {
  chunk->position += kReservedBytes;
  const uint32_t count = qmGetByte(chunk);
  // The extra 1 skips the flagged count. With ten features the quality is at offset 8 + 1 + 180 +
  // 1 = 190.
  chunk->position += count * kBytesPerFeature + 1;
  return qmGetByte(chunk);
}
