#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmFeatureSet.h"

// A cleared descriptor from the context's callbacks, or null.
QM_API qm::Descriptor* qmDescriptorCreate(const qmContext_t* context);
QM_API void qmDescriptorDestroy(const qmContext_t* context, qm::Descriptor* descriptor);

// An empty list with room for up to kMaxFeatures features, each with a descriptor of its own; or null.
QM_API qmFeatureList_t* qmFeatureListCreate(const qmContext_t* context, int32_t room);
QM_API void qmFeatureListDestroy(const qmContext_t* context, qmFeatureList_t* list);

// Copies the count, the positions and the descriptors into a list that has room for them.
QM_API void qmFeatureListCopy(qmFeatureList_t* destination, const qmFeatureList_t* source);

// Boils the 128 comparisons of a descriptor, a byte of 0 or 1 each, down to 8 bytes: the signs of 64 fixed random
// projections, which depend on the polarity.
QM_API void qmProjectDescriptor(const uint8_t* comparisons, uint8_t flag, uint8_t* projected);

QM_API int32_t qmIdentityValue(int32_t value);
QM_API void qmNoop();
