// The notification handed to an event callback. It and its data live until the callback returns.
#pragma once

#include <jox/qebTypes.h>

typedef struct qebEvent_s {
  uint32_t id;
  uint32_t status;
  uint32_t dataSize;
  uint8_t* data;  // the event's own copy; not null even when dataSize is 0
} qebEvent_s;
JOX_ASSERT_ARM_SIZE(qebEvent_s, 16);

// Makes an event with a copy of `data`, which may be null only when `dataSize` is 0.
JOX_API qebResult_t qebEventCreate(qebEvent_s** phEvent, uint32_t id, uint32_t status, uint32_t dataSize,
                                   const void* data);

// Frees the event and its data. Only an event that qebEventCreate made and that was not given back is freed: any other,
// such as the one that a callback is lent, gives QEB_RESULT_GEN_BAD_PARAM and is left alone.
JOX_API qebResult_t qebEventDestroy(qebEvent_s* hEvent);

// The event's fields; 0 or null for a null event, and for any that is not a live one of the library's.
JOX_API uint32_t qebEventGetId(const qebEvent_s* hEvent);
JOX_API uint32_t qebEventGetStatus(const qebEvent_s* hEvent);
JOX_API uint32_t qebEventGetDataSize(const qebEvent_s* hEvent);
JOX_API void* qebEventGetData(const qebEvent_s* hEvent);
