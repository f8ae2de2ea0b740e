// The sensor's firmware: it turns requests into replies and runs the captures.
#pragma once

#include <map>

#include "sim/capture/areaCapture.h"
#include "sim/capture/lineCapture.h"
#include "sim/firmware/session.h"
#include "sim/firmware/testPatches.h"

namespace sim {

// The phases of work for which a patch can be resident, as bits.
enum PatchPhase : uint32_t {
  kSecurityPhase = 0x4,
  kFlashPhase = 0x8,
  kPrebootPhase = 0x4000,
  kImagePhase = 0x400000,
  kTestPhase = 0x80000000,  // a patch of the factory tests
};

struct Patch {
  uint32_t phases = 0;  // 0 while none is resident
  uint8_t level = 0;
  TestPatch test{};
};

// Everything that a reset wipes.
struct Ram {
  explicit Ram(Hardware& hardware)
      : inBootLoader{hardware.memory.startsInBootLoader && hardware.model.isLurvik()},
        area{hardware},
        lines{hardware} {}

  bool inBootLoader;
  Patch patch;
  uint8_t firmwareRecords = 0;  // of an update, received so far
  std::map<uint32_t, uint32_t> registers;
  bool restartDue = false;  // once the host has fetched the reply
  AreaCapture area;
  LineCapture lines;
};

// A test's ways into the command path.
struct CommandTaps {
  struct Refusal {
    uint16_t status = 0;
    uint32_t times = 0;
    uint32_t skip = 0;
  };

  std::map<uint8_t, Refusal> refusals;
  std::function<void(View request, Bytes& reply)> editReply;
  std::function<void(Command)> log;
};

class Firmware {
 public:
  explicit Firmware(Hardware& unit) : hardware{unit}, session{unit}, ram_{std::make_unique<Ram>(unit)} {}

  // Answers whatever came through the command endpoint, in the form in which it came.
  Bytes answer(View request);
  void writeDft(View data);
  void restart();

  // Looks at the sensor's surface; due after anything that may have changed it.
  void update();
  // The host sleeps until the next data-ready.
  void hostWaits();
  [[nodiscard]] Signals signals() const;

  // Whether the ROM or the resident patch can do the work of that phase.
  [[nodiscard]] bool serves(PatchPhase phase) const;

  Ram& ram() { return *ram_; }

  Hardware& hardware;
  Session session;
  CommandTaps taps;
  AnalogSettings receivedSettings;

 private:
  Bytes answerRecord(View record);
  Bytes answerCommand(View request, bool secure);
  Reply run(View request);

  std::unique_ptr<Ram> ram_;
};

}  // namespace sim
