/*
 * Parses numbers, folds case, and compares, searches and copies text and memory, keeping no state
 * between calls. Number parsing rests on tpi_basedigit, which also decides whether a base prefix
 * counts as one. Case folding takes its classes from the character table, and the folding
 * functions are passed as callbacks to the in-place conversions and to the one loop behind all
 * four string comparisons. Bounded appending finds the end of the text and leaves the rest to the
 * bounded copy.
 */
#include "pal/debug/tpiText.h"

#include <cstring>

#include "pal/debug/tpiCharClass.h"

namespace {

constexpr int kCaseDistance = 'a' - 'A';

// Reads the prefix that names a number's base, and returns the base.
uint32_t takeBasePrefix(const char*& text) {
  if (text[0] == '0') {
    // The prefix counts only if a hex digit follows. In "0xg" just the 0 is taken, as octal, and
    // parsing stops at the x.
    const bool hexadecimal = tpi_tolower(text[1]) == 'x' && tpi_basedigit(text[2], 16, nullptr);
    text += hexadecimal ? 2 : 1;
    return hexadecimal ? 16 : 8;
  }
  const uint32_t base = text[0] == 'x' ? 16 : text[0] == 'o' ? 8 : text[0] == 'b' ? 2 : 0;
  // A letter without a digit of its base after it is no prefix: "b101" is 5 in base 2, but "b2"
  // stays decimal and has no digits.
  if (base == 0 || !tpi_basedigit(text[1], base, nullptr)) return 10;
  ++text;
  return base;
}

char* convertInPlace(char* text, int (*convert)(int)) {
  for (char* at = text; *at != '\0'; ++at) *at = static_cast<char>(convert(*at));
  return text;
}

int firstDifference(const char* a, const char* b, uint32_t limit, int (*fold)(int)) {
  for (uint32_t i = 0; i < limit; ++i) {
    // The cut to 8 bits loses the sign, so the result gives no order: 'a' against 'b' returns 255.
    // Different bytes are less than 256 apart, so it never turns into 0.
    const auto difference = static_cast<uint8_t>(fold(a[i]) - fold(b[i]));
    if (difference != 0 || a[i] == '\0') return difference;
  }
  return 0;
}

int unchanged(int ch) { return ch; }

}  // namespace

uint32_t tpi_strtoul(const char* text, const char** pEnd, uint32_t base) {
  while (pal::isOfClass(*text, pal::kSpace)) ++text;
  const bool negative = *text == '-';
  if (negative) ++text;
  // Runs after the sign, so "-0x10" works. With an explicit base 16 no prefix is skipped, and
  // "0x10" ends at the x with value 0.
  if (base == 0) base = takeBasePrefix(text);

  uint32_t value = 0;
  for (uint32_t digit; tpi_basedigit(*text, base, &digit); ++text) value = value * base + digit;
  // Without any digit this is the place after spaces and sign, not the start of the text as with
  // strtoul.
  if (pEnd != nullptr) *pEnd = text;
  return negative ? 0 - value : value;
}

int tpi_basedigit(int ch, uint32_t base, uint32_t* pDigit) {
  const int upper = tpi_toupper(ch);
  // Stays above every base for a character that is neither a digit nor a letter from A to Z, so
  // the comparison below rejects it.
  uint32_t digit = UINT32_MAX;
  if (pal::isOfClass(ch, pal::kDigit)) digit = upper - '0';
  if (upper >= 'A' && upper <= 'Z') digit = upper - 'A' + 10;
  if (pDigit != nullptr) *pDigit = digit < base ? digit : 0;
  return digit < base;
}

// The result is always 0 to 255, even for a negative char: -28, which is 0xE4, gives 0xC4.
int tpi_toupper(int ch) { return static_cast<uint8_t>(pal::isOfClass(ch, pal::kLower) ? ch - kCaseDistance : ch); }
int tpi_tolower(int ch) { return static_cast<uint8_t>(pal::isOfClass(ch, pal::kUpper) ? ch + kCaseDistance : ch); }
char* tpi_strlwr(char* text) { return convertInPlace(text, tpi_tolower); }
char* tpi_strupr(char* text) { return convertInPlace(text, tpi_toupper); }

uint32_t tpi_min(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t tpi_max(uint32_t a, uint32_t b) { return a > b ? a : b; }
uint16_t tpi_swaps(uint32_t value) { return __builtin_bswap16(static_cast<uint16_t>(value)); }
uint32_t tpi_swapl(uint32_t value) { return __builtin_bswap32(value); }

// Forwards and byte by byte, which unlike memcpy is defined for areas that overlap.
void* tpi_memcpy(void* dst, const void* src, uint32_t size) {
  // If dst lies one byte above src, the first byte spreads: "abcd" with size 3 becomes "aaaa".
  // tpi_memmove keeps the contents.
  for (uint32_t i = 0; i < size; ++i) static_cast<uint8_t*>(dst)[i] = static_cast<const uint8_t*>(src)[i];
  return dst;
}

void* tpi_memmove(void* dst, const void* src, uint32_t size) { return std::memmove(dst, src, size); }
void* tpi_memset(void* dst, int value, uint32_t size) { return std::memset(dst, value, size); }

const void* tpi_memchr(const void* data, uint32_t value, uint32_t size) {
  // memchr looks only at the low byte, so without this test 0x141 would find an 'A'.
  return value <= UINT8_MAX ? std::memchr(data, static_cast<int>(value), size) : nullptr;
}

int tpi_memcmp(const void* a, const void* b, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    // Bytes are compared as unsigned, and the sign is kept, so unlike tpi_strcmp this gives an
    // order.
    const int difference = static_cast<const uint8_t*>(a)[i] - static_cast<const uint8_t*>(b)[i];
    if (difference != 0) return difference;
  }
  return 0;
}

uint32_t tpi_strlen(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }
uint32_t tpi_strnlen(const char* text, uint32_t limit) { return static_cast<uint32_t>(strnlen(text, limit)); }
char* tpi_strcpy(char* dst, const char* src) { return std::strcpy(dst, src); }
char* tpi_strcat(char* dst, const char* src) { return std::strcat(dst, src); }
uint32_t tpi_strspn(const char* text, const char* accept) { return static_cast<uint32_t>(std::strspn(text, accept)); }
const char* tpi_strpbrk(const char* text, const char* set) { return std::strpbrk(text, set); }
const char* tpi_strchr(const char* text, int ch) { return std::strchr(text, ch); }
const char* tpi_strrchr(const char* text, int ch) { return std::strrchr(text, ch); }
const char* tpi_strstr(const char* text, const char* part) { return std::strstr(text, part); }

char* tpi_strncpy(char* dst, const char* src, uint32_t size) {
  // There is no room even for a terminator, and size - 1 would wrap.
  if (size == 0) return dst;
  const uint32_t length = tpi_strnlen(src, size - 1);
  std::memmove(dst, src, length);
  dst[length] = '\0';
  return dst;
}

char* tpi_strncat(char* dst, const char* src, uint32_t size) {
  // size is the whole room of dst, not what may be added: "ab" in 5 bytes plus "cdef" gives
  // "abcd". If dst has no terminator within size, no room is left and it stays unchanged.
  const uint32_t used = tpi_strnlen(dst, size);
  tpi_strncpy(dst + used, src, size - used);
  return dst;
}

int tpi_strcmp(const char* a, const char* b) { return tpi_strncmp(a, b, UINT32_MAX); }
int tpi_strncmp(const char* a, const char* b, uint32_t limit) { return firstDifference(a, b, limit, unchanged); }
int tpi_strcasecmp(const char* a, const char* b) { return tpi_strncasecmp(a, b, UINT32_MAX); }
int tpi_strncasecmp(const char* a, const char* b, uint32_t limit) { return firstDifference(a, b, limit, tpi_toupper); }
