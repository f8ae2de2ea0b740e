// What can be wrong with a unit as it comes off the line, for the factory tests to find.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

// Switch these on after the library has started, because its calibration reads the same OTP and pixels.
// A faulty calibration record is made with setOtpRecord.
struct Defects {
  // Identity
  std::optional<uint8_t> wrongMaskLayer;  // this layer was made with another revision's mask
  bool blankSerialNumber = false;         // in the OTP
  std::optional<uint32_t> projectWord;    // in place of the model's

  // What the test patches find
  bool openOrShort = false;
  bool unevenPixels = false;
  bool mismatchedFrontEnds = false;
  bool badRom = false;
  std::optional<uint32_t> stuckRamAddress;
  uint16_t weakOtpCells = 0;

  // The area sensor
  bool weakResponse = false;  // a fifth of the signal under the stimulus
};

}  // namespace sim
