// What every interface of the library is made of.
#pragma once

#include <jox/joxLanguage.h>
#include <jox/qebResult.h>

// Marks a function or variable that libjoxAuth.so exports.
#define JOX_API JOX_EXTERN __attribute__((visibility("default")))

// Bytes that cross an interface. In an output blob, length is the capacity on entry and the count on return.
typedef struct qebBlobData_s {
  uint32_t length;
  uint8_t* pData;
} qebBlobData_s;

// Pins the size that a record with pointers has on the 32-bit target.
#define JOX_ASSERT_ARM_SIZE(type, size) JOX_STATIC_ASSERT(sizeof(void*) != 4 || sizeof(type) == (size))
JOX_ASSERT_ARM_SIZE(qebBlobData_s, 8);
