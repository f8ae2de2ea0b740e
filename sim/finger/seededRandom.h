#pragma once

#include <cstdint>

namespace sim {

// Spreads every bit of `value` over the result.
constexpr uint64_t scramble(uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EB;
  return value ^ (value >> 31);
}

// Random numbers that are the same on every machine, which the standard distributions do not promise.
class SeededRandom {
 public:
  // Different streams of one seed are unrelated.
  explicit constexpr SeededRandom(uint64_t seed, uint64_t stream = 0) : state_{scramble(scramble(seed) + stream)} {}

  constexpr uint64_t next() { return scramble(state_ += 0x9E3779B97F4A7C15); }

  // 0 to bound - 1.
  constexpr uint32_t below(uint32_t bound) { return static_cast<uint32_t>(((next() >> 32) * bound) >> 32); }

  constexpr double between(double low, double high) {
    return low + (high - low) * static_cast<uint32_t>(next() >> 32) * 0x1p-32;
  }

  constexpr bool chance(double probability) { return between(0, 1) < probability; }

  // Close to a normal distribution of mean 0 and deviation 1: the sum of four uniform draws.
  constexpr double normal() {
    constexpr double kDeviationOfSum = 37837.2;
    const uint64_t bits = next();
    int32_t sum = -2 * 0xFFFF;
    for (int shift = 0; shift < 64; shift += 16) sum += static_cast<uint16_t>(bits >> shift);
    return sum / kDeviationOfSum;
  }

 private:
  uint64_t state_;
};

}  // namespace sim
