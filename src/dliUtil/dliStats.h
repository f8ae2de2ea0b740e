// Statistics of lines, columns and blocks of samples. Strides count samples; empty input gives 0.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// The floor of the square root.
JOX_API uint32_t isqrt(uint32_t x);

// The rounded mean absolute deviation.
JOX_API uint32_t getQuasiLineVariance(const uint8_t* line, uint32_t n);
JOX_API uint32_t getBlockVariance(const uint8_t* block, uint32_t rows, uint32_t columns, uint32_t stride);

// The variance in units of 256.
JOX_API uint32_t getBlockVariance16(const int16_t* block, uint32_t rows, uint32_t columns, uint32_t stride);

// The sum of absolute differences of two blocks, each less its own mean.
JOX_API uint32_t getBlockDelta16(const int16_t* blockA, const int16_t* blockB, uint32_t rows, uint32_t columns,
                                 uint32_t stride);

JOX_API uint32_t getLineAverage(const uint8_t* line, uint32_t n);
JOX_API uint32_t getColumnAverage(const uint8_t* column, uint32_t stride, uint32_t n);
JOX_API uint32_t getLineMedian(const uint8_t* line, uint32_t n);

// The midpoint of the 10th and the 90th percentile.
JOX_API uint32_t getLineMidQuartile(const uint8_t* line, uint32_t n);

// The measure of wake-on-variance: the summed differences between samples `gap` apart, less their `shift` low bits.
JOX_API uint32_t getWovarLineVariance(const uint8_t* line, uint32_t n, uint32_t gap, uint32_t shift);
JOX_API uint32_t getWovarColVariance(const uint8_t* column, uint32_t rows, uint32_t stride, uint32_t gap,
                                     uint32_t shift);

// The median of three or five bytes, which are reordered.
JOX_API uint8_t opt_med3(uint8_t* p);
JOX_API uint8_t opt_med5(uint8_t* p);
