// The head of an uncompressed BMP file: file header, information header and, in ours, a palette of 256 greys.
#pragma once

#include <array>

#include "pal/os/palBytes.h"

namespace qebObjects {

inline constexpr uint32_t kBmpHeadersSize = 54;
inline constexpr uint32_t kBmpHeadSize = kBmpHeadersSize + 256 * 4;
inline constexpr uint16_t kBmpSignature = 'B' | 'M' << 8;
inline constexpr uint16_t kBmpGreyDepth = 8;

// Where the statistics of an image's imager travel in the reserved bytes. imagerInfo3 takes `importantColours`.
enum BmpReservedByte { kBmpImagerInfo4, kBmpImagerInfo0, kBmpImagerInfo2, kBmpImagerInfo1 };

// What our writers choose; all else follows from it.
struct BmpDescription {
  uint32_t rows = 0;
  uint32_t columns = 0;
  std::array<uint8_t, 4> reserved{};
  uint32_t xPixelsPerMetre = 0;
  uint32_t yPixelsPerMetre = 0;
  uint32_t importantColours = 0;
};

// The two headers as some file has them, unchecked.
struct BmpHeaders : BmpDescription {
  uint16_t signature = 0;
  uint32_t pixelOffset = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t imageSize = 0;
};

enum class BmpPalette { kStraight, kInverted };

// The zero bytes that bring a stored row to a multiple of four.
constexpr uint32_t bmpPadding(uint64_t rowSize) { return static_cast<uint32_t>(-rowSize % 4); }

constexpr uint64_t bmpImageSize(uint32_t rows, uint32_t columns) {
  return rows * (uint64_t{columns} + bmpPadding(columns));
}

// Writes kBmpHeadSize bytes.
void writeBmpHead(pal::ByteWriter& out, const BmpDescription& bitmap, BmpPalette palette = BmpPalette::kStraight);

// Reads kBmpHeadersSize bytes.
BmpHeaders readBmpHeaders(pal::ByteReader& in);

}  // namespace qebObjects
