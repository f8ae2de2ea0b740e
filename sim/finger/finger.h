#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/finger/greyImage.h"

// Fingers for the simulated sensor, the tests and the trainer. Lengths are pixels at 363 dpi, x runs along a row and y
// down the rows, and ridges are dark. Every result is the same on every machine.
//
//   const sim::Finger finger = sim::Finger::synthetic(7);
//   sim::GreyImage third = finger.touch(2).window(56, 144);
//   uint8_t grey = finger.place({.degrees = 15}).sample(-3.5, 120.25);
namespace sim {

class Skin;

// Where a finger lies: the point of the skin over the sensor's centre, and how far the sensor is turned against it.
struct Placement {
  double x = 0;
  double y = 0;
  double degrees = 0;
  size_t impression = 0;  // which of a recorded finger's impressions; wraps around
};

// How carelessly a finger is put down. The default keeps any two touches overlapping well on the smallest sensor.
struct Spread {
  double offset = 8;  // at most this far off centre along each axis
  double degrees = 6;
  // Asked for another part of the finger each time, as an enrollment asks, a person aims at the next of twelve stops
  // round the pad instead of its centre, more carefully: within half the offset and angle of the stop. Any twelve
  // touches in a row then show twelve parts, none of which shares much with another even on the smallest sensor.
  // A recorded finger is not toured: its impressions end not far beyond what a centred touch shows.
  bool tour = false;
};

// A finger lying on a sensor. It is cheap to copy and may outlive its finger.
class Touch {
 public:
  Touch(std::shared_ptr<const Skin> skin, const Placement& placement);

  // The grey level at any position, measured from the sensor's centre. A swipe samples at a moving y.
  [[nodiscard]] uint8_t sample(double x, double y) const;

  // What a perfect sensor of this size sees.
  [[nodiscard]] GreyImage window(int rows, int cols) const;

 private:
  std::shared_ptr<const Skin> skin_;
  int32_t x_;  // these four are 16.16 fixed point
  int32_t y_;
  int32_t cos_;
  int32_t sin_;
};

// Immutable and cheap to copy.
class Finger {
 public:
  // A finger of its own for every seed. It has no edge, and does not repeat within 768 pixels.
  static Finger synthetic(uint64_t seed);

  // A recorded finger: at least one impression, each centred on the finger and surrounded by white.
  static Finger fromImpressions(std::vector<GreyImage> impressions);

  // The same from PGM files; nothing when there is none or one cannot be read.
  static std::optional<Finger> fromPgm(const std::vector<std::string>& paths);

  [[nodiscard]] size_t impressions() const { return skins_.size(); }

  [[nodiscard]] Touch place(const Placement& placement) const;

  // Where the finger comes down the `number`th time: at another offset and angle, and on the next impression.
  [[nodiscard]] Placement placement(uint32_t number, const Spread& spread = {}) const;
  [[nodiscard]] Touch touch(uint32_t number, const Spread& spread = {}) const {
    return place(placement(number, spread));
  }

 private:
  Finger(std::vector<std::shared_ptr<const Skin>> skins, uint64_t seed, bool recorded);

  std::vector<std::shared_ptr<const Skin>> skins_;
  uint64_t seed_;
  bool recorded_;
};

}  // namespace sim
