// Filters over a pixel's neighbourhood, and the derivatives that the masks are built from.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "qebIr/enhance/plane.h"

// The weighted mean under a kernel, with the image mirrored at its edges. The destination must not be the source.
// Returns 1, and does nothing, when a side of the kernel is even.
JOX_API int32_t torv_img_convolve(const int16_t* source, int32_t rows, int32_t cols, const int16_t* kernel,
                                  int32_t kernelRows, int32_t kernelCols, int16_t* destination);

// The mixed second derivative, and the magnitude of the Hessian's determinant. The outermost pixels copy their inner
// neighbours; an image without inner pixels gives zeros.
JOX_API int32_t torv_img_diagonalGradient(const int16_t* image, int32_t rows, int32_t cols, int32_t* out);
JOX_API int32_t torv_img_curvatureMap(const int16_t* image, int32_t rows, int32_t cols, int32_t* out);

// Replaces each pixel by its rank in the surrounding square, scaled to -3500..3500.
JOX_API void torv_img_localRank16(const int16_t* source, int16_t* destination, int32_t rows, int32_t cols,
                                  int32_t radius);
JOX_API void torv_img_localRankInPlace16(int16_t* image, int32_t rows, int32_t cols, int32_t radius, void* scratch);
JOX_API uint32_t torv_img_localRankWorkSize(int32_t rows, int32_t cols);

// Enlarges a grid `tile` times, interpolating between the centres of its cells.
JOX_API void torv_img_upsampleGrid(const int32_t* grid, int32_t gridRows, int32_t gridCols, int32_t tile, int32_t* out);

// Clear the `width` outermost rings of an image, or fill them from the nearest pixel within.
JOX_API int32_t torv_img_clearBorder8(uint8_t* image, int32_t rows, int32_t cols, int32_t width);
JOX_API int32_t torv_img_replicateBorder8(uint8_t* image, int32_t rows, int32_t cols, int32_t width);
JOX_API int32_t torv_img_replicateBorder32(int32_t* image, int32_t rows, int32_t cols, int32_t width);

namespace enhance {

constexpr int16_t kTriangle3[] = {10000, 20000, 10000};
constexpr int16_t kGaussian5[] = {3239, 14518, 23937, 14518, 3239};
constexpr int16_t kBox5[] = {32767, 32767, 32767, 32767, 32767};

void smoothRows(Plane<const int16_t> source, std::span<const int16_t> taps, int16_t* destination);
void smoothColumns(Plane<const int16_t> source, std::span<const int16_t> taps, int16_t* destination);

// Along the rows into `between`, then along the columns into `destination`, which may be the source.
void smooth(Plane<const int16_t> source, std::span<const int16_t> taps, int16_t* between, int16_t* destination);

}  // namespace enhance
