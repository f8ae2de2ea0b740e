// The fingerprint image: a fixed header and 8-bit grey pixels in one allocation.
//
// Unless noted, a function that takes a handle answers a null handle, a wrong magic or a null output with
// QEB_RESULT_GEN_BAD_PARAM. Images carry no lock; use each from one thread at a time.
#pragma once

#include <jox/qebTypes.h>

// The bits of the quality word that have a meaning outside the imagers.
#define QEB_IMAGE_QUALITY_TOO_FAST UINT32_C(0x00000002)
#define QEB_IMAGE_QUALITY_PRESSURE_TOO_LIGHT UINT32_C(0x00010000)
#define QEB_IMAGE_QUALITY_EMPTY_TOUCH UINT32_C(0x10000000)
#define QEB_IMAGE_QUALITY_PROCESS_FAILED UINT32_C(0x80000000)

// The mode of qebImageCheckUsability in which most quality flags disqualify an image.
#define QEB_IMAGE_USABILITY_STRICT UINT32_C(1)

#define QEB_IMAGE_IR_METRICS_SIZE UINT32_C(252)

// The header, 72 bytes on every target. `allocSize` bytes of pixels follow it, row 0 first and without padding.
// Whoever fills an image keeps rows * columns <= dataSize <= allocSize.
typedef struct qebImage_t {
  char magic[4];  // "QIMG"
  uint32_t rows;
  uint32_t columns;
  uint32_t dataSize;   // pixel bytes in use
  uint32_t allocSize;  // pixel capacity
  uint32_t quality;    // QEB_IMAGE_QUALITY_* and the imagers' own flags
  uint32_t swipeSpeed;
  uint32_t xResolution;  // dots per inch
  uint32_t yResolution;
  uint16_t imagerInfo0;  // the imagerInfo fields are statistics of the imager that made the image
  uint16_t imagerInfo1;
  uint8_t pixelDepth;  // bits per pixel of the data the image was made from
  uint8_t imagerInfo2;
  uint8_t imagerInfo3;
  uint8_t imagerInfo4;
  uint8_t coverage;
  uint8_t reserved0[3];
  // Each pointer has an 8-byte slot, which comes first so that `{}` clears all of it.
  union {
    uint64_t irMetricsSlot;
    void* pIrMetrics;  // owned block of QEB_IMAGE_IR_METRICS_SIZE bytes, or null
  };
  union {
    uint64_t pixelsSlot;
    uint8_t* pPixels;  // where packing takes the pixels from; null means right after the header
  };
  uint32_t reserved1;
  uint32_t imagerFlag;
} qebImage_t;
JOX_STATIC_ASSERT(sizeof(qebImage_t) == 72);

typedef qebImage_t* qebImageHandle_t;

// Makes an image with room for `size` pixels. With `data`, these are copied and must cover rows * columns; without,
// rows and columns must be 0 and the caller fills the image later.
JOX_API qebResult_t qebImageCreate(qebImageHandle_t* phImage, const uint8_t* data, uint32_t size, uint32_t rows,
                                   uint32_t columns, uint32_t quality, uint32_t xResolution, uint32_t yResolution);

// Copies the pixels, geometry, quality, resolutions and coverage into a new image; the other fields start at 0.
JOX_API qebResult_t qebImageClone(qebImageHandle_t hImage, qebImageHandle_t* phClone);

// Frees the image and its metrics block. Only an image that a function here made and that was not given back is freed:
// any other, such as an event's image, one that joxExCaptureImage handed out (which goes to joxExBufferFree) or the
// caller's own record, gives QEB_RESULT_GEN_BAD_PARAM and is left alone.
JOX_API qebResult_t qebImageDestroy(qebImageHandle_t hImage);

// In-place pixel operations.
JOX_API qebResult_t qebImageFlipVertical(qebImageHandle_t hImage);
JOX_API qebResult_t qebImageFlipHorizontal(qebImageHandle_t hImage);
JOX_API qebResult_t qebImageInvertGreyscale(qebImageHandle_t hImage);

// Header fields.
JOX_API qebResult_t qebImageGetRows(qebImageHandle_t hImage, uint32_t* pRows);
JOX_API qebResult_t qebImageGetColumns(qebImageHandle_t hImage, uint32_t* pColumns);
JOX_API qebResult_t qebImageGetQuality(qebImageHandle_t hImage, uint32_t* pQuality);
JOX_API qebResult_t qebImageGetDataSize(qebImageHandle_t hImage, uint32_t* pSize);
JOX_API qebResult_t qebImageGetAllocSize(qebImageHandle_t hImage, uint32_t* pSize);
JOX_API qebResult_t qebImageGetSwipeSpeed(qebImageHandle_t hImage, uint32_t* pSpeed);
JOX_API qebResult_t qebImageGetXResolution(qebImageHandle_t hImage, uint32_t* pRes);
JOX_API qebResult_t qebImageGetYResolution(qebImageHandle_t hImage, uint32_t* pRes);
JOX_API qebResult_t qebImageGetCoverage(qebImageHandle_t hImage, uint8_t* pCoverage);

// Gives the image's own metrics block (not a copy), or null when it has none.
JOX_API qebResult_t qebImageGetIrMetrics(qebImageHandle_t hImage, void** ppMetrics);

// Always QEB_RESULT_GEN_NOT_IMPLEMENTED.
JOX_API qebResult_t qebImageGetAspMetrics(qebImageHandle_t hImage, void** ppMetrics);

// Copies the first `size` pixels; `size` may not exceed dataSize.
JOX_API qebResult_t qebImageGetData(qebImageHandle_t hImage, uint8_t* buffer, uint32_t size);

// Sets *pUsable to 1 or 0. An image whose processing failed is never usable; see QEB_IMAGE_USABILITY_STRICT.
JOX_API qebResult_t qebImageCheckUsability(qebImageHandle_t hImage, uint32_t mode, uint32_t* pUsable);

// Writes the transfer form into the caller's buffer and leaves its length alone. A buffer that is too small gets the
// needed length and QEB_RESULT_GEN_BUFFER_TOO_SMALL.
JOX_API qebResult_t qebImagePack(qebImageHandle_t hImage, qebBlobData_s* pPacked);

// Makes an image from its transfer form. Anything inconsistent or cut short is QEB_RESULT_GEN_BAD_PARAM.
JOX_API qebResult_t qebImageUnPack(const qebBlobData_s* pPacked, qebImageHandle_t* phImage);

// The same pair for callers that carry the pixels separately.
JOX_API qebResult_t qebImageHeaderPack(qebImageHandle_t hImage, qebBlobData_s* pPacked);
JOX_API qebResult_t qebImageHeaderUnPack(const qebBlobData_s* pPackedHeader, const uint8_t* pixels, uint32_t pixelSize,
                                         qebImageHandle_t* phImage);

// The fixed part of an image object: this many bytes plus dataSize are readable from the handle.
JOX_API uint32_t qebImageHeaderSize(void);

// The most that qebImageHeaderPack can need.
JOX_API uint32_t qebImageHeaderMaxSize(void);

// Renders the image as a complete 8-bit grey BMP file and stores its size; a null `buffer` asks for the size only.
// Row 0 is stored first, so viewers show it at the bottom.
JOX_API qebResult_t qebImageToBitmapBits(qebImageHandle_t hImage, uint8_t* buffer, uint32_t* pSize);

// The reverse, for 8-bit bitmaps with a full palette.
JOX_API qebResult_t qebBitmapBitsToImage(const qebBlobData_s* pBmp, qebImageHandle_t* phImage);

// Writes an ANSI/INCITS 381 record, last row first. *pSize is the room on entry and the record's size on return, also
// with QEB_RESULT_GEN_BUFFER_TOO_SMALL. `bigEndian` 0 selects a non-standard variant with every field reversed.
JOX_API qebResult_t qebImageToAnsi381Ex(qebImageHandle_t hImage, uint8_t* out, uint32_t* pSize, uint32_t bigEndian);
JOX_API qebResult_t qebImageToAnsi381(qebImageHandle_t hImage, uint8_t* out, uint32_t* pSize);

// Makes an image from a big-endian record. Rows stay in record order, so a round trip turns the image upside down.
JOX_API qebResult_t qebImageAnsi381TohImage(const uint8_t* record, uint32_t recordSize, qebImageHandle_t* phImage);
