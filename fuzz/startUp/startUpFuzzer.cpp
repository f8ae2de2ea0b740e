// Every reply in a sensor's life short of a capture: start-up, firmware update, pairing, certificate and unpairing.
#include "fuzz/support/edits.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsUpdate.h"
#include "scs/device/scsUpdateData.h"
#include "scs/security/scsSecMgmt.h"
#include "tests/support/sensor/sensorTest.h"

namespace fuzz {
namespace {

constexpr std::array kModelNames{"area", "area-flash", "area-old", "frame", "square", "tall", "strip", "swipe"};

struct StartUp : Outside<test::SensorTest> {
  static uint32_t scenarios() { return kModelNames.size(); }

  bool play(uint32_t scenario, Edits& edits) {
    const sim::Model model = sim::model(kModelNames[scenario]);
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
    readConfigurationVersion();
    scsSensorGetVersionString(sensor(), std::vector<char>(SCS_VERSION_STRING_SIZE).data());
    scsSecMgmtGetSensorCertificate(sensor(), ByteVector(SCS_SENSOR_CERT_RECORD_SIZE).data());
    return release();
  }

  // The library carries no configuration to update to, so the update itself never asks.
  void readConfigurationVersion() {
    const qebBlobData_s noConfigurations{};
    qebBlobData_s entry{};
    uint32_t flags = 0;
    _scsSensorCheckForCfgUpdate(sensor(), &noConfigurations, &entry, &flags);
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
