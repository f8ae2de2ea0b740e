// The questions about a sensor's chip, firmware and module variant that configuration and calibration both ask.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "scs/scsSensor.h"

namespace scs {

// All zeros before start-up has read the version.
inline scsFwVersion_t fwVersionOf(const scsSensorDevice_t& device) {
  return device.pFwVersion ? *device.pFwVersion : scsFwVersion_t{};
}

inline bool isKeltoFamily(const scsSensorDevice_t& device) {
  const uint8_t type = fwVersionOf(device).productType;
  return type == kTypeKelto || type == kTypeKelto2;
}

inline bool hasFirmwareSince(const scsSensorDevice_t& device, uint8_t minor) {
  const scsFwVersion_t version = fwVersionOf(device);
  return version.major == kPelloryFwMajor && version.minor >= minor;
}

// Firmware 6.3 brought the third version of wake-on-finger, with its calibration.
inline bool hasWof2V3(const scsSensorDevice_t& device) { return hasFirmwareSince(device, 3); }

// Firmware 6.5 brought calibration records in the OTP ROM, packed line updates and line interleaving. 6.3 has them
// from its fourth OTP ROM level on.
inline bool hasCalibrationFirmware(const scsFwVersion_t& version) {
  const auto otpRomLevel = static_cast<uint8_t>(version.otpRomLevel);
  return version.major == kPelloryFwMajor && (version.minor >= 5 || (version.minor == 3 && otpRomLevel >= 4));
}

// How often each line is sampled; never 0.
inline uint32_t rxRepeatOf(const scsSensorDevice_t& device) { return std::max(device.rxRepeat, 1U); }

constexpr bool isOneOf(uint32_t value, std::initializer_list<uint32_t> values) {
  return std::ranges::find(values, value) != values.end();
}

// The Dunmorrow modules that take a high-pass-filter offset for each pixel.
constexpr bool isDunmorrowHpfVariant(uint32_t flexId) {
  return isOneOf(flexId, {179, 181, 225, 228, 234, 237, 2181, 2225, 4181, 5179, 6181, 8181});
}

// The rows of a frame that make up a finger-detect line: one row, or one for each third of the width.
struct DetectLineRows {
  uint32_t left;
  uint32_t middle = left;
  uint32_t right = left;  // the highest

  constexpr uint32_t rowAt(uint32_t column, uint32_t columns) const {
    const uint32_t third = columns / 3;
    if (column < third) return left;
    return column < columns - third ? middle : right;
  }
};

// What the front end delivers for no signal.
inline constexpr int32_t kMidLevel = 128;

constexpr int8_t saturateToInt8(int32_t value) { return static_cast<int8_t>(std::clamp(value, INT8_MIN, INT8_MAX)); }

// Steps of HPF offset per level of signal.
struct HpfScale {
  int32_t numerator;
  int32_t denominator;

  constexpr int32_t operator()(int32_t levels) const { return levels * numerator / denominator; }

  // The offset that brings a pixel of this level to the middle.
  constexpr int8_t offsetFor(uint8_t level) const { return saturateToInt8((*this)(level - kMidLevel)); }
};

}  // namespace scs
