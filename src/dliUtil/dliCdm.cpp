#include "dliUtil/dliCdm.h"

#include <algorithm>
#include <span>

namespace {

constexpr uint32_t kSmallGroup = 4;
constexpr uint32_t kLargeGroup = 16;
constexpr int32_t kMidGrey = 128;

uint8_t toByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Replaces each sample by convert(sum of its group of four, sample).
template <class Convert>
void convertSmallGroups(uint8_t* group, uint32_t length, Convert convert) {
  for (; length >= kSmallGroup; length -= kSmallGroup, group += kSmallGroup) {
    const int32_t sum = group[0] + group[1] + group[2] + group[3];
    for (uint8_t& sample : std::span{group, kSmallGroup}) sample = toByte(convert(sum, sample));
  }
}

// Replaces each sample by convert(its transform, its position in the line).
template <class Convert>
void convertLargeGroups(uint8_t* line, uint32_t length, Convert convert) {
  for (uint32_t first = 0; length - first >= kLargeGroup; first += kLargeGroup) {
    int16_t decoded[kLargeGroup];
    decode_cdm16_block(line + first, decoded);
    for (uint32_t i = 0; i < kLargeGroup; ++i) line[first + i] = toByte(convert(decoded[i], first + i));
  }
}

// Each of four values, `stride` apart, less the three others.
void subtractOthers(int16_t* values, size_t stride) {
  const int32_t sum = values[0] + values[stride] + values[2 * stride] + values[3 * stride];
  for (size_t i = 0; i < kSmallGroup; ++i) values[i * stride] = static_cast<int16_t>(2 * values[i * stride] - sum);
}

}  // namespace

void encode_cdm4(uint8_t* buffer, uint32_t length) {
  convertSmallGroups(buffer, length, [](int32_t sum, int32_t pixel) { return (sum - 2 * pixel + 1) / 2; });
}

void decode_cdm4(uint8_t* buffer, uint32_t length) {
  convertSmallGroups(buffer, length, [](int32_t sum, int32_t sample) { return sum / 2 - sample; });
}

// The code is the 4-point code applied along both sides of a 4x4 square.
void decode_cdm16_block(const uint8_t* in, int16_t* out) {
  std::copy_n(in, kLargeGroup, out);
  for (size_t row = 0; row < kSmallGroup; ++row) subtractOthers(out + row * kSmallGroup, 1);
  for (size_t column = 0; column < kSmallGroup; ++column) subtractOthers(out + column, kSmallGroup);
}

void decode_cdm16_line(uint8_t* line, const uint8_t* baseline, uint32_t length) {
  convertLargeGroups(line, length, [baseline](int32_t decoded, uint32_t position) {
    const int32_t correction = baseline != nullptr ? 4 * (kMidGrey - baseline[position]) : 0;
    return ((decoded + correction) >> 1) - kMidGrey;
  });
}

void decode_cdm16_baseline(uint8_t* buffer, uint32_t length) {
  convertLargeGroups(buffer, length, [](int32_t decoded, uint32_t /*position*/) { return decoded >> 2; });
}
