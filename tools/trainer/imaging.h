#pragma once

#include "sim/finger/finger.h"
#include "sim/finger/seededRandom.h"

namespace trainer {

// What training shows the matcher: the made-up sensors as they are drawn, some of which enhance, or all of them with
// the enhancement or without it.
enum class Images { kMixed, kPlain, kEnhanced };

// A made-up sensor. The recorded prints come from a handful of real ones, and the score must not depend on their looks.
struct Imaging {
  int rows;
  int cols;
  double zoom = 1;
  double softness = 0;     // towards 1 blurs, below 0 sharpens
  bool equalised = false;  // local contrast is levelled, as the swipe imager does
  double contrast = 1;     // negative swaps ridges and valleys
  double noise = 0;
  bool enhanced = false;  // the result goes through the area sensors' image enhancement

  // Any of the sizes that the library meets. About half are perfect sensors.
  static Imaging draw(sim::SeededRandom& random, Images images);

  [[nodiscard]] sim::GreyImage capture(const sim::Touch& touch, bool mirrored, sim::SeededRandom& random) const;
};

// Puts an image through the area sensors' enhancement.
void enhance(sim::GreyImage& image);

}  // namespace trainer
