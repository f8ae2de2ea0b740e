// What can be wrong with a unit as it comes off the line, for the factory tests to find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim {

struct Pixel {
  size_t row = 0;
  size_t column = 0;
};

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
  bool badFingerDetector = false;

  // The raw lines of a row-by-row sensor
  std::optional<Pixel> stuckPixel;
  uint8_t stuckLevel = UINT8_MAX;
  std::optional<uint8_t> noise;  // in place of the model's
  bool wrongRowNumbers = false;

  // Its response to the stimulus
  std::optional<uint8_t> stripeContrast;  // levels between the stripes, in place of 60
  std::optional<size_t> weakRow;          // has half the swing
  std::optional<Pixel> numbPixel;         // has none

  // The area sensor
  bool weakResponse = false;  // a fifth of the signal under the stimulus
};

}  // namespace sim
