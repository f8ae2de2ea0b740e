// Filters in the frequency domain, all in place.
//
// A profile gives the gain at `n` evenly spaced frequencies from 0 to 1024, which is half the sampling rate. Unit gain
// is 25, except in the 16-bit row filter, where it is 100. Sides beyond TORV_IMG_MAX_SIZE give -1 and change nothing.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// The profile's value at a frequency, interpolated.
JOX_API int32_t torv_img_profileGain(const int32_t* profile, int32_t n, int32_t frequency);

// Radial filters, over the real or over the full spectrum.
JOX_API int32_t torv_img_bandPass2dReal16(int16_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                          void* scratch);
JOX_API int32_t torv_img_bandPass2dReal32(int32_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                          void* scratch);
JOX_API int32_t torv_img_bandPass2dFull16(int16_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                          void* scratch);
JOX_API int32_t torv_img_bandPass2dFull32(int32_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                          void* scratch);

// Filter only the rows that hold a value beyond +-limit, which is 6000 for 32-bit rows.
JOX_API int32_t torv_img_rowFilter16(int16_t* image, int32_t rows, int32_t cols, int32_t limit, const int32_t* profile,
                                     int32_t n, void* scratch);
JOX_API int32_t torv_img_rowFilter32(int32_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                     void* scratch);

// Apply a profile to the full spectrum of an image, or to `length` real and then as many imaginary bins of a row.
JOX_API void torv_img_applyGainFull(int32_t* planes, int32_t rows, int32_t cols, const int32_t* profile, int32_t n);
JOX_API void torv_img_applyRowGain16(int16_t* bins, int32_t length, const int32_t* profile, int32_t n);
JOX_API void torv_img_applyRowGain32(int32_t* bins, int32_t length, const int32_t* profile, int32_t n);

// Scratch sizes in bytes.
JOX_API uint32_t torv_img_rowFilterWorkSize(int32_t cols);
JOX_API uint32_t torv_img_realSpectrumWorkSize(int32_t rows, int32_t cols);
JOX_API uint32_t torv_img_realSpectrumWorkSize16(int32_t rows, int32_t cols);
JOX_API uint32_t torv_img_fullSpectrumWorkSize(int32_t rows, int32_t cols);
JOX_API uint32_t torv_img_fullSpectrumWorkSizeLog2(int32_t log2cols, int32_t log2rows);
