#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "qebMatcher/engine/qm.h"

namespace qm {

inline constexpr int32_t kOne = 0x10000;  // in 16.16 fixed point
inline constexpr int32_t kHalf = 0x8000;
inline constexpr int32_t kPi = 205887;
inline constexpr int32_t kTwoPi = 2 * kPi;
inline constexpr int32_t kOrientationsPerTurn = 180;  // orientations count in units of 2 degrees

constexpr int32_t roundToPixel(int32_t fixed) { return (fixed + kHalf) >> 16; }
constexpr int32_t square(int32_t value) { return value * value; }

// The floor of the square root. Below 2^52 the correctly rounded floating-point root truncates to exactly that.
inline int32_t isqrt(int64_t value) { return static_cast<int32_t>(std::sqrt(static_cast<double>(value))); }

// The engine's tables are computed by the compiler from these.
consteval int32_t nearest(double value) { return static_cast<int32_t>(value < 0 ? value - 0.5 : value + 0.5); }

consteval double exponential(double x) {
  const double magnitude = x < 0 ? -x : x;
  double term = 1;
  double sum = 1;
  for (int power = 1; power < 64; ++power) {
    term *= magnitude / power;
    sum += term;
  }
  return x < 0 ? 1 / sum : sum;
}

consteval double sineOfDegrees(double degrees) {
  const double angle = degrees * std::numbers::pi / 180;
  double term = angle;
  double sum = angle;
  for (int power = 3; power < 48; power += 2) {
    term *= -angle * angle / (power * (power - 1));
    sum += term;
  }
  return sum;
}

template <typename T, size_t kSize, typename Entry>
consteval std::array<T, kSize> tabulate(Entry entry) {
  std::array<T, kSize> table{};
  for (size_t i = 0; i < kSize; ++i) table[i] = static_cast<T>(entry(static_cast<int32_t>(i)));
  return table;
}

}  // namespace qm

QM_INLINE_API uint32_t qmIsqrt(uint32_t value) { return static_cast<uint32_t>(qm::isqrt(value)); }

// The angle of (x, y) in units of 1/1136 degree, which is 16.16 radians to within 0.7 %. Both below 2^23 in size.
QM_INLINE_API int32_t qmAtan2Fast(int32_t y, int32_t x) {
  const int32_t across = std::abs(x);
  const int32_t down = std::abs(y);
  const int32_t ratio = (std::min(across, down) << 8) / (std::max(across, down) + 1);

  // An odd polynomial of the ratio gives 16.16 degrees within the first octant.
  const int32_t squared = qm::square(ratio << 2) >> 8;
  int32_t factor = ((squared * -2601) >> 12) + 9127;
  factor = ((factor * squared) >> 12) - 19116;
  factor = ((factor * squared) >> 12) + 58658;
  int32_t degrees = ((ratio << 4) * factor) >> 6;

  if (down > across) degrees = 90 * qm::kOne - degrees;
  if (x < 0) degrees = 180 * qm::kOne - degrees;
  if (y < 0) degrees = 360 * qm::kOne - degrees;
  return (71 * (degrees >> 8)) >> 4;
}

// The angle of (x, y) in 16.16 radians, from 0 to 2 pi.
QM_INLINE_API int32_t qmAtan2(int32_t x, int32_t y) {
  const int32_t acute = qmAtan2Fast(std::abs(y), std::abs(x));
  if (x < 0) return y < 0 ? qm::kPi + acute : qm::kPi - acute;
  return y < 0 ? qm::kTwoPi - acute : acute;
}

QM_INLINE_API uint32_t qmPopcount32(uint32_t word) {
  word -= (word >> 1) & 0x55555555;
  word = (word & 0x33333333) + ((word >> 2) & 0x33333333);
  return (((word + (word >> 4)) & 0x0F0F0F0F) * 0x01010101) >> 24;
}

// Half the number of bits that differ in the whole words from byte `first` to byte `end`.
QM_INLINE_API int32_t qmHammingWords(const uint8_t* a, const uint8_t* b, int32_t first, int32_t end) {
  uint32_t bits = 0;
  for (int32_t at = first; at + 4 <= end; at += 4) {
    uint32_t wordA = 0;
    uint32_t wordB = 0;
    std::memcpy(&wordA, a + at, sizeof wordA);
    std::memcpy(&wordB, b + at, sizeof wordB);
    bits += qmPopcount32(wordA ^ wordB);
  }
  return static_cast<int32_t>(bits >> 1);
}

QM_INLINE_API void qmMemmove(void* destination, const void* source, uint32_t count) {
  std::memmove(destination, source, count);
}
