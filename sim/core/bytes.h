// Reading and writing the sensor's wire formats. Numbers are little-endian unless a name says otherwise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

inline Bytes copyOf(View bytes) { return {bytes.begin(), bytes.end()}; }
inline Bytes reversed(View bytes) { return {bytes.rbegin(), bytes.rend()}; }
inline View viewOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline bool same(View left, View right) { return std::ranges::equal(left, right); }
inline bool allZero(View bytes) {
  return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

// Reading past the end gives zeros or an empty view, and is remembered.
class Reader {
 public:
  explicit Reader(View bytes) : rest_{bytes} {}

  View bytes(size_t count) {
    if (count > rest_.size()) {
      ok_ = false;
      rest_ = {};
      return {};
    }
    const View taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }
  View rest() { return bytes(rest_.size()); }
  void skip(size_t count) { bytes(count); }

  uint8_t u8() { return static_cast<uint8_t>(littleEndian(1)); }
  uint16_t u16() { return static_cast<uint16_t>(littleEndian(2)); }
  uint32_t u32() { return littleEndian(4); }
  uint32_t bigEndian(size_t width) {
    uint32_t value = 0;
    for (const uint8_t byte : bytes(width)) value = value << 8 | byte;
    return value;
  }

  // Takes the next bytes if they are these.
  bool accept(View expected) {
    if (expected.size() > rest_.size() || !same(rest_.first(expected.size()), expected)) return false;
    skip(expected.size());
    return true;
  }
  bool accept(std::string_view expected) { return accept(viewOf(expected)); }

  [[nodiscard]] size_t left() const { return rest_.size(); }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] bool done() const { return ok_ && rest_.empty(); }

 private:
  uint32_t littleEndian(size_t width) {
    uint32_t value = 0;
    uint32_t shift = 0;
    for (const uint8_t byte : bytes(width)) {
      value |= uint32_t{byte} << shift;
      shift += 8;
    }
    return value;
  }

  View rest_;
  bool ok_ = true;
};

// Each number is cut to the width of its field.
class Writer {
 public:
  Writer& u8(uint64_t value) { return littleEndian(value, 1); }
  Writer& u16(uint64_t value) { return littleEndian(value, 2); }
  Writer& u32(uint64_t value) { return littleEndian(value, 4); }
  Writer& bigEndian(uint64_t value, size_t width) {
    while (width-- > 0) u8(value >> (8 * width));
    return *this;
  }
  Writer& bytes(View bytes) {
    const size_t start = bytes_.size();
    bytes_.resize(start + bytes.size());
    std::ranges::copy(bytes, bytes_.data() + start);
    return *this;
  }
  Writer& text(std::string_view text) { return bytes(viewOf(text)); }
  Writer& fill(size_t count, uint8_t value = 0) { return padTo(bytes_.size() + count, value); }
  Writer& padTo(size_t size, uint8_t value = 0) {
    if (size > bytes_.size()) bytes_.resize(size, value);
    return *this;
  }
  Writer& alignTo(size_t multiple) { return fill((multiple - bytes_.size() % multiple) % multiple); }

  [[nodiscard]] size_t size() const { return bytes_.size(); }
  [[nodiscard]] View view() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Writer& littleEndian(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }

  Bytes bytes_;
};

inline Bytes joined(std::initializer_list<View> parts) {
  Writer out;
  for (const View part : parts) out.bytes(part);
  return out.take();
}

}  // namespace sim
