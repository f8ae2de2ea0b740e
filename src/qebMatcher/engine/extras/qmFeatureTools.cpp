#include "qebMatcher/engine/extras/qmFeatureTools.h"

#include <algorithm>

using namespace qm;

namespace {

constexpr uint32_t kComparisons = 8 * kDescriptorBytes;
constexpr uint32_t kProjections = 64;

struct OwnedList {
  qmFeatureList_t list;
  qmFeature_t records[kMaxFeatures];
};

template <typename T>
T* create(const qmContext_t& context) {
  auto* object = static_cast<T*>(context.malloc(sizeof(T)));
  if (object != nullptr) *object = {};
  return object;
}

// An entry of the projection matrices, from -128 to 127.
int32_t projectionWeight(uint32_t flag, uint32_t projection, uint32_t comparison) {
  uint32_t mixed = ((flag * kProjections + projection) * kComparisons + comparison + 1) * 0x9E3779B1;
  mixed = (mixed ^ (mixed >> 15)) * 0x85EBCA6B;
  return static_cast<int8_t>(mixed >> 24);
}

}  // namespace

Descriptor* qmDescriptorCreate(const qmContext_t* context) { return create<Descriptor>(*context); }

void qmDescriptorDestroy(const qmContext_t* context, Descriptor* descriptor) {
  if (descriptor != nullptr) context->free(descriptor);
}

qmFeatureList_t* qmFeatureListCreate(const qmContext_t* context, int32_t room) {
  OwnedList* owned = room <= kMaxFeatures ? create<OwnedList>(*context) : nullptr;
  if (owned == nullptr) return nullptr;
  owned->list.records = owned->records;
  for (int32_t i = 0; i < room; ++i) {
    owned->records[i].descriptor = qmDescriptorCreate(context);
    if (owned->records[i].descriptor == nullptr) {
      qmFeatureListDestroy(context, &owned->list);
      return nullptr;
    }
  }
  return &owned->list;
}

void qmFeatureListDestroy(const qmContext_t* context, qmFeatureList_t* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < kMaxFeatures; ++i) qmDescriptorDestroy(context, (*list)[i].descriptor);
  context->free(list);
}

void qmFeatureListCopy(qmFeatureList_t* destination, const qmFeatureList_t* source) {
  destination->count = source->count;
  for (int32_t i = 0; i < source->count; ++i) {
    qmFeature_t& copy = (*destination)[i];
    copy.x = (*source)[i].x;
    copy.y = (*source)[i].y;
    *copy.descriptor = *(*source)[i].descriptor;
  }
}

void qmProjectDescriptor(const uint8_t* comparisons, uint8_t flag, uint8_t* projected) {
  std::fill_n(projected, kProjections / 8, 0);
  for (uint32_t projection = 0; projection < kProjections; ++projection) {
    // The offset of minus half the weights centres each sum on zero.
    int32_t twiceSum = 0;
    for (uint32_t i = 0; i < kComparisons; ++i) {
      twiceSum += (2 * comparisons[i] - 1) * projectionWeight(flag, projection, i);
    }
    if (twiceSum > 0) projected[projection / 8] |= static_cast<uint8_t>(1U << (projection % 8));
  }
}

int32_t qmIdentityValue(int32_t value) { return value; }
void qmNoop() {}
