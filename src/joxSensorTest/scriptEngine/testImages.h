// Test data as 8-bit grey BMP files with captions. Row 0 of a picture is the bottom line in a viewer.
#pragma once

#include <jox/qebTypes.h>

// Scales the values around their midrange, and says in three captions what black, mid-grey and white stand for.
JOX_API qebResult_t joxSnsrTestCreateBmpFromInt16Data(uint16_t columns, uint16_t rows, const int16_t* values,
                                                      const char* fileName);

// Writes the pixels above one band per caption, on black at least minimumWidth wide. Neither side may exceed 65535.
JOX_API qebResult_t joxSnsrTestCreateDataBmp(uint32_t columns, uint32_t rows, const uint8_t* pixels,
                                             const char* fileName, uint16_t captionCount, const char* const* captions,
                                             uint16_t minimumWidth);

// Draws as much of the text as fits into the ten rows from startRow; with drawLine the first of them is white.
JOX_API qebResult_t joxSnsrTestAddTextToImageData(const char* text, uint32_t startRow, uint32_t drawLine,
                                                  uint8_t* picture, uint16_t pictureRows, uint16_t pictureColumns);

// FILE_OPEN_FAILED or FILE_WRITE_FAILED, here and above, if the file was not written whole.
JOX_API qebResult_t joxSnsrTestWriteUint8DataToBmp(uint32_t rows, uint32_t columns, const uint8_t* pixels,
                                                   uint32_t invertPalette, const char* fileName);
