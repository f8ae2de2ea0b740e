// Text: copies with a size test, formatting, and 16-bit text. A palAscii function is its namesake without "Ascii".
#pragma once

#include <jox/qebTypes.h>

#define PAL_PRINTF(formatIndex) __attribute__((format(printf, formatIndex, (formatIndex) + 1)))

// As their namesakes in the C library, with 32-bit numbers. palStrtok is strtok_r, palStricmp strcasecmp.
JOX_API const char* palStrchr(const char* text, int ch);
JOX_API const char* palStrrchr(const char* text, int ch);
JOX_API const char* palStrstr(const char* text, const char* part);
JOX_API uint32_t palStrlen(const char* text);
JOX_API int palStrcmp(const char* a, const char* b);
JOX_API int palStrncmp(const char* a, const char* b, uint32_t limit);
JOX_API int palStricmp(const char* a, const char* b);
JOX_API int32_t palStrtol(const char* text, char** pEnd, int base);
JOX_API uint32_t palStrtoul(const char* text, char** pEnd, int base);
JOX_API char* palStrtok(char* text, const char* delimiters, char** pSave);
JOX_API int palIsSpace(int ch);
// Lowers the text in place and returns 1.
JOX_API int palToLower(char* text);

// These return dst, or null and change nothing if the result would not fit in dstSize bytes.
JOX_API char* palStrcpy(char* dst, uint32_t dstSize, const char* src);
JOX_API char* palStrcat(char* dst, uint32_t dstSize, const char* src);
JOX_API char* palStrncpy(char* dst, uint32_t dstSize, const char* src, uint32_t count);

// 1 if the text begins with the prefix; the second ignores case.
JOX_API int palStringsMatch(const char* text, const char* prefix);
JOX_API int palStringsIMatch(const char* text, const char* prefix);

// The C library's snprintf, but -1 if the text had to be cut. The buffer may be one of the arguments.
JOX_API int palSprintf(char* buffer, uint32_t size, const char* format, ...) PAL_PRINTF(3);

// Widen or narrow (to the low byte) each character, cut to the room. Return the units written, with the terminator.
JOX_API uint32_t palAsciiToUnicodeString(const char* text, uint16_t* wide, uint32_t count);
JOX_API uint32_t palUnicodeToAsciiString(const uint16_t* wide, char* text, uint32_t size);

JOX_API const char* palAsciiStrchr(const char* text, int ch);
JOX_API const char* palAsciiStrstr(const char* text, const char* part);
JOX_API uint32_t palAsciiStrlen(const char* text);
JOX_API int32_t palAsciiStrtol(const char* text, char** pEnd, int base);
JOX_API uint32_t palAsciiStrtoul(const char* text, char** pEnd, int base);
JOX_API char* palAsciiStrtok(char* text, const char* delimiters, char** pSave);
JOX_API char* palAsciiStrcpy(char* dst, uint32_t dstSize, const char* src);
JOX_API char* palAsciiStrcat(char* dst, uint32_t dstSize, const char* src);
JOX_API char* palAsciiStrncpy(char* dst, uint32_t dstSize, const char* src, uint32_t count);
JOX_API int palAsciiStringsMatch(const char* text, const char* prefix);
JOX_API int palAsciiStringsIMatch(const char* text, const char* prefix);
JOX_API int palAsciiSprintf(char* buffer, uint32_t size, const char* format, ...) PAL_PRINTF(3);
