#include "pal/os/palString.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pal/os/palOwners.h"

namespace {

// Callers append with palSprintf(line, size, "%s...", line), which vsnprintf alone would garble.
int formatThroughScratch(char* buffer, uint32_t size, const char* format, va_list args) {
  char onStack[1024];
  va_list firstPass;
  va_copy(firstPass, args);
  const int length = std::vsnprintf(onStack, sizeof onStack, format, firstPass);
  va_end(firstPass);
  if (length < 0 || size == 0) return -1;

  const uint32_t kept = std::min(static_cast<uint32_t>(length), size - 1);
  pal::Buffer<char> onHeap;
  if (kept >= sizeof onStack) {
    if (onHeap.allocate(kept + 1) != QEB_RESULT_OK) return -1;
    std::vsnprintf(onHeap.data(), onHeap.size(), format, args);
  }
  std::memcpy(buffer, onHeap ? onHeap.data() : onStack, kept);
  buffer[kept] = '\0';
  return kept == static_cast<uint32_t>(length) ? length : -1;
}

template <typename From, typename To>
uint32_t convertText(const From* from, To* to, uint32_t room) {
  if (to == nullptr || room == 0) return 0;
  uint32_t count = 0;
  for (; count < room - 1 && from[count] != 0; ++count) to[count] = static_cast<To>(static_cast<uint8_t>(from[count]));
  to[count] = 0;
  return count + 1;
}

}  // namespace

const char* palStrchr(const char* text, int ch) { return std::strchr(text, ch); }
const char* palStrrchr(const char* text, int ch) { return std::strrchr(text, ch); }
const char* palStrstr(const char* text, const char* part) { return std::strstr(text, part); }
uint32_t palStrlen(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }
int palStrcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int palStrncmp(const char* a, const char* b, uint32_t limit) { return std::strncmp(a, b, limit); }
int palStricmp(const char* a, const char* b) { return strcasecmp(a, b); }
char* palStrtok(char* text, const char* delimiters, char** pSave) { return strtok_r(text, delimiters, pSave); }
int palIsSpace(int ch) { return std::isspace(static_cast<uint8_t>(ch)) != 0; }

// Both saturate at 32 bits, as the C library does on the target.
int32_t palStrtol(const char* text, char** pEnd, int base) {
  return static_cast<int32_t>(std::clamp<int64_t>(std::strtoll(text, pEnd, base), INT32_MIN, INT32_MAX));
}

uint32_t palStrtoul(const char* text, char** pEnd, int base) {
  constexpr int64_t kLimit = UINT32_MAX;
  const int64_t value = std::strtoll(text, pEnd, base);
  return static_cast<uint32_t>(value < -kLimit || value > kLimit ? kLimit : value);
}

int palToLower(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::tolower(static_cast<uint8_t>(*text)));
  return 1;
}

char* palStrcpy(char* dst, uint32_t dstSize, const char* src) {
  const size_t size = std::strlen(src) + 1;
  return size <= dstSize ? static_cast<char*>(std::memmove(dst, src, size)) : nullptr;
}

char* palStrcat(char* dst, uint32_t dstSize, const char* src) {
  const uint32_t used = palStrlen(dst);
  return used < dstSize && palStrcpy(dst + used, dstSize - used, src) != nullptr ? dst : nullptr;
}

char* palStrncpy(char* dst, uint32_t dstSize, const char* src, uint32_t count) {
  return count <= dstSize ? std::strncpy(dst, src, count) : nullptr;
}

int palStringsMatch(const char* text, const char* prefix) { return palStrncmp(text, prefix, palStrlen(prefix)) == 0; }
int palStringsIMatch(const char* text, const char* prefix) { return strncasecmp(text, prefix, palStrlen(prefix)) == 0; }

int palSprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = formatThroughScratch(buffer, size, format, args);
  va_end(args);
  return length;
}

uint32_t palAsciiToUnicodeString(const char* text, uint16_t* wide, uint32_t count) {
  return convertText(text, wide, count);
}

uint32_t palUnicodeToAsciiString(const uint16_t* wide, char* text, uint32_t size) {
  return convertText(wide, text, size);
}

// A second name for a function of this file. It does not matter that it lacks what GCC infers about the first.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#endif
#define SAME_AS(function, twin) decltype(function) twin __attribute__((alias(#function)))
SAME_AS(palStrchr, palAsciiStrchr);
SAME_AS(palStrstr, palAsciiStrstr);
SAME_AS(palStrlen, palAsciiStrlen);
SAME_AS(palStrtol, palAsciiStrtol);
SAME_AS(palStrtoul, palAsciiStrtoul);
SAME_AS(palStrtok, palAsciiStrtok);
SAME_AS(palStrcpy, palAsciiStrcpy);
SAME_AS(palStrcat, palAsciiStrcat);
SAME_AS(palStrncpy, palAsciiStrncpy);
SAME_AS(palStringsMatch, palAsciiStringsMatch);
SAME_AS(palStringsIMatch, palAsciiStringsIMatch);
SAME_AS(palSprintf, palAsciiSprintf);
