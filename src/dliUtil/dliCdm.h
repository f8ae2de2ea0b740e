// Code-division multiplexing: the sensor measures groups of 4 or 16 pixels in combination, for a better signal.
// Lines are converted in place; an incomplete last group stays as it is.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

JOX_API void encode_cdm4(uint8_t* buffer, uint32_t length);
JOX_API void decode_cdm4(uint8_t* buffer, uint32_t length);

// The unscaled transform of one group of 16.
JOX_API void decode_cdm16_block(const uint8_t* in, int16_t* out);

// Decodes a line, less a baseline that decode_cdm16_baseline has decoded (or null).
JOX_API void decode_cdm16_line(uint8_t* line, const uint8_t* baseline, uint32_t length);
JOX_API void decode_cdm16_baseline(uint8_t* buffer, uint32_t length);
