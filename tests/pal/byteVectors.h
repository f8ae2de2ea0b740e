// Short ways to write the byte strings of a test.
#pragma once

#include <algorithm>

#include "tests/support/hostTest.h"

namespace test {

inline ByteVector text(std::string_view characters) { return {characters.begin(), characters.end()}; }

// Bytes without a short period, so that a piece out of place shows.
inline ByteVector pattern(size_t size, uint32_t seed = 0) {
  ByteVector bytes(size);
  for (uint8_t& byte : bytes) {
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

inline ByteVector slice(const ByteVector& bytes, size_t offset, size_t size) {
  offset = std::min(offset, bytes.size());
  return {bytes.data() + offset, bytes.data() + std::min(offset + size, bytes.size())};
}

inline ByteVector reversed(const ByteVector& bytes) { return {bytes.rbegin(), bytes.rend()}; }

inline ByteVector join(std::initializer_list<ByteVector> pieces) {
  ByteVector bytes;
  for (const ByteVector& piece : pieces) std::ranges::copy(piece, std::back_inserter(bytes));
  return bytes;
}

}  // namespace test
