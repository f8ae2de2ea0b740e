// The programs that the factory tests download, and the commands that each adds to the firmware while it is resident.
#pragma once

#include "sim/firmware/reply.h"

namespace sim {

class Firmware;

// What a stand-in image says it is.
enum class TestRole : uint8_t {
  None,
  ModuleTest,
  MemoryTest,
  OtpDiagnostic,
  FingerDetectScore,
  CommandBuffer,
  OpenShort,
  PixelUniformity,
  AfeMatch,
  AreaOpenShort,
  AreaPixel,
};

struct TestPatch {
  TestRole role = TestRole::None;
  uint8_t id = 0;
  bool hasRun = false;
  int stripeLevel = 0;  // of the frame that the area sensor's pixel patch measured last
};

// Takes an image from behind its "QTST".
Reply loadTestPatch(Firmware& firmware, Reader& in);

// A command that the firmware itself does not know.
Reply dispatchToTestPatch(Firmware& firmware, View request);

}  // namespace sim
