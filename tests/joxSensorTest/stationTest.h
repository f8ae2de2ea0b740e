// A test station: it runs scripts on a simulated unit through the service's sensor-test request.
#pragma once

#include <filesystem>

#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "port/host/hostPort.h"
#include "tests/support/service/serviceTest.h"

namespace test {

class StationTest : public ServiceTest {
 protected:
  static constexpr uint32_t kShutDown = 6666;

  ~StationTest() override {
    if (service != nullptr) runScript(kShutDown);
  }

  // The bin that the listener is told.
  uint32_t runScript(uint32_t scriptId, uint32_t datalogOptions = QEB_SNSR_TEST_LOG_FILE, uint32_t testOptions = 0,
                     uint32_t unit = 1) {
    uint8_t words[16];
    pal::ByteWriter{words}.u32(scriptId).u32(testOptions).u32(datalogOptions).u32(unit);
    listener.take();
    // Only for the script's waits: the service's start-up sleeps while another thread does real work.
    host::setClockSpeed(1000);
    request(qeb::QRC_SENSOR_TEST, 0, words);
    host::setClockSpeed(1);
    for (const Heard& heard : listener.take()) {
      if (heard.id == JOXEX_EVENT_SENSOR_TEST_RESULT) return heard.status;
    }
    ADD_FAILURE() << "no result for script " << scriptId;
    return UINT32_MAX;
  }

  // All datalogs in /data, which are removed.
  std::string takeDatalogs() const {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator{root() + "/data"}) {
      if (file.path().extension() != ".log") continue;
      text += readFile(file.path());
      std::filesystem::remove(file);
    }
    return text;
  }
};

}  // namespace test
