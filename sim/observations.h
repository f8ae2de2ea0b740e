// What a test can see of the simulated sensor's inside.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// One firmware command. Handshake frames (0x44) and alerts (0x15) are logged as they came, with status 0.
struct Command {
  Bytes request;        // in clear, the id first
  uint16_t status = 0;  // as answered
  bool secure = false;  // it came inside the session

  uint8_t id() const { return request.front(); }
};

// One SPI transfer. A plain write receives nothing.
struct Transfer {
  Bytes sent;
  Bytes received;
};

// One ioctl other than a transfer, with the first word of its argument.
struct DriverRequest {
  uint32_t number = 0;
  uint32_t value = 0;

  bool operator==(const DriverRequest&) const = default;
};

// The settings of the analog front end: one value per row, and empty where none were given.
struct AnalogSettings {
  Bytes receiverMap;
  Bytes lnaOffset;
  Bytes leftLnaOffset;  // for the left half of a row, on the chips that have two amplifiers
  Bytes hpAdder;
  Bytes cf1;
  Bytes cf2;
  Bytes lnaGain;
  Bytes pgaGain;
  std::vector<int8_t> pixelCorrection;  // one per pixel, row after row

  bool operator==(const AnalogSettings&) const = default;
};

struct Status {
  uint8_t securityState = 0;  // 2 unowned; owned with 3 a pre-shared key, 5 RSA, 7 ECC
  bool inBootLoader = false;
  uint32_t firmwareBuild = 0;
  uint32_t patchPhases = 0;  // of the resident patch; 0 for none
  uint8_t patchLevel = 0;
  bool sessionOpen = false;
  bool powered = true;
  bool interruptOn = false;
  bool capturing = false;
  bool fingerPresent = false;

  // Counted since the unit was installed.
  uint32_t fullHandshakes = 0;
  uint32_t resumedHandshakes = 0;
  uint32_t resets = 0;
  uint32_t powerCycles = 0;
  uint32_t touches = 0;
  uint64_t transfers = 0;
};

}  // namespace sim
