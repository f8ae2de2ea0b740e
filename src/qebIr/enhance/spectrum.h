// The shapes of two-dimensional spectra, shared by the transforms and the filters.
#pragma once

#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvFft.h"
#include "qebIr/enhance/torvNumeric.h"

namespace enhance {

constexpr int32_t kOutOfRange = -1;

// The value bits of a sample type.
template <class T>
constexpr int32_t kValueBits = std::numeric_limits<T>::digits;

constexpr bool transformable(int32_t length) { return length >= 1 && length <= TORV_IMG_MAX_SIZE; }
constexpr bool transformable(int32_t cols, int32_t rows) { return transformable(cols) && transformable(rows); }

// A real plane with an imaginary one behind it.
template <class T>
struct Spectrum {
  Spectrum(T* planes, int32_t rows, int32_t cols) : re{planes, rows, cols}, im{re.end(), rows, cols} {}

  [[nodiscard]] std::span<T> values() const { return {re.begin(), im.end()}; }

  Plane<T> re;
  Plane<T> im;
};

inline Spectrum<int32_t> realSpectrum(int32_t* planes, int32_t cols, int32_t rows) {
  return {planes, torv_img_nextPow2(rows), torv_img_nextPow2(cols) / 2 + 1};
}

template <class T>
Spectrum<T> fullSpectrum(T* planes, int32_t cols, int32_t rows) {
  return {planes, torv_img_nextPow2(rows), torv_img_nextPow2(cols)};
}

// The sample that position `index` of a padded line repeats. A transform sees the line as a ring, so the first half of
// the padding continues its end and the second half leads up to its start.
constexpr int32_t paddedSource(int32_t index, int32_t length, int32_t padded) {
  if (index < length) return index;
  return index < length + (padded - length) / 2 ? length - 1 : 0;
}

inline int32_t fft(int16_t* re, int16_t* im, int32_t log2n, bool inverse) {
  return torv_img_fixFft(re, im, log2n, inverse ? 1 : 0);
}

inline int32_t fft(int32_t* re, int32_t* im, int32_t log2n, bool inverse) {
  return torv_img_fixFft32(re, im, log2n, inverse ? 1 : 0);
}

// Scales values up until only `headroom` bits are left free, and returns the shift.
inline int32_t scaleUp(std::span<int16_t> values, int32_t headroom) {
  return torv_img_normalizeBits16(values.data(), static_cast<int32_t>(values.size()), kValueBits<int16_t> - headroom);
}

inline int32_t scaleUp(std::span<int32_t> values, int32_t headroom) {
  return torv_img_normalizeBits32(values.data(), static_cast<int32_t>(values.size()), kValueBits<int32_t> - headroom);
}

}  // namespace enhance
