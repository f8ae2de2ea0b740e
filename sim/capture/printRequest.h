// What a GET_PRINT command asks of a line-by-line sensor. The firmware knows nothing else about a capture.
#pragma once

#include <optional>

#include "sim/analog/pixelArray.h"

namespace sim {

inline constexpr size_t kLineHeaderSize = 8;

enum class Delivery : uint8_t {
  Endpoint,       // every line as scanned, through endpoint 2
  AveragedLines,  // one line per row, through READ_RAW_FPDATA
  BaselineFrame,  // one frame of bare pixels, through READ_FPDATA
  Image,          // the finished image, through READ_FPDATA
};

struct PrintRequest {
  uint16_t lineLength = 0;
  uint16_t lineCount = 0;  // 0: until stopped
  uint32_t rowRepeat = 1;  // how often each row is measured
  Delivery delivery = Delivery::Endpoint;
  bool identification = false;  // the scan of all channels that tells an unknown module
  bool waitsForFinger = false;
  bool untilLift = false;       // a finger that is already there is only watched until it leaves
  bool holdsUntilLift = false;  // the image is kept back until the finger has left
  std::optional<Bytes> tableToEcho;
  Bytes baselineFrame;  // rows of header and pixels, given by the host of a sensor without flash
  ScanSettings settings;
};

// Nothing for a request that is malformed or does not fit the sensor.
std::optional<PrintRequest> parsePrintRequest(Reader& in, const Model& model);

}  // namespace sim
