// A simulated sensor whose replies the test writes.
#pragma once

#include "scs/device/scsLifecycle.h"
#include "scs/device/scsSubsystem.h"
#include "scs/protocol/scsCommand.h"
#include "scs/security/scsTLS.h"
#include "sim/simulator.h"
#include "tests/support/catalogue/commandCatalogue.h"

namespace test {

class ProtocolTest : public HostTest {
 protected:
  ~ProtocolTest() override {
    sim::editReplies(nullptr);
    sim::editWireReplies(nullptr);
    if (sensor_ != nullptr) scsSensorClose(sensor_, SCS_CLOSE_SKIP_SESSION_QUERY);
    if (subsystem_ != nullptr) scsUnInit(subsystem_);
  }

  // Starts the sensor up: a model that is shipped paired ends in a secure session, any other stays in clear.
  void start(std::string_view model = "frame") {
    sim::install(sim::model(model));
    ASSERT_OK(scsInit(&subsystem_, 0));
    ASSERT_OK(scsSensorOpen(subsystem_, "/dev/hwnspi", &sensor_));
    ASSERT_OK(scsSensorStartup(sensor_));
    ASSERT_OK(scsSensorDeviceInititialize(sensor_, nullptr, 0, 0));
    sim::clearLogs();
  }

  scsSensorDevice_t& device() const { return *sensor_->pSensorDevice; }

  // From now on the firmware does not run the command, but answers it with the status word and payload.
  static void answer(uint8_t id, const ByteVector& reply) {
    sim::failCommand(id, 0, sim::kForever);
    sim::editReplies([id, reply](pal::Bytes request, sim::Bytes& made) {
      if (request[0] == id) made = reply;
    });
  }
  static void answer(uint8_t id, const std::string& hex) { answer(id, fromHex(hex)); }

  static ByteVector lastRequest(uint8_t id) {
    ByteVector last;
    for (const sim::Command& command : sim::commands()) {
      if (command.id() == id) last = command.request;
    }
    return last;
  }

  scsSubsystem_t* subsystem_ = nullptr;
  scsSensor_t* sensor_ = nullptr;
};

}  // namespace test
