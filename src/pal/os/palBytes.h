// Bytes as spans, and the one reader and writer through which all outside bytes pass.
//
// Numbers are little-endian, the sensor's order, unless the name ends in "be". Neither class ever leaves its span: the
// first step that does not fit fails it for good, and later steps do nothing, so a parser tests ok() once at the end.
#pragma once

#include <cstring>
#include <span>

#include <jox/qebTypes.h>

namespace pal {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// A blob's bytes; none if it has no data.
inline MutableBytes bytesOf(const qebBlobData_s& blob) { return {blob.pData, blob.pData != nullptr ? blob.length : 0}; }

inline bool hasBytes(const qebBlobData_s* blob) { return blob != nullptr && !bytesOf(*blob).empty(); }
// A blob that points at data, of any length, 0 included.
inline bool hasData(const qebBlobData_s* blob) { return blob != nullptr && blob->pData != nullptr; }

// A text's characters, without the terminator.
inline Bytes bytesOf(const char* text) { return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)}; }

// Blobs cannot say that they are read-only; pass constant bytes only where the blob is an input.
inline qebBlobData_s blobOf(Bytes bytes) {
  return {static_cast<uint32_t>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
}

// A size rounded up to whole 32-bit words, in which the sensor lays out its records.
constexpr uint64_t roundUpToWord(uint64_t size) { return (size + 3) & ~uint64_t{3}; }

// The bytes of the whole 32-bit words that hold this many bits.
constexpr uint64_t wordBytesForBits(uint64_t bits) { return (bits + 31) / 32 * 4; }

// Copies as much as fits, overlapping or not, and returns the count.
inline uint32_t copyBytes(MutableBytes to, Bytes from) {
  const size_t count = from.size() < to.size() ? from.size() : to.size();
  if (count != 0) std::memmove(to.data(), from.data(), count);
  return static_cast<uint32_t>(count);
}

// A position in a span, shared by the reader and the writer.
template <typename Span>
class ByteCursor {
 public:
  explicit constexpr ByteCursor(Span span) : span_{span} {}

  constexpr bool ok() const { return ok_; }
  constexpr uint32_t position() const { return static_cast<uint32_t>(position_); }
  constexpr uint32_t remaining() const { return static_cast<uint32_t>(span_.size() - position_); }

  // Fails the cursor for a reason of the caller's, such as a count that makes no sense.
  constexpr void fail() {
    ok_ = false;
    position_ = span_.size();
  }

  // Moves to an offset from the start.
  constexpr void seek(uint64_t offset) {
    if (ok_) position_ = 0;
    take(offset);
  }

 protected:
  // Counts are 64 bits wide so that a product of two outside numbers cannot wrap into a plausible one.
  constexpr Span take(uint64_t count) {
    if (count > remaining()) {
      fail();
      return {};
    }
    const Span taken = span_.subspan(position_, static_cast<size_t>(count));
    position_ += taken.size();
    return taken;
  }

  Span span_;

 private:
  size_t position_ = 0;
  bool ok_ = true;
};

// Once failed, it yields zeros and empty spans.
class ByteReader : public ByteCursor<Bytes> {
 public:
  explicit constexpr ByteReader(Bytes bytes) : ByteCursor{bytes} {}

  constexpr uint8_t u8() { return static_cast<uint8_t>(little(1)); }
  constexpr uint16_t u16() { return static_cast<uint16_t>(little(2)); }
  constexpr uint32_t u32() { return little(4); }
  constexpr uint64_t u64() {
    const uint64_t low = u32();
    return low | uint64_t{u32()} << 32;
  }
  constexpr int8_t i8() { return static_cast<int8_t>(u8()); }
  constexpr int16_t i16() { return static_cast<int16_t>(u16()); }
  constexpr int32_t i32() { return static_cast<int32_t>(u32()); }
  constexpr uint16_t u16be() { return static_cast<uint16_t>(big(2)); }
  constexpr uint32_t u24be() { return big(3); }
  constexpr uint32_t u32be() { return big(4); }

  constexpr Bytes bytes(uint64_t count) { return take(count); }
  constexpr Bytes rest() { return take(remaining()); }
  constexpr void skip(uint64_t count) { take(count); }
  // Fills `to`, or leaves it untouched.
  void copyTo(MutableBytes to) { copyBytes(to, take(to.size())); }

 private:
  constexpr uint32_t little(size_t width) {
    const Bytes field = take(width);
    uint32_t value = 0;
    for (size_t i = field.size(); i-- > 0;) value = value << 8 | field[i];
    return value;
  }
  constexpr uint32_t big(size_t width) {
    uint32_t value = 0;
    for (const uint8_t byte : take(width)) value = value << 8 | byte;
    return value;
  }
};

// Each field takes the low bytes of its value. Calls chain: out.u8(id).u16(length).bytes(data);
class ByteWriter : public ByteCursor<MutableBytes> {
 public:
  explicit constexpr ByteWriter(MutableBytes bytes) : ByteCursor{bytes} {}

  constexpr ByteWriter& u8(uint32_t value) { return little(value, 1); }
  constexpr ByteWriter& u16(uint32_t value) { return little(value, 2); }
  constexpr ByteWriter& u32(uint32_t value) { return little(value, 4); }
  constexpr ByteWriter& u64(uint64_t value) { return little(value, 8); }
  constexpr ByteWriter& u16be(uint32_t value) { return big(value, 2); }
  constexpr ByteWriter& u24be(uint32_t value) { return big(value, 3); }
  constexpr ByteWriter& u32be(uint32_t value) { return big(value, 4); }

  ByteWriter& bytes(Bytes source) {
    copyBytes(take(source.size()), source);
    return *this;
  }
  constexpr ByteWriter& fill(uint64_t count, uint8_t value) {
    for (uint8_t& byte : take(count)) byte = value;
    return *this;
  }
  constexpr ByteWriter& zeros(uint64_t count) { return fill(count, 0); }

  // Steps over bytes that the caller fills, now or later; empty if they do not fit.
  constexpr MutableBytes reserve(uint64_t count) { return take(count); }
  constexpr MutableBytes written() const { return span_.first(position()); }

 private:
  constexpr ByteWriter& little(uint64_t value, size_t width) {
    for (uint8_t& byte : take(width)) {
      byte = static_cast<uint8_t>(value);
      value >>= 8;
    }
    return *this;
  }
  constexpr ByteWriter& big(uint32_t value, size_t width) {
    for (uint8_t& byte : take(width)) byte = static_cast<uint8_t>(value >> 8 * --width);
    return *this;
  }
};

}  // namespace pal
