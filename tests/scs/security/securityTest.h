#pragma once

#include <algorithm>

#include "scs/protocol/scsSystemCommands.h"
#include "scs/security/scsTLS.h"
#include "tests/support/sensor/sensorTest.h"

namespace test {

// A listed model with a change.
inline sim::Model variant(std::string_view name, void (*change)(sim::Model&)) {
  sim::Model model = sim::model(name);
  change(model);
  return model;
}

inline sim::Model withoutFlash(std::string_view name) {
  return variant(name, [](sim::Model& model) { model.flash = false; });
}

inline size_t timesSent(uint8_t commandId) { return std::ranges::count(sim::commandIds(), commandId); }

struct SecurityTest : SensorTest {
  bool inSession() const { return scsTLSIsInSecureSession(device()) == 1; }

  qebResult_t readVersion() const {
    scsFwVersion_t version{};
    return scsSensorGetVersion(sensor(), &version);
  }

  // By the sensor's own account, a command reaches it inside the session.
  testing::AssertionResult commandsAreProtected() const {
    if (const qebResult_t result = readVersion(); result != QEB_RESULT_OK) return testing::AssertionFailure() << result;
    return sim::commands().back().secure ? testing::AssertionSuccess() : testing::AssertionFailure() << "sent in clear";
  }
};

}  // namespace test
