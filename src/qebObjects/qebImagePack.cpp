// The transfer form of an image, little-endian:
//
//   u32 length of the next three items, header, pixels, 7 zero bytes [, u32 252, metrics block]
//
// The metrics block is there when the header's metrics slot is not zero. No address leaves the process in a slot.
#include <initializer_list>

#include "qebObjects/imageInternal.h"

using namespace qebObjects;

namespace {

constexpr uint32_t kLengthWordSize = 4;
constexpr uint32_t kSpareSize = 7;
constexpr uint32_t kBodyOverhead = sizeof(qebImage_t) + kSpareSize;
constexpr uint32_t kMetricsPartSize = kLengthWordSize + QEB_IMAGE_IR_METRICS_SIZE;

struct PackedImage {
  qebImage_t header{};  // without addresses
  pal::Bytes pixels;
  pal::Bytes metrics;
};

void writeHeader(pal::ByteWriter& out, const qebImage_t& image, uint32_t dataSize) {
  for (const char letter : kImageMagic) out.u8(letter);
  out.u32(image.rows).u32(image.columns).u32(dataSize).u32(image.allocSize);
  out.u32(image.quality).u32(image.swipeSpeed).u32(image.xResolution).u32(image.yResolution);
  out.u16(image.imagerInfo0).u16(image.imagerInfo1).u8(image.pixelDepth);
  out.u8(image.imagerInfo2).u8(image.imagerInfo3).u8(image.imagerInfo4).u8(image.coverage);
  out.zeros(sizeof image.reserved0);
  out.u64(image.pIrMetrics != nullptr ? 1 : 0);
  out.zeros(sizeof image.pixelsSlot + sizeof image.reserved1);
  out.u32(image.imagerFlag);
}

// Returns whether a metrics block follows.
bool readHeader(pal::ByteReader& in, qebImage_t& image) {
  for (char& letter : image.magic) letter = static_cast<char>(in.u8());
  for (uint32_t* word : {&image.rows, &image.columns, &image.dataSize, &image.allocSize, &image.quality,
                         &image.swipeSpeed, &image.xResolution, &image.yResolution}) {
    *word = in.u32();
  }
  image.imagerInfo0 = in.u16();
  image.imagerInfo1 = in.u16();
  for (uint8_t* byte :
       {&image.pixelDepth, &image.imagerInfo2, &image.imagerInfo3, &image.imagerInfo4, &image.coverage}) {
    *byte = in.u8();
  }
  in.skip(sizeof image.reserved0);
  const bool hasMetrics = in.u64() != 0;
  in.skip(sizeof image.pixelsSlot + sizeof image.reserved1);
  image.imagerFlag = in.u32();
  return hasMetrics;
}

qebResult_t pack(pal::Log& log, const qebImage_t& image, pal::Bytes pixelData, qebBlobData_s& packed) {
  const auto dataSize = static_cast<uint32_t>(pixelData.size());
  const bool hasMetrics = image.pIrMetrics != nullptr;
  const uint32_t need = kLengthWordSize + kBodyOverhead + dataSize + (hasMetrics ? kMetricsPartSize : 0);
  if (packed.length < need) {
    packed.length = need;
    return log.error(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Provided buffer to small.\n");
  }
  if (packed.pData == nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Null pointer.\n");

  pal::ByteWriter out{pal::bytesOf(packed)};
  out.u32(kBodyOverhead + dataSize);
  writeHeader(out, image, dataSize);
  out.bytes(pixelData).zeros(kSpareSize);
  if (hasMetrics) {
    out.u32(QEB_IMAGE_IR_METRICS_SIZE)
        .bytes({static_cast<const uint8_t*>(image.pIrMetrics), QEB_IMAGE_IR_METRICS_SIZE});
  }
  return log.leave(QEB_RESULT_OK);
}

qebResult_t parse(pal::Bytes bytes, PackedImage& packed) {
  pal::ByteReader in{bytes};
  const uint32_t bodySize = in.u32();
  const bool hasMetrics = readHeader(in, packed.header);
  packed.pixels = in.bytes(packed.header.dataSize);
  in.skip(kSpareSize);
  if (hasMetrics) {
    if (in.u32() != QEB_IMAGE_IR_METRICS_SIZE) in.fail();
    packed.metrics = in.bytes(QEB_IMAGE_IR_METRICS_SIZE);
  }
  if (!in.ok() || bodySize != uint64_t{kBodyOverhead} + packed.header.dataSize) {
    return pal::Log{kSystemImage}.warn(QEB_RESULT_GEN_BAD_PARAM, "Damaged packed image.\n");
  }
  return _ValidateImage(&packed.header);
}

// An image without pixels may still have one side, as a sensor's 16-bit field gave it. No size bounds that side, and
// every walk over the image would go through all its empty rows.
bool fits(const qebImage_t& header, size_t dataSize) {
  if (pixelCount(header) == 0 && (header.rows > UINT16_MAX || header.columns > UINT16_MAX)) return false;
  return pixelCount(header) <= dataSize && dataSize <= kMaxImageSize;
}

qebResult_t build(const PackedImage& packed, qebImageHandle_t& built) {
  pal::Log log{kSystemImage};
  if (!fits(packed.header, packed.pixels.size())) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid rows|columns\n");
  }
  const auto dataSize = static_cast<uint32_t>(packed.pixels.size());
  Image image = allocateImage(dataSize);
  pal::Buffer<> metrics;
  if (!image || (!packed.metrics.empty() && metrics.assign(packed.metrics) != QEB_RESULT_OK)) {
    return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  }

  *image = packed.header;
  image->dataSize = dataSize;
  image->allocSize = dataSize;
  image->pIrMetrics = metrics.release();
  image->pPixels = pixels(*image).data();
  pal::copyBytes(pixels(*image), packed.pixels);
  built = image.release();
  pal::handOut(built);
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t qebImagePack(qebImageHandle_t hImage, qebBlobData_s* pPacked) {
  pal::Trace trace{kSystemImage};
  QEB_TRY(trace, _ValidateImage(hImage));
  if (pPacked == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Null pointer.\n");
  const uint8_t* source = hImage->pPixels != nullptr ? hImage->pPixels : pixels(*hImage).data();
  return pack(trace, *hImage, {source, hImage->dataSize}, *pPacked);
}

qebResult_t qebImageHeaderPack(qebImageHandle_t hImage, qebBlobData_s* pPacked) {
  pal::Trace trace{kSystemImage};
  if (hImage == nullptr || pPacked == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Wrong input argument\n");
  QEB_TRY(trace, _ValidateImage(hImage));
  return pack(trace, *hImage, {}, *pPacked);
}

qebResult_t qebImageUnPack(const qebBlobData_s* pPacked, qebImageHandle_t* phImage) {
  pal::Trace trace{kSystemImage};
  if (pPacked == nullptr || pPacked->pData == nullptr)
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "packedImage is NULL\n");
  if (phImage == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "phImage is NULL\n");

  PackedImage packed;
  QEB_TRY(trace, parse(pal::bytesOf(*pPacked), packed));
  return trace.leave(build(packed, *phImage));
}

qebResult_t qebImageHeaderUnPack(const qebBlobData_s* pPackedHeader, const uint8_t* pixels, uint32_t pixelSize,
                                 qebImageHandle_t* phImage) {
  pal::Trace trace{kSystemImage};
  if (pPackedHeader == nullptr || pixels == nullptr || pixelSize == 0 || phImage == nullptr) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Wrong input argument\n");
  }

  PackedImage packed;
  QEB_TRY(trace, parse(pal::bytesOf(*pPackedHeader), packed));
  packed.pixels = {pixels, pixelSize};
  QEB_TRY_OR(trace, error, build(packed, *phImage), "qebImageUnPack failed\n");
  return trace.leave(QEB_RESULT_OK);
}

uint32_t qebImageHeaderMaxSize() { return kLengthWordSize + kBodyOverhead + kMetricsPartSize; }
