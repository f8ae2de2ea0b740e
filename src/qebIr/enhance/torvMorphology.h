// Operations on masks: one byte a pixel, 0 for the background. All work in place and return 0.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// Each pass sets a pixel to the AND, or the OR, of its four neighbours; the pixel itself takes no part.
// The scratch holds one mask.
JOX_API int32_t torv_img_erode4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch);
JOX_API int32_t torv_img_dilate4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch);
JOX_API int32_t torv_img_open4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch);
JOX_API int32_t torv_img_close4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch);

// The background becomes 1 and all else 0.
JOX_API int32_t torv_img_invertMask(uint8_t* mask, int32_t rows, int32_t cols);
JOX_API int32_t torv_img_fillMask255(uint8_t* mask, int32_t rows, int32_t cols);

// From each edge inward, clears the rows and columns whose middle half is blank.
JOX_API int32_t torv_img_trimBlankBands(uint8_t* mask, int32_t rows, int32_t cols);

// Sets the pixels in and on the convex hull of the set ones to 255. Pixels in a single row have no hull and are
// cleared. The scratch holds 8 bytes a row. Mind the order of the sides.
JOX_API int32_t torv_img_convexHullFill(uint8_t* mask, int32_t cols, int32_t rows, void* scratch);
