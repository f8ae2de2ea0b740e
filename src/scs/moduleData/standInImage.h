// Builds the stand-in images at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scs::standIn {

// Writes little-endian fields one after the other into zeroed bytes.
template <size_t Size>
struct Image {
  std::array<uint8_t, Size> bytes{};
  size_t length = 0;

  constexpr Image& u8(uint32_t value) {
    bytes.at(length++) = static_cast<uint8_t>(value);
    return *this;
  }
  constexpr Image& u16(uint32_t value) { return u8(value).u8(value >> 8); }
  constexpr Image& u32(uint32_t value) { return u16(value).u16(value >> 16); }

  constexpr Image& text(std::string_view characters) {
    for (const char character : characters) u8(static_cast<uint8_t>(character));
    return *this;
  }

  constexpr Image& hex(std::string_view digits) {
    const auto nibble = [](char digit) { return static_cast<uint32_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10); };
    for (size_t i = 0; i < digits.size(); i += 2) u8(nibble(digits[i]) << 4 | nibble(digits[i + 1]));
    return *this;
  }

  constexpr Image& skip(size_t count) {
    length += count;
    return *this;
  }
};

}  // namespace scs::standIn
