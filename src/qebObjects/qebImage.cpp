// Making, querying and turning images.
#include <algorithm>

#include "pal/os/palHandleNumber.h"
#include "qebObjects/imageInternal.h"

using namespace qebObjects;

namespace {

// The header and eight spare bytes behind the pixels: what callers count as an image's fixed part, and copy with it.
constexpr uint32_t kFixedSize = 80;

constexpr uint32_t kQualityRefusedAtCreation = 0x70002000;
constexpr uint32_t kQualityToleratedWhenStrict = 0x03490FC0;

template <typename T>
qebResult_t getField(const qebImage_t* image, T qebImage_t::*field, T* out,
                     const char* function = __builtin_FUNCTION()) {
  pal::Trace trace{kSystemImage, function};
  QEB_TRY(trace, _ValidateImage(image));
  if (out == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  *out = image->*field;
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace

namespace qebObjects {

// A record of the caller's own, such as the image in an event's data, is read for its magic; an object of the library's
// that is not an image is refused before any of it is read. The sizes of an image that the library made are held to
// the block that it made for them, since a caller may have raised them.
qebResult_t _ValidateImage(const qebImage_t* image) {
  pal::Log log{kSystemImage};
  if (image == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid qebImage pointer.\n");
  if (pal::isHandleNumber(image)) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "The qebImage pointer is a handle.\n");
  const std::optional<pal::LiveBlock> block = pal::lookUp(image);
  const bool made = block && block->kind == pal::BlockKind::kImage;
  if (block && !made && block->kind != pal::BlockKind::kBytes) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "The qebImage pointer is another kind of object.\n");
  }
  if (!std::ranges::equal(image->magic, kImageMagic))
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid qebImage magic.\n");
  if (made && std::max(image->allocSize, image->dataSize) > block->size - kFixedSize) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "The qebImage claims %u bytes of pixels, and holds %u.\n",
                    std::max(image->allocSize, image->dataSize), block->size - kFixedSize);
  }
  return QEB_RESULT_OK;
}

bool isImage(const qebImage_t* image) { return _ValidateImage(image) == QEB_RESULT_OK; }

qebResult_t validateGeometry(const qebImage_t& image) {
  if (pixelCount(image) <= image.dataSize && image.dataSize <= image.allocSize) return QEB_RESULT_OK;
  return pal::Log{kSystemImage}.error(QEB_RESULT_GEN_BAD_PARAM,
                                      "Not true: (pRow2 - pRow1 + cols) <= pImage->dataSize\n");
}

Image allocateImage(uint32_t capacity) {
  Image image{static_cast<qebImage_t*>(pal::allocate(uint64_t{capacity} + kFixedSize))};
  if (image) {
    pal::setKind(image.get(), pal::BlockKind::kImage);
    std::ranges::copy(kImageMagic, image->magic);
    image->allocSize = capacity;
  }
  return image;
}

}  // namespace qebObjects

qebResult_t qebImageCreate(qebImageHandle_t* phImage, const uint8_t* data, uint32_t size, uint32_t rows,
                           uint32_t columns, uint32_t quality, uint32_t xResolution, uint32_t yResolution) {
  pal::Trace trace{kSystemImage};
  const uint64_t area = uint64_t{rows} * columns;
  if (phImage == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid qebImage_t pointer\n");
  if (data != nullptr && area == 0) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid rows|columns\n");
  if (data == nullptr && (rows != 0 || columns != 0)) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid data buffer pointer\n");
  }
  if (size == 0 || size < area || size > kMaxImageSize) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid data buffer size\n");
  }
  if ((quality & kQualityRefusedAtCreation) != 0) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid quality flag: %x\n", quality);
  }

  Image image = allocateImage(size);
  if (!image) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  image->rows = rows;
  image->columns = columns;
  image->quality = quality;
  image->xResolution = xResolution;
  image->yResolution = yResolution;
  if (data != nullptr) image->dataSize = pal::copyBytes(pixelArea(*image), {data, size});
  *phImage = image.release();
  pal::handOut(*phImage);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebImageClone(qebImageHandle_t hImage, qebImageHandle_t* phClone) {
  pal::Trace trace{kSystemImage};
  if (phClone == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid qebImageHandle_t pointer\n");
  QEB_TRY(trace, _ValidateImage(hImage));
  QEB_TRY(trace, qebImageCreate(phClone, pixels(*hImage).data(), hImage->dataSize, hImage->rows, hImage->columns,
                                hImage->quality, hImage->xResolution, hImage->yResolution));
  (*phClone)->coverage = hImage->coverage;
  return trace.leave(QEB_RESULT_OK);
}

void qebObjects::destroyImage(qebImage_t* image) {
  if (image == nullptr) return;
  pal::deallocate(image->pIrMetrics);
  pal::deallocate(image);
}

// The image of an event, an image inside an event's data and a record of the caller's own are not the caller's to
// free: nothing of them is read.
qebResult_t qebImageDestroy(qebImageHandle_t hImage) {
  pal::Trace trace{kSystemImage};
  if (hImage == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid qebImage pointer.\n");
  if (!pal::reclaim(hImage, {pal::BlockKind::kImage})) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "The image is none that was handed out.\n");
  }
  destroyImage(hImage);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebImageFlipVertical(qebImageHandle_t hImage) {
  pal::Trace trace{kSystemImage};
  QEB_TRY(trace, _ValidateImage(hImage));
  QEB_TRY(trace, validateGeometry(*hImage));
  for (uint32_t row = 0; row < hImage->rows / 2; ++row) {
    std::ranges::swap_ranges(rowOf(*hImage, row), rowOf(*hImage, hImage->rows - 1 - row));
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebImageFlipHorizontal(qebImageHandle_t hImage) {
  pal::Trace trace{kSystemImage};
  QEB_TRY(trace, _ValidateImage(hImage));
  QEB_TRY(trace, validateGeometry(*hImage));
  for (uint32_t row = 0; row < hImage->rows; ++row) std::ranges::reverse(rowOf(*hImage, row));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebImageInvertGreyscale(qebImageHandle_t hImage) {
  pal::Trace trace{kSystemImage};
  QEB_TRY(trace, _ValidateImage(hImage));
  QEB_TRY(trace, validateGeometry(*hImage));
  for (uint8_t& pixel : pixels(*hImage).first(pixelCount(*hImage))) pixel = UINT8_MAX - pixel;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebImageGetRows(qebImageHandle_t hImage, uint32_t* pRows) {
  return getField(hImage, &qebImage_t::rows, pRows);
}

qebResult_t qebImageGetColumns(qebImageHandle_t hImage, uint32_t* pColumns) {
  return getField(hImage, &qebImage_t::columns, pColumns);
}

qebResult_t qebImageGetQuality(qebImageHandle_t hImage, uint32_t* pQuality) {
  return getField(hImage, &qebImage_t::quality, pQuality);
}

qebResult_t qebImageGetDataSize(qebImageHandle_t hImage, uint32_t* pSize) {
  return getField(hImage, &qebImage_t::dataSize, pSize);
}

qebResult_t qebImageGetAllocSize(qebImageHandle_t hImage, uint32_t* pSize) {
  return getField(hImage, &qebImage_t::allocSize, pSize);
}

qebResult_t qebImageGetSwipeSpeed(qebImageHandle_t hImage, uint32_t* pSpeed) {
  return getField(hImage, &qebImage_t::swipeSpeed, pSpeed);
}

qebResult_t qebImageGetXResolution(qebImageHandle_t hImage, uint32_t* pRes) {
  return getField(hImage, &qebImage_t::xResolution, pRes);
}

qebResult_t qebImageGetYResolution(qebImageHandle_t hImage, uint32_t* pRes) {
  return getField(hImage, &qebImage_t::yResolution, pRes);
}

qebResult_t qebImageGetCoverage(qebImageHandle_t hImage, uint8_t* pCoverage) {
  return getField(hImage, &qebImage_t::coverage, pCoverage);
}

qebResult_t qebImageGetIrMetrics(qebImageHandle_t hImage, void** ppMetrics) {
  return getField(hImage, &qebImage_t::pIrMetrics, ppMetrics);
}

qebResult_t qebImageGetAspMetrics(qebImageHandle_t, void**) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }

qebResult_t qebImageGetData(qebImageHandle_t hImage, uint8_t* buffer, uint32_t size) {
  pal::Trace trace{kSystemImage};
  if (buffer == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid data buffer pointer.\n");
  QEB_TRY(trace, _ValidateImage(hImage));
  if (size > hImage->dataSize) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid dataSize ,equals to 0.\n");
  pal::copyBytes({buffer, size}, pixels(*hImage));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebImageCheckUsability(qebImageHandle_t hImage, uint32_t mode, uint32_t* pUsable) {
  pal::Trace trace{kSystemImage};
  QEB_TRY(trace, _ValidateImage(hImage));
  if (pUsable == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid usable pointer.\n");
  const uint32_t tolerated =
      mode == QEB_IMAGE_USABILITY_STRICT ? kQualityToleratedWhenStrict : ~QEB_IMAGE_QUALITY_PROCESS_FAILED;
  *pUsable = (hImage->quality & ~tolerated) == 0 ? 1 : 0;
  return trace.leave(QEB_RESULT_OK);
}

uint32_t qebImageHeaderSize() { return kFixedSize; }
