/*
 * Drives the sensor services against the unit that sim::install puts in place. open() makes a
 * subsystem and opens a sensor on it, and the other calls work on that sensor, so open() or
 * bringUp() comes first. Pairing, unpairing and updating share runSteps(), which repeats one call
 * until it reports that it is done.
 */
#include "tests/support/sensor/sensorTest.h"

#include "port/host/hostPort.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsSubsystem.h"
#include "scs/device/scsUpdate.h"
#include "scs/security/scsSecMgmt.h"

namespace test {
namespace {

// Far more than any operation takes; one that never ends fails its test instead of hanging it.
constexpr size_t kMaxSteps = 50;

constexpr qebBlobData_s kNoContext{};

}  // namespace

SensorTest::SensorTest() { host::setClockSpeed(1000); }

SensorTest::~SensorTest() { close(); }

qebResult_t SensorTest::open(const sim::Model& model, uint32_t unitSeed) {
  close();
  sim::install(model, unitSeed);
  QEB_CHECK(scsInit(&subsystem_, 0));
  // If this fails, subsystem_ stays set, and the next close(), at the latest the destructor's,
  // releases it.
  return scsSensorOpen(subsystem_, "/dev/hwnspi", &sensor_);
}

// The sensor goes before the subsystem it was opened on. Each pointer is cleared as it is handed
// over, so a second close() does nothing.
void SensorTest::close() {
  if (sensor_ != nullptr) scsSensorClose(std::exchange(sensor_, nullptr), 0);
  if (subsystem_ != nullptr) scsUnInit(std::exchange(subsystem_, nullptr));
}

qebResult_t SensorTest::initialize() { return scsSensorDeviceInititialize(sensor_, nullptr, 0, 0); }

qebResult_t SensorTest::restartSensor() {
  QEB_CHECK(scsSensorHardReset(sensor_));
  return scsSensorRemount(sensor_);
}

qebResult_t SensorTest::bringUp(const sim::Model& model, uint32_t unitSeed) {
  QEB_CHECK(open(model, unitSeed));
  QEB_CHECK(initialize());
  scsSecurityInfo_t security{};
  QEB_CHECK(scsSecMgmtGetInfo(sensor_, &security));
  // A unit that has an owner is ready after the first start-up. A newly paired one is reset and
  // goes through the start-up sequence again.
  if (security.owned == 1) return QEB_RESULT_OK;

  QEB_CHECK(pair());
  QEB_CHECK(restartSensor());
  return initialize();
}

qebResult_t SensorTest::pair() {
  qebBlobData_s output{};
  return runSteps([&](uint8_t* status) { return scsSecMgmtDoPair(sensor_, status, &kNoContext, &output); });
}

qebResult_t SensorTest::unpair() {
  return runSteps([&](uint8_t* status) { return scsSecMgmtUnPair(sensor_, status); });
}

qebResult_t SensorTest::update() {
  qebBlobData_s output{};
  return runSteps([&](uint8_t* status) { return scsSensorUpdateProcess(sensor_, status, &kNoContext, &output); });
}

qebResult_t SensorTest::runSteps(const std::function<qebResult_t(uint8_t* status)>& step) {
  stepStatuses_.clear();
  // The recorded statuses double as the step counter. A call that fails returns before its status
  // is noted, so three statuses mean three calls that succeeded.
  while (stepStatuses_.size() < kMaxSteps) {
    uint8_t status = 0;
    QEB_CHECK(step(&status));
    stepStatuses_.push_back(status);
    if (status == SCS_STEP_DONE) return QEB_RESULT_OK;
    if (status == SCS_STEP_RESTART_SENSOR) QEB_CHECK(restartSensor());
  }
  ADD_FAILURE() << "the steps never end";
  return QEB_RESULT_GEN_TIMEOUT;
}

}  // namespace test
