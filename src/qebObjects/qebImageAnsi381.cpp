// Images to and from ANSI/INCITS 381 finger image records: one finger, one view, uncompressed.
#include "qebObjects/imageInternal.h"

using namespace qebObjects;

namespace {

constexpr uint32_t kRecordHeaderSize = 36;
constexpr uint32_t kImageHeaderSize = 14;
constexpr uint32_t kHeadersSize = kRecordHeaderSize + kImageHeaderSize;
constexpr uint32_t kLineLengthsOffset = 45;

constexpr uint32_t kFormatIdentifier = 0x46495200;  // "FIR"
constexpr uint32_t kVersion = 0x30313000;           // "010"
constexpr uint16_t kCbeffProductOwner = 0x0028;
constexpr uint16_t kCbeffProductType = 0x0401;
constexpr uint16_t kUnreportedDevice = 0;
constexpr uint16_t kAcquisitionLevel = 30;
constexpr uint8_t kFingerCount = 1;
constexpr uint8_t kPixelsPerInch = 1;
constexpr uint8_t kUncompressed = 0;

constexpr uint8_t kUnknownFinger = 0;
constexpr uint8_t kViewCount = 1;
constexpr uint8_t kViewNumber = 1;
constexpr uint8_t kUndefinedQuality = 254;
constexpr uint8_t kLiveScanPlain = 0;

// Writes numbers in the byte order of one record.
struct FieldWriter {
  pal::ByteWriter& out;
  bool bigEndian;

  FieldWriter& u8(uint32_t value) {
    out.u8(value);
    return *this;
  }
  FieldWriter& u16(uint32_t value) {
    bigEndian ? out.u16be(value) : out.u16(value);
    return *this;
  }
  FieldWriter& u32(uint32_t value) {
    bigEndian ? out.u32be(value) : out.u32(value);
    return *this;
  }
};

void _FillAnsi381RecordHeader(FieldWriter fields, const qebImage_t& image) {
  fields.u32(kFormatIdentifier).u32(kVersion);
  fields.u16(0).u32(kHeadersSize + image.dataSize);  // 48 bits, whose upper 16 come first in either order
  fields.u16(kCbeffProductOwner).u16(kCbeffProductType).u16(kUnreportedDevice).u16(kAcquisitionLevel);
  fields.u8(kFingerCount).u8(kPixelsPerInch);
  fields.u16(image.xResolution).u16(image.yResolution);  // of the scan
  fields.u16(image.xResolution).u16(image.yResolution);  // of the image
  fields.u8(image.pixelDepth).u8(kUncompressed).u16(0);
}

void _FillAnsi381ImageHeader(FieldWriter fields, const qebImage_t& image) {
  fields.u32(kImageHeaderSize + image.dataSize);
  fields.u8(kUnknownFinger).u8(kViewCount).u8(kViewNumber).u8(kUndefinedQuality).u8(kLiveScanPlain);
  fields.u16(image.columns).u16(image.rows).u8(0);
}

}  // namespace

qebResult_t qebImageToAnsi381Ex(qebImageHandle_t hImage, uint8_t* out, uint32_t* pSize, uint32_t bigEndian) {
  pal::Trace trace{kSystemImage};
  if (hImage == nullptr || pSize == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid image pointer\n");
  QEB_TRY(trace, validateGeometry(*hImage));
  if (hImage->rows > UINT16_MAX || hImage->columns > UINT16_MAX) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid rows|columns\n");
  }
  const uint32_t room = std::exchange(*pSize, kHeadersSize + hImage->dataSize);
  if (out == nullptr || room < *pSize) return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);

  pal::ByteWriter record{{out, *pSize}};
  _FillAnsi381RecordHeader({record, bigEndian != 0}, *hImage);
  _FillAnsi381ImageHeader({record, bigEndian != 0}, *hImage);
  for (uint32_t row = hImage->rows; row-- > 0;) record.bytes(rowOf(*hImage, row));
  record.zeros(record.remaining());  // dataSize may exceed rows * columns
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebImageToAnsi381(qebImageHandle_t hImage, uint8_t* out, uint32_t* pSize) {
  return qebImageToAnsi381Ex(hImage, out, pSize, 1);
}

qebResult_t qebImageAnsi381TohImage(const uint8_t* record, uint32_t recordSize, qebImageHandle_t* phImage) {
  pal::Trace trace{kSystemImage};
  if (record == nullptr || recordSize < kHeadersSize || phImage == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid input parameter\n");
  }
  pal::ByteReader in{{record, recordSize}};
  in.seek(kLineLengthsOffset);
  const uint32_t columns = in.u16be();
  const uint32_t rows = in.u16be();
  trace.status("Image size: %d x %d\n", columns, rows);
  if (columns == 0 || rows == 0) return trace.leave(QEB_RESULT_GEN_INVALID);

  in.seek(kHeadersSize);
  const pal::Bytes data = in.bytes(rows * columns);
  if (!in.ok()) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid input parameter\n");
  return trace.leave(qebImageCreate(phImage, data.data(), rows * columns, rows, columns, 0, 0, 0));
}
