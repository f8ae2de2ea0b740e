// Uncompressed 8-bit grey BMP files. Viewers show the first stored row at the bottom.
#pragma once

#include <jox/qebImage.h>

#include <cstdio>

// The `mode` in which an input row is `rawColumns` 8-bit pixels followed by 4-bit pixels, two to a byte. In any other
// mode rows are plain and `rawColumns` is not used.
inline constexpr uint32_t FCL_BMP_MODE_PACKED_4BIT = 1;

// Write an image to exactly the given path, replacing an existing file.
JOX_API qebResult_t fclWriteImageToBmpA(const char* fileName, qebImageHandle_t hImage);
JOX_API qebResult_t fclWriteImageToBmpW(const uint16_t* fileName, qebImageHandle_t hImage);
JOX_API qebResult_t fclWriteImageToBmpFile(const char* fileName, qebImageHandle_t hImage);
JOX_API qebResult_t qebImage2bmp(qebImageHandle_t hImage, const char* fileName);

// Rewrites the headers and palette at the start of an open file and keeps the rows behind them.
JOX_API qebResult_t fclUpdateBmpHeaderOpen(FILE* file, uint32_t rows, uint32_t columns);

// The same by name; `create` 1 starts an empty file. With `keepOpen` it returns the file positioned at its end, or null
// on failure; without, always null.
JOX_API FILE* fclUpdateBmpHeader(const char* fileName, uint32_t rows, uint32_t columns, uint32_t create,
                                 uint32_t keepOpen);

// Writes the headers and a straight or inverted palette at the file's position and tells how many zero bytes must
// follow each row.
JOX_API qebResult_t fclInitBmpFile(uint32_t rows, uint32_t columns, uint32_t invert, uint32_t* pPadLength, FILE* file);

// The same into a new file, which is returned open; null on failure.
JOX_API FILE* qebInitBmpFile(const char* fileName, uint32_t rows, uint32_t columns, uint32_t invert,
                             uint32_t* pPadLength);

// Writes raw rows as a new file, `columns` pixels wide. `order` 0 stores the last row first.
JOX_API qebResult_t fclSaveBmpFile(const uint8_t* pixels, const char* fileName, uint32_t rows, uint32_t columns,
                                   uint32_t order, uint32_t mode, uint32_t rawColumns);

// The same from a file of exactly rows * columns bytes.
JOX_API qebResult_t fclSaveBmpFileFromRawFile(const char* rawFileName, const char* fileName, uint32_t rows,
                                              uint32_t columns, uint32_t order, uint32_t mode, uint32_t rawColumns);

// Appends one padded row. Unlike above, `columns` counts the bytes of the input row, packed or not.
JOX_API qebResult_t fclSaveBmpRow(const uint8_t* row, FILE* file, uint32_t columns, uint32_t mode, uint32_t rawColumns);

// Write as many whole rows as `data` holds, in order, to an open file or a new one. Failures are only logged.
JOX_API void fclFp2bmp(const uint8_t* data, uint32_t dataSize, uint32_t columns, FILE* file);
JOX_API void qebFp2bmp(const uint8_t* data, uint32_t dataSize, uint32_t columns, const char* fileName);

// Reads a BMP into a new tracked buffer of one byte per pixel (the first, for deeper files), with the imager
// statistics that qebImage2bmp keeps in the headers. `topDown` keeps the stored row order. Besides the usual results
// it answers 103 for an empty file or image and 1 when memory runs out.
JOX_API qebResult_t fclLoadBmpImage(uint8_t** ppPixels, const char* fileName, uint32_t* pRows, uint32_t* pColumns,
                                    uint32_t* pImagerInfo0, uint32_t* pImagerInfo1, uint32_t* pXResolution,
                                    uint32_t* pYResolution, int32_t* pImagerInfo2, uint8_t* pImagerInfo3,
                                    uint8_t* pImagerInfo4, uint32_t topDown);
