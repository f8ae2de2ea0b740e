// The finished image that a sensor delivers when it builds the image itself.
#pragma once

#include "sim/analog/pixelArray.h"

namespace sim {

// A header and 8-bit pixels from `rows` rows of corrected levels. The header's quality word says whether there was a
// finger. A sensor with flash turns the image upright and sends its bottom row first; one without leaves it as
// scanned, for the host's imager to finish.
Bytes buildSensorImage(const Levels& frame, size_t rows, const Model& model);

}  // namespace sim
