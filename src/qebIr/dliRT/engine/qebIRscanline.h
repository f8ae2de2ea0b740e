// The steps between culling a scanline and storing it: conditioning, correlation and the test for steady motion.
#pragma once

#include "qebIr/dliRT/engine/qebIRstate.h"

// With QEB_IR_DEFERRED in `flags` the line is only stored. Otherwise it is correlated and its header receives the
// estimates; it is then stored if it shows motion, unless it came from the store.
JOX_API qebResult_t IRprocessScanline(qebIrState_t* state, uint8_t* line, uint32_t flags);

// Returns the entry, or null for a line that is not kept.
JOX_API uint8_t* IRstoreScanline(qebIrState_t* state, const uint8_t* line, uint32_t flags);

// Correlates the lines of a deferred capture, the oldest first.
JOX_API qebResult_t IRprocessAllScanlines(qebIrState_t* state);

// Writes the sensor's own estimates into a line's header.
JOX_API void useCemInfo(const qebIrSensorLagRecord_t* const* ppCemInfo, uint8_t* line);

// Sets lone black and white samples to mid grey.
JOX_API void IRprefilterScanline(const qebIrState_t* state, const uint8_t* source, uint8_t* destination,
                                 uint32_t notRead);

// Renews the speed estimate once `interval` scans have passed.
JOX_API void reportSwipeSpeedEstimate(qebIrState_t* state, const uint8_t* notRead, uint32_t interval);

// Undoes the high-pass response of the analog front end over start..end - 1. A positive `range` stretches the result
// if it spreads at least that far, 0 blends it into the line, and a negative one stores it as it is.
JOX_API qebResult_t IRanalogReconScanline(const qebIrState_t* state, uint8_t* line, uint32_t start, uint32_t end,
                                          uint32_t level, uint32_t levelFx, int32_t range, uint32_t notRead);

// Subtracts the baseline, which may be null, from parts of the image row and the motion strip. The image row begins
// at line[first]; the offsets count from the start of the row and of the strip.
JOX_API qebResult_t IRbaselineCorrectScanline(const qebIrState_t* state, const int8_t* baseline, uint8_t* line,
                                              uint32_t first, uint32_t mainOffset, uint32_t mainCount,
                                              uint32_t velocityOffset, uint32_t velocityCount, uint32_t doMain,
                                              uint32_t doVelocity, uint32_t notRead);

// The same two for a whole image. `rowLength` counts pixels, at most 256; a packed row holds two in each byte from
// `firstColumn` on.
JOX_API void IRanalogReconImage(const qebIrState_t* state, uint8_t* image, uint32_t packed, uint32_t rows,
                                uint32_t rowLength, uint32_t firstColumn);
JOX_API void IRbaselineCorrectImage(const qebIrState_t* state, const int8_t* baseline, uint8_t* image, uint32_t packed,
                                    uint32_t rows, uint32_t rowLength, uint32_t firstColumn);

namespace dliRT {

// A reconstructed line that spreads less than this is noise, and is not stretched.
constexpr int32_t kAnalogMinSpread = 50;

}  // namespace dliRT
