#pragma once

#include <cstdint>

namespace sim {

// How a finger crosses a swipe sensor. Speeds are finger rows per scan line; 1 is lag 8 and 0.5 is lag 16.
struct Swipe {
  uint16_t rows = 220;
  double startSpeed = 0.8;
  double endSpeed = 0.8;
  double drift = 0;  // columns that the finger moves sideways over the whole swipe
  bool reversed = false;
};

}  // namespace sim
