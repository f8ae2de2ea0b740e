// The vocabulary of the enhancement library: views of images, a cursor over work memory and fixed-point helpers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

namespace enhance {

constexpr int32_t kPercent = 100;

// Enhanced pixels span -kLevelMax..kLevelMax until they become grey levels.
constexpr int32_t kLevelMax = 3500;
constexpr int32_t kLevelRange = 2 * kLevelMax;
constexpr int32_t kGreyMax = 255;

constexpr uint8_t kMaskSet = 0xFF;

// A row-major image in someone else's memory. One without rows or without columns has neither.
template <class T>
struct Plane {
  constexpr Plane(T* pixels, int32_t rowCount, int32_t colCount)
      : data{pixels}, rows{colCount > 0 ? std::max(rowCount, 0) : 0}, cols{rows > 0 ? colCount : 0} {}

  template <class U>
  requires std::is_same_v<const U, T>
  constexpr Plane(Plane<U> other)  // NOLINT(google-explicit-constructor): adding const is as harmless as for a pointer
      : Plane{other.data, other.rows, other.cols} {}

  [[nodiscard]] constexpr int32_t size() const { return rows * cols; }
  [[nodiscard]] constexpr bool empty() const { return rows == 0; }
  [[nodiscard]] constexpr T* begin() const { return data; }
  [[nodiscard]] constexpr T* end() const { return data + size(); }
  [[nodiscard]] constexpr T& operator[](int32_t index) const { return data[index]; }
  [[nodiscard]] constexpr T& operator()(int32_t r, int32_t c) const { return data[r * cols + c]; }
  [[nodiscard]] constexpr std::span<T> row(int32_t r) const { return {&(*this)(r, 0), static_cast<size_t>(cols)}; }

  // Another image of this size.
  template <class U>
  [[nodiscard]] constexpr Plane<U> like(U* pixels) const {
    return {pixels, rows, cols};
  }

  T* data;
  int32_t rows;
  int32_t cols;
};

// Hands out aligned pieces of the caller's work memory. It is passed by value, so what a step takes is free again when
// the step returns. The size functions vouch for there being enough.
class Scratch {
 public:
  explicit Scratch(void* memory) : next_{static_cast<uint8_t*>(memory)} {}

  template <class T>
  T* take(int32_t count) {
    next_ += (0 - reinterpret_cast<uintptr_t>(next_)) % alignof(T);
    void* piece = next_;
    next_ += static_cast<size_t>(count) * sizeof(T);
    return static_cast<T*>(piece);
  }

  template <class T, class Shape>
  Plane<T> plane(Plane<Shape> shape) {
    return shape.like(take<T>(shape.size()));
  }

  // All that is left, aligned for 32-bit words.
  [[nodiscard]] void* rest() const { return Scratch{*this}.take<int32_t>(0); }

 private:
  uint8_t* next_;
};

// What aligning a Scratch for words can cost.
constexpr uint32_t kAlignmentSlack = sizeof(int32_t);

template <class T>
constexpr std::span<T> spanOf(T* values, int32_t count) {
  return {values, static_cast<size_t>(std::max(count, 0))};
}

constexpr uint32_t pixelCount(int32_t rows, int32_t cols) {
  return rows > 0 && cols > 0 ? static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols) : 0;
}

// Keeps the low bits.
constexpr int16_t wrap16(int64_t value) { return static_cast<int16_t>(value); }

template <class T, class Wide>
constexpr T saturate(Wide value) {
  return static_cast<T>(std::clamp<Wide>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Limits to -32767..32767, so that the result can be negated.
template <class Wide>
constexpr int16_t saturateSymmetric(Wide value) {
  return static_cast<int16_t>(std::clamp<Wide>(value, -INT16_MAX, INT16_MAX));
}

constexpr uint32_t magnitude(int32_t value) {
  return value < 0 ? 0 - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// An arithmetic shift by any amount: outside 0..31 only the sign is left.
constexpr int32_t shiftRight(int32_t value, int32_t amount) {
  constexpr uint32_t kSignBit = 31;
  return value >> std::min(static_cast<uint32_t>(amount), kSignBit);
}

constexpr int32_t percentOf(int64_t part, int32_t whole) {
  return whole > 0 ? static_cast<int32_t>(kPercent * part / whole) : 0;
}

constexpr uint8_t toGrey(int32_t level) {
  return static_cast<uint8_t>((std::clamp(level, -kLevelMax, kLevelMax) + kLevelMax) * kGreyMax / kLevelRange);
}

inline int32_t countSet(Plane<const uint8_t> mask) {
  return mask.size() - static_cast<int32_t>(std::count(mask.begin(), mask.end(), 0));
}

// How many of the indices 0..count-1 satisfy the test before the first that does not.
template <class Test>
int32_t leadingRun(int32_t count, Test test) {
  int32_t run = 0;
  while (run < count && test(run)) {
    ++run;
  }
  return run;
}

}  // namespace enhance
