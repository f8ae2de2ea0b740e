// The trace facility's own formatter and text routines. They depend on no locale and never allocate.
#pragma once

#include <cstdarg>
#include <cstddef>

#include <jox/qebTypes.h>

// printf without floating point, plus %b (binary), %P and %#s (text behind a length byte). Every number is a 32-bit
// word whatever its length modifier; %ls is 16-bit text. The caller supplies enough room. Returns the length.
JOX_API int tpi_vsprintf(char* buffer, const char* format, va_list args);
JOX_API int tpi_sprintf(char* buffer, const char* format, ...);
// Formats behind a length byte, the form that %#s reads. Returns the length modulo 256.
JOX_API int tpi_sprintf255(char* buffer, const char* format, ...);

// Base 0 understands the prefixes 0x, x, 0, o and b. A '-' negates; the value wraps modulo 2^32.
JOX_API uint32_t tpi_strtoul(const char* text, const char** pEnd, uint32_t base);
// Returns 1 if ch is a digit of the base. pDigit, which may be null, receives its value or 0.
JOX_API int tpi_basedigit(int ch, uint32_t base, uint32_t* pDigit);

// Case follows ISO 8859-1.
JOX_API int tpi_toupper(int ch);
JOX_API int tpi_tolower(int ch);
JOX_API char* tpi_strlwr(char* text);
JOX_API char* tpi_strupr(char* text);

JOX_API uint32_t tpi_min(uint32_t a, uint32_t b);
JOX_API uint32_t tpi_max(uint32_t a, uint32_t b);
// Reverse the two low bytes, and all four.
JOX_API uint16_t tpi_swaps(uint32_t value);
JOX_API uint32_t tpi_swapl(uint32_t value);

// As their namesakes in the C library. A value above 255 never matches in tpi_memchr.
JOX_API void* tpi_memcpy(void* dst, const void* src, uint32_t size);
JOX_API void* tpi_memmove(void* dst, const void* src, uint32_t size);
JOX_API void* tpi_memset(void* dst, int value, uint32_t size);
JOX_API const void* tpi_memchr(const void* data, uint32_t value, uint32_t size);
JOX_API int tpi_memcmp(const void* a, const void* b, uint32_t size);
JOX_API uint32_t tpi_strlen(const char* text);
JOX_API uint32_t tpi_strnlen(const char* text, uint32_t limit);
JOX_API char* tpi_strcpy(char* dst, const char* src);
JOX_API char* tpi_strcat(char* dst, const char* src);
JOX_API uint32_t tpi_strspn(const char* text, const char* accept);
JOX_API const char* tpi_strpbrk(const char* text, const char* set);
JOX_API const char* tpi_strchr(const char* text, int ch);
JOX_API const char* tpi_strrchr(const char* text, int ch);
JOX_API const char* tpi_strstr(const char* text, const char* part);

// Unlike their namesakes, these take the room of dst, cut the text to it and always terminate it.
JOX_API char* tpi_strncpy(char* dst, const char* src, uint32_t size);
JOX_API char* tpi_strncat(char* dst, const char* src, uint32_t size);

// These tell only equality: 0, or the first difference modulo 256.
JOX_API int tpi_strcmp(const char* a, const char* b);
JOX_API int tpi_strncmp(const char* a, const char* b, uint32_t limit);
JOX_API int tpi_strcasecmp(const char* a, const char* b);
JOX_API int tpi_strncasecmp(const char* a, const char* b, uint32_t limit);

namespace pal {

// tpi_vsprintf into `size` bytes, at least 1. Returns the length of the whole text, even if it had to be cut.
size_t formatBounded(char* buffer, size_t size, const char* format, va_list args);

}  // namespace pal
