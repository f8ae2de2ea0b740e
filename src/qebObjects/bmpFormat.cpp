#include "qebObjects/bmpFormat.h"

namespace qebObjects {
namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint16_t kPlanes = 1;
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kAllColoursUsed = 0;

}  // namespace

void writeBmpHead(pal::ByteWriter& out, const BmpDescription& bitmap, BmpPalette palette) {
  const auto imageSize = static_cast<uint32_t>(bmpImageSize(bitmap.rows, bitmap.columns));
  out.u16(kBmpSignature).u32(kBmpHeadSize + imageSize).bytes(bitmap.reserved).u32(kBmpHeadSize);

  out.u32(kInfoHeaderSize).u32(bitmap.columns).u32(bitmap.rows).u16(kPlanes).u16(kBmpGreyDepth);
  out.u32(kUncompressed).u32(imageSize).u32(bitmap.xPixelsPerMetre).u32(bitmap.yPixelsPerMetre);
  out.u32(kAllColoursUsed).u32(bitmap.importantColours);

  for (uint32_t index = 0; index <= UINT8_MAX; ++index) {
    const uint32_t grey = palette == BmpPalette::kInverted ? UINT8_MAX - index : index;
    out.u8(grey).u8(grey).u8(grey).u8(0);
  }
}

BmpHeaders readBmpHeaders(pal::ByteReader& in) {
  BmpHeaders headers;
  headers.signature = in.u16();
  in.skip(sizeof(uint32_t));  // the file's size
  in.copyTo(headers.reserved);
  headers.pixelOffset = in.u32();

  in.skip(sizeof kInfoHeaderSize);
  headers.columns = in.u32();
  headers.rows = in.u32();
  in.skip(sizeof kPlanes);
  headers.bitsPerPixel = in.u16();
  in.skip(sizeof kUncompressed);
  headers.imageSize = in.u32();
  headers.xPixelsPerMetre = in.u32();
  headers.yPixelsPerMetre = in.u32();
  in.skip(sizeof kAllColoursUsed);
  headers.importantColours = in.u32();
  return headers;
}

}  // namespace qebObjects
