// What lets each header of the library be read by a C11 compiler as well as by a C++ one.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define JOX_EXTERN extern "C"
// An enumeration stored in the given integer type.
#define JOX_ENUM(name, type) \
  name:                      \
  type
#define JOX_STATIC_ASSERT(condition) static_assert(condition, #condition)
#else
#define JOX_EXTERN extern
// C11 cannot choose the type. An enumeration has the size of an int on every target of the library; those of 8 and
// 16 bits only name values, and are never the type of a field or an argument.
#define JOX_ENUM(name, type) name
#define JOX_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#endif
