// Foreground masks: ways to tell the finger from the background of a frame.
//
// Each writes one byte a pixel to `mask`, 0 for the background, and returns 0 unless it says otherwise. A scratch
// holds torv_img_curvatureMaskWorkSize bytes and is aligned for 32-bit words.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

JOX_API uint32_t torv_img_curvatureMaskWorkSize(int32_t rows, int32_t cols);

// Marks the pixels whose curvature exceeds 70 % of the frame's upper quartile, that limited to floor..cap. With a
// `count` above 1, further images and masks follow the first, and get torv_img_curvatureMaskHull. A null image asks
// for the size of the scratch.
JOX_API int32_t torv_img_curvatureMask(const int16_t* image, int32_t rows, int32_t cols, int32_t count, int32_t cap,
                                       int32_t floor, uint8_t* mask, void* scratch);
// The same with the usual limits, filled to its convex hull.
JOX_API int32_t torv_img_curvatureMaskHull(const int16_t* image, int32_t rows, int32_t cols, int32_t count,
                                           uint8_t* mask, void* scratch);
// The hull of where the curvature mask is dense; for grey images scaled by 5.
JOX_API int32_t torv_img_boxMask(const int16_t* image, int32_t rows, int32_t cols, int32_t count, uint8_t* mask,
                                 void* scratch);

// The hull of the unsaturated pixels whose diagonal gradient exceeds the threshold, after trimming blank bands or
// after closing.
JOX_API int32_t torv_img_gradientMask(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask, void* scratch,
                                      int32_t threshold);
JOX_API int32_t torv_img_gradientMaskClosed(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask,
                                            void* scratch, int32_t threshold);
// The hull of the pixels whose smoothed gradient magnitude exceeds the threshold.
JOX_API int32_t torv_img_gradientMagnitudeMask(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask,
                                               void* scratch, int32_t threshold);

// Cuts the frame along its most energetic path from top to bottom and keeps the wider side. Returns that energy.
JOX_API int32_t torv_img_seamMask(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask, void* scratch);

// Clears the outer columns whose middle lies `level` above both their ends.
JOX_API int32_t torv_img_sideTrimMask(const int16_t* image, int32_t rows, int32_t cols, int32_t level, uint8_t* mask);
// Likewise, but judges the top and the bottom apart and cuts along a slant.
JOX_API int32_t torv_img_bandEdgeMask(const int16_t* image, int32_t rows, int32_t cols, int32_t level, uint8_t* mask);
// Narrows an existing mask to the hull of its solid areas of moderate level.
JOX_API int32_t torv_img_levelBandMask(const int16_t* image, int32_t rows, int32_t cols, int16_t level, uint8_t* mask,
                                       void* scratch);

// The hull of the connected textured regions of at least `minSize` pixels.
JOX_API int32_t torv_img_regionSizeMask(const int16_t* image, int32_t rows, int32_t cols, int32_t threshold,
                                        int32_t minSize, uint8_t* mask, void* scratch);
// Likewise for a grey image, whose background is then set to `fill`. `mask` doubles as the work memory, and is
// aligned for words.
JOX_API int32_t torv_img_regionFillMask(uint8_t* image, int32_t rows, int32_t cols, uint8_t fill, int32_t threshold,
                                        int32_t minSize, uint8_t* mask);
JOX_API uint32_t torv_img_regionFillMaskWorkSize(int32_t rows, int32_t cols);

// When the first and the last row both step by `level` in the same sense, clears the lower side of the line between
// the two steps.
JOX_API int32_t torv_img_splitMask(const int16_t* image, int32_t rows, int32_t cols, int32_t level, uint8_t* mask,
                                   void* scratch);
// Cuts off, on the left and on the right, along the straight line that best separates smooth from textured pixels.
JOX_API int32_t torv_img_lineSearchMask(const int16_t* image, int32_t rows, int32_t cols, int32_t threshold,
                                        uint8_t* mask, void* scratch);
