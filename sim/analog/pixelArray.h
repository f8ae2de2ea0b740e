// The pixel array of one unit and its analog chain: from the skin, through the unit's own errors and the settings it
// was sent, to samples.
#pragma once

#include "sim/core/bytes.h"
#include "sim/defects.h"
#include "sim/finger/finger.h"
#include "sim/finger/seededRandom.h"
#include "sim/models.h"
#include "sim/observations.h"

namespace sim {

inline constexpr int kMidLevel = 128;

// Levels above or below the middle, one per pixel.
using Levels = std::vector<int>;

inline uint8_t toSample(int level) { return static_cast<uint8_t>(std::clamp(level, 0, 255)); }

// Code-division multiplexing: the array measures groups of pixels together, and the host separates them.
struct Encoder {
  enum Kind : uint8_t { kNone = 0, kCdm4 = 1, kCdm16 = 2 };

  uint8_t kind = kNone;
  uint16_t firstPixel = 0;
  uint16_t pixelCount = 0;
};

// Everything that a scan of lines is told about the analog chain.
struct ScanSettings {
  AnalogSettings analog;
  Encoder encoder;
  std::vector<int8_t> lineBaseline;  // a swipe sensor's corrections, one per pixel of both strips
};

class PixelArray {
 public:
  PixelArray(const FrontEnd& frontEnd, uint32_t unitSeed, uint32_t noiseSeed);

  [[nodiscard]] size_t lineWidth() const { return size_t{frontEnd_.columns} + frontEnd_.motionColumns; }

  // What one grey level of the skin does to a pixel.
  [[nodiscard]] int levelOf(uint8_t grey) const { return (grey - kMidLevel) * frontEnd_.ridgeSwing / kMidLevel; }
  // The finger over the whole array, row after row; zeros without one.
  [[nodiscard]] Levels sense(const Touch* touch) const;
  // The same for the stamp of the factory tests, whose stripes run down the columns and raise every pixel.
  [[nodiscard]] Levels senseStimulus(const Defects& defects) const;

  // Measures one line of 8-bit samples, with fresh noise.
  Bytes measureLine(size_t row, std::span<const int> finger, const ScanSettings& settings, const Defects& defects = {});

  // An area sensor's 16-bit frame, and the fixed pattern that it learns to take out.
  Levels measureFrame(const Levels& finger, bool withoutFixedPattern);
  [[nodiscard]] const Levels& fixedPattern() const { return pixelErrors_; }

  [[nodiscard]] AnalogSettings idealSettings() const;

 private:
  [[nodiscard]] int correctionTenths(size_t row, size_t column, const ScanSettings& settings) const;
  int noise(int amplitude);

  FrontEnd frontEnd_;
  uint32_t unitSeed_;
  Levels rowErrors_;
  Levels pixelErrors_;
  SeededRandom noise_;
};

}  // namespace sim
