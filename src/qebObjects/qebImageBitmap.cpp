// Images to and from the bytes of an 8-bit grey BMP file.
#include "qebObjects/bmpFormat.h"
#include "qebObjects/imageInternal.h"

using namespace qebObjects;

namespace {

// Not 39.37: files already written, and their readers, use the whole number.
constexpr int32_t kInchesPerMetre = 39;

BmpDescription describe(const qebImage_t& image) {
  BmpDescription bitmap{.rows = image.rows,
                        .columns = image.columns,
                        .xPixelsPerMetre = image.xResolution * kInchesPerMetre,
                        .yPixelsPerMetre = image.yResolution * kInchesPerMetre,
                        .importantColours = image.imagerInfo3};
  bitmap.reserved[kBmpImagerInfo0] = static_cast<uint8_t>(image.imagerInfo0);
  bitmap.reserved[kBmpImagerInfo1] = static_cast<uint8_t>(image.imagerInfo1);
  bitmap.reserved[kBmpImagerInfo2] = image.imagerInfo2;
  bitmap.reserved[kBmpImagerInfo4] = image.imagerInfo4;
  return bitmap;
}

// Empty if there is no memory.
pal::Buffer<> _ImageToBitmapBits(const qebImage_t& image, uint32_t size) {
  pal::Buffer<> bits;
  if (bits.allocate(size) != QEB_RESULT_OK) return bits;
  pal::ByteWriter out{bits};
  writeBmpHead(out, describe(image));
  for (uint32_t row = 0; row < image.rows; ++row) out.bytes(rowOf(image, row)).zeros(bmpPadding(image.columns));
  return bits;
}

uint32_t dotsPerInch(uint32_t pixelsPerMetre) {
  return static_cast<uint32_t>(static_cast<int32_t>(pixelsPerMetre) / kInchesPerMetre);
}

// The distance between stored rows, or 0 unless this is a grey bitmap whose rows all lie in `available` bytes.
uint64_t rowStride(const BmpHeaders& headers, uint32_t available) {
  if (headers.signature != kBmpSignature || headers.bitsPerPixel != kBmpGreyDepth) return 0;
  if (headers.rows == 0 || headers.columns == 0) return 0;
  // An uncompressed bitmap need not state its size.
  const uint64_t stride = headers.imageSize != 0 ? headers.imageSize / headers.rows : bmpImageSize(1, headers.columns);
  return stride >= headers.columns && stride * headers.rows <= available ? stride : 0;
}

}  // namespace

qebResult_t qebImageToBitmapBits(qebImageHandle_t hImage, uint8_t* buffer, uint32_t* pSize) {
  pal::Trace trace{kSystemImage};
  QEB_TRY(trace, _ValidateImage(hImage));
  if (pSize == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer pSize \n");
  QEB_TRY(trace, validateGeometry(*hImage));
  const uint64_t size = kBmpHeadSize + bmpImageSize(hImage->rows, hImage->columns);
  if (size > UINT32_MAX) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid rows|columns\n");

  *pSize = static_cast<uint32_t>(size);
  if (buffer == nullptr) return trace.leave(QEB_RESULT_OK);
  const pal::Buffer<> bits = _ImageToBitmapBits(*hImage, *pSize);
  if (!bits) return trace.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "Error allocating memory.\n");
  pal::copyBytes({buffer, *pSize}, bits);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebBitmapBitsToImage(const qebBlobData_s* pBmp, qebImageHandle_t* phImage) {
  pal::Trace trace{kSystemImage};
  if (pBmp == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid bmp buffer pointer.\n");
  pal::ByteReader in{pal::bytesOf(*pBmp)};
  const BmpHeaders headers = readBmpHeaders(in);
  in.seek(kBmpHeadSize);
  const uint64_t stride = rowStride(headers, in.remaining());
  if (stride == 0) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Not a complete 8-bit bitmap.\n");

  pal::Buffer<> unpadded;
  if (unpadded.allocate(uint64_t{headers.rows} * headers.columns) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  pal::ByteWriter out{unpadded};
  for (uint32_t row = 0; row < headers.rows; ++row) out.bytes(in.bytes(stride).first(headers.columns));

  QEB_TRY_OR(trace, error,
             qebImageCreate(phImage, unpadded.data(), unpadded.size(), headers.rows, headers.columns, 0,
                            dotsPerInch(headers.xPixelsPerMetre), dotsPerInch(headers.yPixelsPerMetre)),
             "qebImageCreate failed with %d result\n");
  return trace.leave(QEB_RESULT_OK);
}
