#pragma once

#include <cstdint>
#include <memory>
#include <numbers>

namespace sim {

// The surface of a finger, as grey levels.
class Skin {
 public:
  virtual ~Skin() = default;

  // x and y are 16.16 fixed-point pixels from the finger's centre.
  [[nodiscard]] virtual uint8_t greyAt(int32_t x, int32_t y) const = 0;
};

std::shared_ptr<const Skin> makeSyntheticSkin(uint64_t seed);

// The sine of an angle given in turns. The C library's differs in the last bits from one machine to the next.
constexpr double sineOfTurns(double turns) {
  const double angle = 2 * std::numbers::pi * (turns - static_cast<int32_t>(turns));
  double term = angle;
  double sum = angle;
  for (int power = 3; power < 40; power += 2) {
    term *= -angle * angle / (power * (power - 1));
    sum += term;
  }
  return sum;
}

constexpr double cosineOfTurns(double turns) { return sineOfTurns(turns + 0.25); }

}  // namespace sim
