#pragma once

#include "../byteVectors.h"
#include "pal/palInit.h"
#include "pal/spi/palSensor.h"
#include "pal/spi/spiIoctl.h"
#include "port/host/hostPort.h"
#include "sim/simulator.h"

namespace test {

inline constexpr char kNode[] = "/dev/hwnspi";

// The started platform over a simulated sensor that answers every command with its bytes reversed.
class SensorFixture : public HostTest {
 protected:
  struct Reply {
    qebResult_t result;
    ByteVector bytes{};
  };

  SensorFixture() {
    host::setClockSpeed(100);
    EXPECT_OK(palInit());
  }

  ~SensorFixture() override {
    close();
    EXPECT_OK(palUnInit());
  }

  static void install(const sim::Link& link = {}) {
    sim::Model model = sim::model("frame");
    model.link = link;
    sim::install(model);
    sim::editWireReplies([](auto request, sim::Bytes& reply) { reply.assign(request.rbegin(), request.rend()); });
  }

  void open(const sim::Link& link = {}) {
    close();
    install(link);
    ASSERT_OK(palSensorOpen(kNode, &sensor_));
  }

  void close() {
    if (sensor_ == nullptr) return;
    EXPECT_OK(palSensorClose(std::exchange(sensor_, nullptr)));
  }

  Reply exchange(const ByteVector& command, uint32_t capacity = 64) const {
    ByteVector bytes(capacity);
    const qebBlobData_s in = pal::blobOf(command);
    qebBlobData_s out = pal::blobOf(bytes);
    const qebResult_t result = palSensorSendCmdData(sensor_, &in, &out);
    return {result, slice(bytes, 0, out.length)};
  }

  qebResult_t send(qebDrvIoctlCode_t code) const {
    return palSensorSend(sensor_, code, nullptr, 0, nullptr, 0, nullptr, 0);
  }

  qebResult_t tell(qebDrvIoctlCode_t code, const auto& record) const {
    return palSensorSend(sensor_, code, &record, sizeof record, nullptr, 0, nullptr, 0);
  }

  qebResult_t ask(qebDrvIoctlCode_t code, auto& record, uint32_t* written = nullptr) const {
    return palSensorSend(sensor_, code, nullptr, 0, &record, sizeof record, written, 0);
  }

  palSensor* sensor_ = nullptr;
};

}  // namespace test
