// Character classes of ISO 8859-1.
#pragma once

#include <array>
#include <cstdint>

namespace pal {

// Each class is one bit, so a character can be in several: 'A' holds kUpper | kHexLetter, 0x41,
// and a tab holds kControl | kSpace, 0x28.
enum CharClass : uint8_t {
  kUpper = 0x01,
  kLower = 0x02,
  kDigit = 0x04,
  kControl = 0x08,
  kPunctuation = 0x10,
  kSpace = 0x20,
  kHexLetter = 0x40,
  kHardSpace = 0x80,
};

inline constexpr auto _tpi_ctype = [] {
  constexpr struct {
    int first, last;
    uint8_t classes;
  } kRanges[] = {
      {'A', 'Z', kUpper},
      {192, 214, kUpper},
      {216, 222, kUpper},
      {'a', 'z', kLower},
      {223, 246, kLower},
      {248, 255, kLower},
      {'0', '9', kDigit},
      {0, 31, kControl},
      {127, 127, kControl},
      {'!', '/', kPunctuation},
      {':', '@', kPunctuation},
      {'[', '`', kPunctuation},
      {'{', '~', kPunctuation},
      {161, 191, kPunctuation},
      {215, 215, kPunctuation},
      {247, 247, kPunctuation},
      {'\t', '\r', kSpace},
      {' ', ' ', kSpace | kHardSpace},
      {160, 160, kSpace | kHardSpace},
      {'A', 'F', kHexLetter},
      {'a', 'f', kHexLetter},
  };
  std::array<uint8_t, 256> table{};
  for (const auto& range : kRanges) {
    // Ranges overlap, so each one adds its bits; plain assignment would leave only the classes of
    // the last range.
    for (int ch = range.first; ch <= range.last; ++ch) table[ch] |= range.classes;
  }
  return table;
}();

// True if ch has at least one of the classes. The cast keeps a negative char inside the table: -28
// becomes 228, a lower-case letter.
constexpr bool isOfClass(int ch, uint8_t classes) { return (_tpi_ctype[static_cast<uint8_t>(ch)] & classes) != 0; }

}  // namespace pal
