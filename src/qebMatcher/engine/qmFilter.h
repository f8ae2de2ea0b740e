#pragma once

#include <algorithm>
#include <cstdint>

#include "qebMatcher/engine/qmArena.h"

// Separable filters of any size over row-major maps. Extraction runs the same arithmetic with its taps fixed at
// compile time (qmTile.cpp). The routines that take an arena return false when it is too small.

// Two kernels of 2 * size + 1 taps with a 10-bit fraction: order 0 smooths, order 1 differentiates.
QM_API void qmScharrKernels(int32_t* kernelX, int32_t* kernelY, int32_t orderX, int32_t orderY, int32_t size);

// One derivative of a 16.16 map, in place when `destination` is null.
QM_API bool qmScharrDerivative(int32_t* source, int32_t* destination, int32_t orderX, int32_t orderY, int32_t scale,
                               int32_t width, int32_t height, qmArena_t arena);

// 65536 * exp(factor * offset^2), from a coarse table. The factor is negative; both have a 10-bit fraction.
QM_API int32_t qmExpLookup(int32_t factor, int32_t offset);

// Taps that add up to about 4096. Sigma has a 10-bit fraction; 0 derives it from the length.
QM_API void qmGaussianKernel(int32_t* kernel, int32_t length, int32_t sigma);

// Blurs a map whose values are below 2^19.
QM_API bool qmGaussianBlur(int32_t* map, int32_t* destination, int32_t sigma, int32_t lengthX, int32_t lengthY,
                           int32_t width, int32_t height, qmArena_t arena);

// Smooths a 16.16 map. A kernel width or height of 0 derives the length from sigma.
QM_API bool qmGaussianSmooth(int32_t* map, int32_t* destination, int32_t kernelWidth, int32_t kernelHeight,
                             int32_t sigma, int32_t width, int32_t height, qmArena_t arena);

// Convolves the rows and then the columns. Each product is shifted before it is added, and taps outside the map add
// nothing.
QM_API bool qmSeparableConvolve(int32_t* source, int32_t* destination, int32_t width, int32_t height,
                                const int32_t* kernelX, int32_t lengthX, const int32_t* kernelY, int32_t lengthY,
                                qmArena_t arena, int32_t shift);

namespace qm {

template <typename T>
struct Kernel {
  const T* taps;
  int32_t length;
};

// The convolution behind the fixed-point and the floating-point filters; `product` weighs a value with a tap.
template <typename T, typename Product>
bool convolveSeparably(T* source, T* destination, int32_t width, int32_t height, Kernel<T> across, Kernel<T> down,
                       qmArena_t arena, Product product) {
  T* line = take<T>(arena, std::max(width, height));
  if (line == nullptr) return false;
  T* map = destination == nullptr ? source : destination;
  if (map != source) std::copy_n(source, width * height, map);

  const auto convolveLine = [&](T* first, int32_t count, int32_t stride, Kernel<T> kernel) {
    for (int32_t at = 0; at < count; ++at) line[at] = first[at * stride];
    for (int32_t at = 0; at < count; ++at) {
      T sum = 0;
      for (int32_t tap = 0; tap < kernel.length; ++tap) {
        const int32_t from = at + kernel.length / 2 - tap;
        if (from >= 0 && from < count) sum += product(kernel.taps[tap], line[from]);
      }
      first[at * stride] = sum;
    }
  };
  for (int32_t row = 0; row < height; ++row) convolveLine(map + row * width, width, 1, across);
  for (int32_t col = 0; col < width; ++col) convolveLine(map + col, height, width, down);
  return true;
}

}  // namespace qm
