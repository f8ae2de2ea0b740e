// Integer helpers of the enhancement library: arithmetic, order statistics and conversions of arrays.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// The most negative value stays itself.
JOX_API int32_t torv_img_abs32(int32_t x);
JOX_API int16_t torv_img_abs16(int16_t x);

JOX_API int32_t torv_img_isqrt(int32_t x);

// The exponent of the smallest power of two that reaches |x|; 1 for 1, and 0 for 0.
JOX_API int32_t torv_img_bitLength(int32_t x);
JOX_API int32_t torv_img_nextPow2(int32_t x);

// a * b / c, kept to 16 bits; 0 when c is 0.
JOX_API int16_t torv_img_mulDiv16(int16_t a, int16_t b, int16_t c);

JOX_API void torv_img_fill8(uint8_t* buffer, uint8_t value, int32_t count);
JOX_API void torv_img_copy(void* destination, const void* source, int32_t count);

// Moves values[lo] to its sorted place within lo..hi, with nothing larger before it, and returns that place.
JOX_API int32_t torv_img_partition32(int32_t* values, int32_t lo, int32_t hi);
JOX_API int32_t torv_img_partition16(int16_t* values, int32_t lo, int32_t hi);

// The k-th smallest (from 0) of values[lo..hi], which are reordered; -9999999 or -29999 for an empty range.
JOX_API int32_t torv_img_select32(int32_t* values, int32_t lo, int32_t hi, int32_t k);
JOX_API int16_t torv_img_select16(int16_t* values, int32_t lo, int32_t hi, int32_t k);

JOX_API void torv_img_sort32(int32_t* values, int32_t lo, int32_t hi);
JOX_API void torv_img_sort16(int16_t* values, int32_t lo, int32_t hi);

// The values are reordered; the median of none is 0.
JOX_API int32_t torv_img_median32(int32_t* values, int32_t count);
JOX_API int16_t torv_img_median16(int16_t* values, int32_t count);

JOX_API int16_t torv_img_mean16(const int16_t* values, int32_t count);

// Subtracts from all values the mean of those within lo..hi.
JOX_API void torv_img_removeTrimmedMean32(int32_t* values, int32_t count, int32_t lo, int32_t hi);
JOX_API void torv_img_removeTrimmedMean16(int16_t* values, int32_t count, int32_t lo, int32_t hi);

// Maps -3500..3500 to 0..255. The destination may overlay the source.
JOX_API uint8_t torv_img_toGray8One(int32_t x);
JOX_API void torv_img_toGray8Array(const int16_t* source, uint8_t* destination, int32_t count);

// Lowers *minimum to the smallest source value and subtracts it; torv_img_addSaturate16 adds it back.
JOX_API void torv_img_subtractMin16(const int16_t* source, uint16_t* destination, int32_t count, int16_t* minimum);
JOX_API void torv_img_addSaturate16(const uint16_t* source, int16_t* destination, int32_t count, const int16_t* addend);

JOX_API void torv_img_saturate16(const int32_t* source, int16_t* destination, int32_t count);
