// Image dumps for debugging, as binary PGM files. `comment` may be null; 16-bit pixels are written little-endian.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

JOX_API qebResult_t SaveDataToPgmFile(const char* path, const char* comment, const uint8_t* data, uint32_t width,
                                      uint32_t height);
JOX_API qebResult_t SaveUint16DataToPgmFile(const char* path, const char* comment, const uint16_t* data, uint32_t width,
                                            uint32_t height);

// Signed pixels, with 0 as mid grey.
JOX_API qebResult_t SaveInt16DataToPgm16File(const char* path, const char* comment, const int16_t* data, uint32_t width,
                                             uint32_t height);

// Signed pixels, with low..high stretched over 0..255. An empty range is a bad parameter.
JOX_API qebResult_t SaveInt16DataToPgm8File(const char* path, const char* comment, const int16_t* data, uint32_t width,
                                            uint32_t height, int16_t low, int16_t high);
