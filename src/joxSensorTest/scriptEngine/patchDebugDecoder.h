// What the decoders of a patch's debug entries share.
#pragma once

#include <algorithm>

#include "joxSensorTest/scriptEngine/textSink.h"

namespace scriptEngine {

inline constexpr uint32_t kPatchLineSize = 2048;

// Of an OTP tag's header.
inline constexpr Field kTagLength{0, 12};
inline constexpr Field kTagType{12, 4};

// An entry's selection bits go through two filters of the caller's mask, and an entry is used only when both let some
// of them through. The high nibble is one filter; the other is `lowFilter`.
inline constexpr uint8_t kSelectionHighFilter = 0xF0;
constexpr bool isSelected(uint8_t mask, uint8_t selection, uint8_t lowFilter) {
  const uint32_t shared = mask & selection;
  return (shared & kSelectionHighFilter) != 0 && (shared & lowFilter) != 0;
}

// Rows of equal size, from outside.
class Rows {
 public:
  Rows() = default;
  Rows(pal::Bytes bytes, uint32_t rowSize) : bytes_{bytes}, rowSize_{rowSize} {}
  // Takes `count` rows from the reader, which fails if they are not all there.
  Rows(pal::ByteReader& in, uint32_t count, uint32_t rowSize) : Rows{in.bytes(uint64_t{count} * rowSize), rowSize} {}
  // The same for rows that follow their own 32-bit count.
  static Rows counted(pal::ByteReader& in, uint32_t rowSize) { return {in, in.u32(), rowSize}; }

  uint32_t size() const { return static_cast<uint32_t>(bytes_.size() / rowSize_); }
  pal::Bytes operator[](uint32_t index) const { return bytes_.subspan(index * rowSize_, rowSize_); }

  // In a table of names, each row is a key byte and a text.
  uint8_t key(uint32_t index) const { return (*this)[index][0]; }
  BoundedText name(uint32_t index) const { return BoundedText{(*this)[index].subspan(1)}; }
  // The first row from `first` on with that key, or size().
  uint32_t find(uint32_t wanted, uint32_t first = 0) const {
    while (first < size() && key(first) != wanted) ++first;
    return std::min(first, size());
  }

 private:
  pal::Bytes bytes_;
  uint32_t rowSize_ = 1;
};

// A caller's text buffer while it is being filled.
class TextBuffer {
 public:
  TextBuffer(char* text, uint32_t size) : cursor_{text}, size_{size}, free_{size} {}

  TextSink sink() { return {&cursor_, &free_}; }
  // Terminates the text and returns the bytes used.
  uint32_t finish() {
    if (free_ == 0) return 0;
    *cursor_ = '\0';
    return size_ - free_ + 1;
  }

 private:
  char* cursor_;
  uint32_t size_;
  uint32_t free_;
};

struct PatchDecoder {
  TextSink out;
  pal::Bytes data;
  pal::MutableBytes map;

  // From the location entry.
  uint16_t statusOffset;
  uint16_t parameterOffset;
  uint8_t columns;
  uint8_t rows;

  Rows statusNames;
  Rows valueNames;

  pal::ByteReader dataAt(uint32_t offset) const {
    pal::ByteReader in{data};
    in.seek(offset);
    return in;
  }

  // The first mapRows rows of the map, filled with `blank`; nothing if the caller's buffer is too small.
  pal::MutableBytes clearedMap(uint32_t mapRows, uint8_t blank) const {
    if (map.size() <= mapRows * columns) return {};
    std::ranges::fill(map.first(mapRows * columns), blank);
    return map.first(mapRows * columns);
  }

  // Prints the bytes under a mask, those that are then `blank` as gaps, and ends the line.
  void printCells(pal::Bytes cells, uint8_t mask, uint8_t blank);
  void printMap(pal::Bytes cells, uint8_t mask, uint8_t blank);
};

// Prints the fields that the payload describes. Returns whether it met the end marker, behind which the reader then
// stands.
bool printStructure(PatchDecoder& decoder, pal::ByteReader& payload);

}  // namespace scriptEngine
