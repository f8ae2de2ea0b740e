// Every reply in a sensor's life short of a capture: start-up, firmware update, pairing, certificate and unpairing.
#include "fuzz/support/edits.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsUpdate.h"
#include "scs/security/scsSecMgmt.h"
#include "tests/support/sensor/sensorTest.h"

namespace fuzz {
namespace {

struct StartUp : Outside<test::SensorTest> {
  static uint32_t scenarios() { return sim::kModels.size(); }

  bool play(uint32_t scenario, Edits& edits) {
    const sim::Model& model = sim::kModels[scenario];
    EXPECT_OK(open(model));
    edits.tapSensor();
    return live(model) == QEB_RESULT_OK;
  }

  qebResult_t live(const sim::Model& model) {
    // As in the session API, a start-up that fails gets another try.
    if (initialize() != QEB_RESULT_OK) QEB_CHECK(startAgain());
    if (uint32_t due = 0; scsSensorUpdateInit(sensor(), nullptr, nullptr, &due) == QEB_RESULT_OK && due == 1) {
      QEB_CHECK(update());
      QEB_CHECK(startAgain());
    }
    if (model.shipped == sim::Shipped::Unowned) {
      QEB_CHECK(pair());
      QEB_CHECK(startAgain());
    }
    scsSensorGetVersionString(sensor(), std::vector<char>(SCS_VERSION_STRING_SIZE).data());
    scsSecMgmtGetSensorCertificate(sensor(), ByteVector(SCS_SENSOR_CERT_RECORD_SIZE).data());
    return release();
  }

  // Unpairing keeps no state: it asks for restarts as long as the sensor claims an owner, and its caller gives up.
  qebResult_t release() {
    constexpr int kMaxSteps = 4;
    for (int step = 0; step < kMaxSteps; ++step) {
      uint8_t status = 0;
      QEB_CHECK(scsSecMgmtUnPair(sensor(), &status));
      if (status == SCS_STEP_DONE) return QEB_RESULT_OK;
      QEB_CHECK(restartSensor());
    }
    return QEB_RESULT_SENSOR_MALFUNCTION;
  }

  qebResult_t startAgain() {
    QEB_CHECK(restartSensor());
    return initialize();
  }
};

}  // namespace

void run(pal::Bytes input) { playEdited<StartUp>(input); }

}  // namespace fuzz
