// A simulated sensor, started up and ready to be calibrated.
#pragma once

#include <algorithm>

#include "pal/os/palSettings.h"
#include "scs/calibration/scsBaseline.h"
#include "scs/calibration/scsPelloryCal.h"
#include "scs/protocol/scsGetPrint.h"
#include "tests/support/sensor/sensorTest.h"

namespace test {

class CalibrationTest : public SensorTest {
 protected:
  // Without pairing, which calibration does not need. The models that are shipped paired run it in a secure session.
  qebResult_t start(const sim::Model& model, uint32_t unit = 1) {
    QEB_CHECK(open(model, unit));
    QEB_CHECK(initialize());
    EXPECT_EQ(device()->flexId, model.flexId);
    sim::clearLogs();
    return QEB_RESULT_OK;
  }
  qebResult_t start(std::string_view name, uint32_t unit = 1) { return start(sim::model(name), unit); }

  qebResult_t calibrate() const { return scsSensorCalibrate(sensor(), 2); }
  static ptrdiff_t captures() { return std::ranges::count(sim::commandIds(), QEBFW_CMD_GET_PRINT); }

  static void set(const char* key, const char* name, uint32_t value) {
    EXPECT_OK(palSetPersistentDataLongValue(key, name, value));
  }

  static void enableFactoryGains() {
    for (const char* name : {"enableCommDetCF1Cal", "enableLNAGainCal", "enablePGAGainCal"}) set(pal::kKeyCal, name, 1);
  }
};

}  // namespace test
