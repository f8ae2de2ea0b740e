// The fixed-point FFT engine: radix 2, up to 1024 points a side, in Q15 or Q31.
//
// Complex arrays are split into a real and an imaginary one. A forward transform is scaled by 1/n and cannot overflow.
// An inverse one halves its values only in the stages that need it, and returns how often it did: its result is too
// small by that power of two. Sizes beyond the limit give -1 and change nothing.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

constexpr int32_t TORV_IMG_MAX_LOG2_SIZE = 10;
constexpr int32_t TORV_IMG_MAX_SIZE = 1 << TORV_IMG_MAX_LOG2_SIZE;

JOX_API int16_t torv_img_mulQ15(int16_t a, int16_t b);
JOX_API int32_t torv_img_mulQ31(int32_t a, int32_t b);

// Shifts all values left until the largest takes `target` bits, and returns the shift; never shifts right.
JOX_API int32_t torv_img_normalizeBits32(int32_t* values, int32_t count, int32_t target);
JOX_API int32_t torv_img_normalizeBits16(int16_t* values, int32_t count, int32_t target);

// Complex transforms of 2^log2n points, in place.
JOX_API int16_t torv_img_fixFft(int16_t* re, int16_t* im, int32_t log2n, int32_t inverse);
JOX_API int32_t torv_img_fixFft32(int32_t* re, int32_t* im, int32_t log2n, int32_t inverse);

// The same on one buffer: the imaginary values follow the real ones.
JOX_API int16_t torv_img_fft16(int16_t* data, int32_t log2n);
JOX_API int16_t torv_img_ifft16(int16_t* data, int32_t log2n);

// The same on 2^log2n values whose first half is imaginary and whose second half is real.
JOX_API int16_t torv_img_fftHalves16(int16_t* data, int32_t log2n, int32_t inverse);
JOX_API int32_t torv_img_fftHalves32(int32_t* data, int32_t log2n, int32_t inverse);

// Real transforms. A row of n samples is padded to P = 2^log2p and transformed as P/2 complex values, the even samples
// being the real parts; `re` and `im` have room for the P/2 + 1 bins of its spectrum. An odd last sample is left out.
JOX_API void torv_img_packRow16(const int16_t* row, int32_t n, int32_t* re, int32_t* im);
JOX_API void torv_img_packRow32(const int32_t* row, int32_t n, int32_t* re, int32_t* im);
JOX_API void torv_img_unpackRow16(const int32_t* re, const int32_t* im, int16_t* row, int32_t n, int32_t shift);
JOX_API void torv_img_unpackRow32(const int32_t* re, const int32_t* im, int32_t* row, int32_t n);

// Turns the complex transform of a packed row into the row's bins.
JOX_API int32_t torv_img_realFftSplit(int32_t* re, int32_t* im, int32_t log2p);
// Turns bins back into a packed row, inverse transform included.
JOX_API int32_t torv_img_realIfftMerge(int32_t* re, int32_t* im, int32_t log2p);

// From a row to its bins and back. The 16-bit inverse makes up for its halvings and shifts right by `shift`.
JOX_API int32_t torv_img_realFft16(const int16_t* row, int32_t n, int32_t* re, int32_t* im);
JOX_API int32_t torv_img_realFft32(const int32_t* row, int32_t n, int32_t* re, int32_t* im);
JOX_API int32_t torv_img_realIfft16(int32_t* re, int32_t* im, int16_t* row, int32_t n, int32_t shift);
JOX_API int32_t torv_img_realIfft32(int32_t* re, int32_t* im, int32_t* row, int32_t n);

// Two-dimensional real transforms. With the sides padded to P columns and Q rows, a spectrum is a real and then an
// imaginary plane of Q rows of P/2 + 1 bins.
//
// In place, from packed rows and back. A null spectrum asks the forward transform for the bytes it needs.
JOX_API int32_t torv_img_forward2dReal(int32_t* spectrum, int32_t cols, int32_t rows);
JOX_API int32_t torv_img_inverse2dReal(int32_t* spectrum, int32_t cols, int32_t rows);

// From an image and back. The 16-bit forward transform scales the pixels up to leave just `gainBits` of headroom and
// returns that shift, for the inverse to undo. The 32-bit inverse returns its halvings.
JOX_API int32_t torv_img_forward2d16(const int16_t* image, int32_t* spectrum, int32_t cols, int32_t rows,
                                     int32_t gainBits);
JOX_API int32_t torv_img_inverse2d16(int16_t* image, int32_t* spectrum, int32_t cols, int32_t rows, int32_t shift);
JOX_API int32_t torv_img_forward2d32(const int32_t* image, int32_t* spectrum, int32_t cols, int32_t rows);
JOX_API int32_t torv_img_inverse2d32(int32_t* image, int32_t* spectrum, int32_t cols, int32_t rows);

// Two-dimensional complex transforms, on two planes of Q rows of P values. Null planes ask the forward transform for
// the scratch bytes of a transpose.
JOX_API int32_t torv_img_fft2dComplex32(int32_t* planes, int32_t log2cols, int32_t log2rows);
JOX_API int32_t torv_img_inverse2dFull(int32_t* planes, int32_t log2cols, int32_t log2rows);

// From an image and back, with `gainBits` and `shift` as above. Grey levels count as -3500..3500.
JOX_API int32_t torv_img_forward2dFull16(const int16_t* image, int32_t* planes, int32_t cols, int32_t rows,
                                         int32_t gainBits);
JOX_API int32_t torv_img_forward2dFull32(const int32_t* image, int32_t* planes, int32_t cols, int32_t rows,
                                         int32_t gainBits);
JOX_API int32_t torv_img_forward2dFull8(const uint8_t* image, int32_t* planes, int32_t cols, int32_t rows,
                                        int32_t gainBits);
JOX_API int32_t torv_img_inverse2dFull16(int16_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t shift);
JOX_API int32_t torv_img_inverse2dFull32(int32_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t shift);
JOX_API int32_t torv_img_inverse2dFull8(uint8_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t shift);

// The 16-bit pair: the image is padded with zeros and not scaled, and the inverse stays in the planes.
JOX_API int32_t torv_img_fft2dComplex16(const int16_t* image, int16_t* planes, int32_t cols, int32_t rows);
JOX_API int32_t torv_img_ifft2dComplex16(int16_t* planes, int32_t cols, int32_t rows);
JOX_API uint32_t torv_img_fft2dComplex16WorkSize(int32_t cols, int32_t rows);

// Transposes a matrix of `rows` x `cols` elements where it lies.
JOX_API void torv_img_transpose(void* data, int32_t cols, int32_t rows, int32_t elementSize, void* scratch);
JOX_API uint32_t torv_img_transposeScratch(int32_t cols, int32_t rows, int32_t elementSize);
