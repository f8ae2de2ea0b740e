/*
 * Supplies integer arithmetic, order statistics and array conversions, mostly as thin 16-bit and
 * 32-bit entry points over shared templates. Ranges given as lo and hi include both ends. The
 * median rests on the selection, which leaves the smaller values in front of the one it picks.
 * Sums are gathered in 64 bits and narrowed at the end.
 */
#include "qebIr/enhance/torvNumeric.h"

#include <bit>
#include <cstring>

#include "qebIr/enhance/plane.h"

using namespace enhance;

namespace {

constexpr int32_t kNoValue32 = -9999999;
constexpr int16_t kNoValue16 = -29999;

// The first value is the pivot. For 5 8 3 9 1, 8 and 1 are swapped, the scans then cross at 9 and
// 3, and swapping 5 with 3 gives 3 1 5 9 8 and place 2.
template <class T>
int32_t partition(T* values, int32_t lo, int32_t hi) {
  if (hi <= lo) return lo;
  const T pivot = values[lo];
  int32_t up = lo;
  int32_t down = hi + 1;
  while (true) {
    do {
      ++up;
    } while (up <= hi && values[up] <= pivot);
    // Needs no bound, because the pivot still at values[lo] stops it.
    do {
      --down;
    } while (values[down] > pivot);
    if (up >= down) break;
    std::swap(values[up], values[down]);
  }
  std::swap(values[lo], values[down]);
  return down;
}

// Not built on partition(), which takes quadratic time on equal values, and a blank frame consists of those.
template <class T>
T select(T* values, int32_t lo, int32_t hi, int32_t k, T noValue) {
  if (hi < lo) return noValue;
  // An excessive k is clamped, so it yields the largest value, and a negative one the smallest.
  T* wanted = values + lo + std::clamp(k, 0, hi - lo);
  std::nth_element(values + lo, wanted, values + hi + 1);
  return *wanted;
}

template <class T>
T median(T* values, int32_t count) {
  if (count < 1) return 0;
  const T upper = select<T>(values, 0, count - 1, count / 2, 0);
  if (count % 2 != 0) return upper;
  // The selection has put the lower half in front, so its largest value is the other middle one.
  // For 7 1 5 3, upper is 5, lower is 3 and the median 4.
  const T lower = *std::max_element(values, values + count / 2);
  return static_cast<T>((int64_t{lower} + upper) / 2);
}

// The limits decide only which values enter the mean; the mean is taken from all. With limits 0
// and 100, 10 20 900 has mean 15 and becomes -5 5 885. If no value lies within, nothing changes.
template <class T>
void removeTrimmedMean(std::span<T> values, int32_t lo, int32_t hi) {
  int64_t sum = 0;
  int32_t count = 0;
  for (const T value : values) {
    if (value < lo || value > hi) continue;
    sum += value;
    ++count;
  }
  if (count == 0) return;
  const int64_t mean = sum / count;
  for (T& value : values) {
    value = static_cast<T>(value - mean);
  }
}

}  // namespace

int32_t torv_img_abs32(int32_t x) { return static_cast<int32_t>(magnitude(x)); }

int16_t torv_img_abs16(int16_t x) { return wrap16(magnitude(x)); }

// Builds the root from its highest possible bit down, rounding down. For 30 the trials are 4 (16,
// kept), 6 (36, rejected) and 5 (25, kept). A trial stays below 65536, so its square fits 32 bits.
int32_t torv_img_isqrt(int32_t x) {
  if (x <= 0) return 0;
  const auto square = static_cast<uint32_t>(x);
  uint32_t root = 0;
  for (uint32_t bit = 1U << ((std::bit_width(square) - 1) / 2); bit != 0; bit >>= 1) {
    const uint32_t trial = root | bit;
    root = trial * trial <= square ? trial : root;
  }
  return static_cast<int32_t>(root);
}

int32_t torv_img_bitLength(int32_t x) {
  // Subtracting 1 keeps exact powers at their own exponent: 8 gives 3 and 9 gives 4. Zero is
  // handled apart, as the subtraction would wrap.
  return x == 0 ? 0 : std::max(static_cast<int32_t>(std::bit_width(magnitude(x) - 1)), 1);
}

// Gives 1 for 0, 2 for 1 and 8 for 5 or 8. |x| may be at most 2^30, the largest power an int32_t
// holds.
int32_t torv_img_nextPow2(int32_t x) { return 1 << torv_img_bitLength(x); }

int16_t torv_img_mulDiv16(int16_t a, int16_t b, int16_t c) { return wrap16(c == 0 ? 0 : a * b / c); }

void torv_img_fill8(uint8_t* buffer, uint8_t value, int32_t count) { std::fill_n(buffer, count, value); }

void torv_img_copy(void* destination, const void* source, int32_t count) {
  // The areas may overlap. A negative count would turn into a huge size, hence the test.
  if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

int32_t torv_img_partition32(int32_t* values, int32_t lo, int32_t hi) { return partition(values, lo, hi); }

int32_t torv_img_partition16(int16_t* values, int32_t lo, int32_t hi) { return partition(values, lo, hi); }

int32_t torv_img_select32(int32_t* values, int32_t lo, int32_t hi, int32_t k) {
  return select(values, lo, hi, k, kNoValue32);
}

int16_t torv_img_select16(int16_t* values, int32_t lo, int32_t hi, int32_t k) {
  return select(values, lo, hi, k, kNoValue16);
}

void torv_img_sort32(int32_t* values, int32_t lo, int32_t hi) {
  if (lo < hi) std::sort(values + lo, values + hi + 1);
}

void torv_img_sort16(int16_t* values, int32_t lo, int32_t hi) {
  if (lo < hi) std::sort(values + lo, values + hi + 1);
}

int32_t torv_img_median32(int32_t* values, int32_t count) { return median(values, count); }

int16_t torv_img_median16(int16_t* values, int32_t count) { return median(values, count); }

int16_t torv_img_mean16(const int16_t* values, int32_t count) {
  int64_t sum = 0;
  for (const int16_t value : spanOf(values, count)) {
    sum += value;
  }
  return wrap16(count > 0 ? sum / count : 0);
}

void torv_img_removeTrimmedMean32(int32_t* values, int32_t count, int32_t lo, int32_t hi) {
  removeTrimmedMean(spanOf(values, count), lo, hi);
}

void torv_img_removeTrimmedMean16(int16_t* values, int32_t count, int32_t lo, int32_t hi) {
  removeTrimmedMean(spanOf(values, count), lo, hi);
}

uint8_t torv_img_toGray8One(int32_t x) { return toGrey(x); }

void torv_img_toGray8Array(const int16_t* source, uint8_t* destination, int32_t count) {
  // Front to back, so that a byte only lands on a pixel that has been read.
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = toGrey(source[i]);
  }
}

// The caller must set *minimum beforehand, as it takes part in the search: starting from 0, the
// values 5 9 stay as they are, while -20 5 become 0 25. The widest difference, 65535, still fits
// the destination.
void torv_img_subtractMin16(const int16_t* source, uint16_t* destination, int32_t count, int16_t* minimum) {
  for (const int16_t value : spanOf(source, count)) {
    *minimum = std::min(*minimum, value);
  }
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = static_cast<uint16_t>(source[i] - *minimum);
  }
}

void torv_img_addSaturate16(const uint16_t* source, int16_t* destination, int32_t count, const int16_t* addend) {
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = saturate<int16_t>(source[i] + *addend);
  }
}

void torv_img_saturate16(const int32_t* source, int16_t* destination, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = saturate<int16_t>(source[i]);
  }
}
