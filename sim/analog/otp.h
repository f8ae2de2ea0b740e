// The one-time-programmable memory: what the factory measured on this unit.
#pragma once

#include "sim/analog/pixelArray.h"

namespace sim {

enum OtpArea : uint8_t { kOtpParity = 3, kOtpKeyVector = 8, kOtpReceiverMap = 10, kOtpCalibration = 14 };

struct OtpRecord {
  uint8_t area = kOtpCalibration;
  uint32_t tag = 0;
  Bytes data;
};

// The levels of the wake-on-finger detector without and with a finger, and the gain they were measured at.
inline constexpr uint8_t kWakeLevelEmpty = 60;
inline constexpr uint8_t kWakeLevelTouched = 30;
inline constexpr uint8_t kWakeGain = 5;

std::vector<OtpRecord> programOtp(const Model& model, const AnalogSettings& ideal);

// The memory as it is read raw: both boot areas, and the records as the two chains of tags in the main sectors.
Bytes bootAreas(const Model& model, View serialNumber);
Bytes sectorArea(std::span<const OtpRecord> records);

// Every `step`-th pixel correction of the five reference rows.
Bytes referenceLines(const FrontEnd& frontEnd, const AnalogSettings& ideal, size_t step);

}  // namespace sim
