// The ways in which the simulated sensor can be made to misbehave.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/defects.h"

namespace sim {

inline constexpr uint32_t kForever = UINT32_MAX;

// Switches, all off by default. The counts run down as they strike, unless they are kForever.
struct Faults {
  // The kernel driver.
  bool nodeMissing = false;
  uint32_t failingRequest = 0;  // the ioctl of this number fails
  bool failingWrites = false;

  // The SPI link.
  bool stuckBusy = false;                  // every status read says busy, whatever its opcode
  bool stuckResetBit = false;              // every status read says reset
  bool silent = false;                     // every status read gives 0
  bool neverReady = false;                 // never ready for a command
  bool neverReplies = false;               // takes a command and works on it until it is reset
  uint32_t droppedCommands = 0;            // loses commands and stays ready for the next
  uint32_t badReplyCrcs = 0;               // integrity mode only
  std::optional<uint32_t> stuckDataCount;  // endpoint 2 claims this many bytes, and never that they are all
  uint32_t deadForResets = 0;              // busy until so many resets have passed; a power cycle counts by its reset

  // The front end.
  bool ignoresPixelCorrections = false;
  uint32_t falseTriggers = 0;  // waits for a finger that end with nothing on the sensor

  Defects defects;
};

// Something that happens once, at a chosen transfer.
enum class Glitch : uint8_t {
  Reset,         // the sensor restarts just before the transfer
  FailTransfer,  // the driver reports an error, and nothing reaches the sensor
  FlipBit,       // bit number `amount` (modulo the frame) of what the transfer carries changes
  CutReply,      // from this transfer on, the next reply loses `amount` bytes
  InflateReply,  // likewise, it gains `amount` bytes
};

}  // namespace sim
