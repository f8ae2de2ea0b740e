// The tag-value container: an ordered list of tagged byte strings, whose flat form is {u16 tag, u32 length, bytes}
// records back to back, little-endian. Tags may repeat; a lookup or a delete takes the oldest item with the tag.
#pragma once

#include "pal/os/palOwners.h"

inline constexpr uint32_t PAL_TAGVAL_MAX_TAG = 0xFFEF;

struct palTagValContainer_t;

// Here and in the setters, lack of memory gives INVALID.
JOX_API qebResult_t palTagValContainerInit(palTagValContainer_t** phContainer);
JOX_API void palTagValContainerUnInit(palTagValContainer_t* hContainer);

// Append an item. An element width of 2 or 4 marks an array of integers; 0 and 1 mean bytes. An item added by
// reference points into the caller's memory, which must outlive it.
JOX_API qebResult_t palTagValSetDwordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t value);
JOX_API qebResult_t palTagValSetWordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint16_t value);
JOX_API qebResult_t palTagValSetByteProperty(palTagValContainer_t* hContainer, uint16_t tag, uint8_t value);
JOX_API qebResult_t palTagValSetBlobDataProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t elementWidth,
                                                 uint32_t length, const void* data);
JOX_API qebResult_t palTagValSetByteDataPropertyByRef(palTagValContainer_t* hContainer, uint16_t tag, uint32_t length,
                                                      const uint8_t* data);

// Append the records of a flat blob, as copies or by reference. A damaged record gives BAD_PARAM and leaves the items
// before it; an empty blob gives INVALID.
JOX_API qebResult_t palTagValSetBlobAsContainerData(palTagValContainer_t* hContainer, uint32_t length,
                                                    const uint8_t* data);
JOX_API qebResult_t palTagValSetBlobAsContainerDataByRef(palTagValContainer_t* hContainer, uint32_t length,
                                                         const uint8_t* data);
// Writes the flat form. *pLength must be its exact size; 0 asks for that size.
JOX_API qebResult_t palTagValGetContainerDataAsBlob(palTagValContainer_t* hContainer, uint32_t* pLength,
                                                    uint8_t* pBuffer);

// An absent tag gives OBJECT_DOESNT_EXIST, an item too long for the number BAD_PARAM.
JOX_API qebResult_t palTagValGetDwordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t* pValue);
JOX_API qebResult_t palTagValGetWordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint16_t* pValue);
JOX_API qebResult_t palTagValGetByteProperty(palTagValContainer_t* hContainer, uint16_t tag, uint8_t* pValue);
// Points at the item's bytes, which live as long as the item.
JOX_API qebResult_t palTagValGetByteDataPropertyByRef(palTagValContainer_t* hContainer, uint16_t tag, uint32_t* pLength,
                                                      const uint8_t** ppValue);
// Copies the item. *pLength must be its exact length; 0 asks for that length.
JOX_API qebResult_t palTagValGetBlobDataProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t elementWidth,
                                                 uint32_t* pLength, void* pBuffer);
// An absent tag is no failure.
JOX_API qebResult_t palTagValDeleteProperty(palTagValContainer_t* hContainer, uint16_t tag);

namespace pal {

using TagValContainer = Handle<palTagValContainer_t*, palTagValContainerUnInit>;

}  // namespace pal
