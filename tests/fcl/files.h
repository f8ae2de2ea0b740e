// Scratch files for the tests of this folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pal/os/palFile.h"
#include "tests/support/hostTest.h"

namespace fclTest {

using Bytes = std::vector<uint8_t>;

inline Bytes load(const char* path) {
  std::ifstream file(pal::NativePath{path}.c_str(), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

inline void store(const char* path, const Bytes& bytes) {
  std::ofstream(pal::NativePath{path}.c_str(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes slice(const Bytes& bytes, size_t offset, size_t count = SIZE_MAX) {
  if (offset > bytes.size()) return {};
  return {bytes.data() + offset, bytes.data() + offset + std::min(count, bytes.size() - offset)};
}

inline Bytes join(std::initializer_list<Bytes> pieces) {
  Bytes joined;
  for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

// Little-endian 32-bit words.
inline Bytes words(std::initializer_list<uint32_t> values) {
  Bytes bytes;
  for (const uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  return bytes;
}

inline std::vector<uint16_t> wide(const std::string& text) { return {text.c_str(), text.c_str() + text.size() + 1}; }

}  // namespace fclTest
