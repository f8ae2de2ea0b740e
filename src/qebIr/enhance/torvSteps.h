// The per-pixel steps of the pipelines: offsets, contrast, grey levels and scores. All work in place.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// Evens out, row by row, the offset between the even and the odd columns.
JOX_API void torv_img_removeColumnParity(int16_t* image, int32_t rows, int32_t cols);

// Subtract from each row, or column, half the mean of its masked pixels.
JOX_API void torv_img_removeRowOffset(int16_t* image, int32_t rows, int32_t cols, const uint8_t* mask);
JOX_API void torv_img_removeColumnOffset(int16_t* image, int32_t rows, int32_t cols, const uint8_t* mask);

// Subtract from each row its median, smoothed over the neighbouring rows. A null 32-bit image asks for the size of the
// scratch. The weighted median favours dark pixels and pixels on slopes.
JOX_API int32_t torv_img_removeRowMedian32(int32_t* image, int32_t rows, int32_t cols, void* scratch);
JOX_API uint32_t torv_img_rowMedianWorkSize(int32_t rows, int32_t cols);
JOX_API int32_t torv_img_removeRowWeightedMedian16(int16_t* image, int32_t rows, int32_t cols, void* scratch);
JOX_API uint32_t torv_img_rowWeightedMedianWorkSize(int32_t rows, int32_t cols);

// Histogram equalisation to lo..hi, by all pixels or by the masked ones. Every level that occurs weighs `increment`
// more. `histogram` has room for hi - lo + 1 counters. An image of one level stays as it is.
JOX_API void torv_img_equalize(int16_t* image, int32_t rows, int32_t cols, int32_t hi, int32_t lo, int32_t* histogram,
                               int32_t increment);
JOX_API void torv_img_equalizeMasked(int16_t* image, const uint8_t* mask, int32_t rows, int32_t cols, int32_t hi,
                                     int32_t lo, int32_t* histogram, int32_t increment);

// Stretch two percentiles of each tile to lo and hi, blending between the tiles' centres. An image smaller than a tile
// stays as it is.
JOX_API void torv_img_tileNormalize16(int16_t* image, int32_t rows, int32_t cols, int32_t tileWidth, int32_t tileHeight,
                                      int16_t lo, int16_t hi, int32_t lowPercentile, int32_t highPercentile,
                                      void* scratch);
JOX_API void torv_img_tileNormalize32(int32_t* image, int32_t rows, int32_t cols, int32_t tile, int32_t lo, int32_t hi,
                                      int32_t lowPercentile, int32_t highPercentile, void* scratch);
JOX_API uint32_t torv_img_tileNormalizeWorkSize16(int32_t rows, int32_t cols, int32_t tileWidth, int32_t tileHeight);
JOX_API uint32_t torv_img_tileNormalizeWorkSize32(int32_t rows, int32_t cols, int32_t tile);

// Turns -3500..3500 into grey levels, one byte a pixel from the start of the same buffer.
JOX_API void torv_img_toGray8(int16_t* image, int32_t rows, int32_t cols);

// Sets the background to mid grey and returns the percentage of foreground.
JOX_API int32_t torv_img_applyMask8(uint8_t* image, int32_t rows, int32_t cols, const uint8_t* mask);

// The percentage of foreground, negated when more than 4 % are blank at both ends: of the first row, or of all rows.
JOX_API int32_t torv_img_maskScore(const uint8_t* mask, int32_t rows, int32_t cols);
JOX_API int32_t torv_img_maskScoreColumns(const uint8_t* mask, int32_t rows, int32_t cols);
