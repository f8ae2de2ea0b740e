// Resampling the stored lines of a swipe, by their lags, into rows that are evenly spaced along the finger.
#pragma once

#include "qebIr/dliRT/engine/qebIRstate.h"

// Builds the image at the start of the reconstruction buffer, the newest line first, and uses the stored lines up.
// `rowInfo` receives a byte for each of up to 512 rows. Too few lines give no rows.
JOX_API qebResult_t IRreconstructImage(qebIrState_t* state, uint8_t* rowInfo);

// Writes the row that lies k / n of the way from `previous` to `next`; without a next row, a copy of the previous.
JOX_API void IRinterpolateLine(uint8_t* destination, const uint8_t* previous, const uint8_t* next, uint32_t k,
                               uint32_t n, uint32_t width, uint32_t mirrored, uint32_t fourBit);

namespace dliRT {

// A row's information is its shift times 8; an inserted row has the distance to the next real one in these bits.
constexpr uint8_t kRowInsertedBits = 0x07;

// The rows that a stored line adds besides its own, or -1 for a line that is dropped. It is kept where the other
// direction had its confidence.
inline int8_t& scheduleOf(const qebIrState_t& state, uint8_t* line) {
  return reinterpret_cast<int8_t&>(line[kConfidenceByte + 1 - state.direction]);
}

// Settles the direction, finalizes the lags and gives each stored line its schedule. `tipEnd` becomes the age of the
// newest line of the finger: the newer lines are the noise after its tip.
qebResult_t scheduleLines(qebIrState_t& state, int32_t& tipEnd);

}  // namespace dliRT
