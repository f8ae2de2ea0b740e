// Preloaded into joxctl. As soon as the library opens the sensor, the world that JOX_WORLD names arms the simulator's
// own faults:
//   chatter  every wait for a finger ends with nothing on the sensor, as for a wet finger or electrical noise
//   silence  the sensor stops answering once a finger lies on it in the middle of a capture
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "sim/deviceNode.h"
#include "sim/simulator.h"

namespace {

std::atomic<bool> gSilenced{false};

void armTheWorld() {
  const char* world = std::getenv("JOX_WORLD");
  if (world == nullptr) return;
  if (std::string_view{world} == "chatter") sim::setFaults({.falseTriggers = sim::kForever});
  if (std::string_view{world} == "silence") {
    sim::editReplies([](std::span<const uint8_t>, sim::Bytes&) {
      const sim::Status status = sim::status();
      if (status.capturing && status.fingerPresent && !gSilenced.exchange(true)) sim::setFaults({.silent = true});
    });
  }
}

}  // namespace

int sim::node::open(const char* path) {
  static auto* const opened = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "_ZN3sim4node4openEPKc"));
  const int descriptor = opened(path);
  if (descriptor >= 0) armTheWorld();
  return descriptor;
}
