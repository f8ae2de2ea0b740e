// A simulated sensor under the real sensor services.
//
//   TEST_F(MyTest, Captures) {              // struct MyTest : test::SensorTest {};
//     ASSERT_OK(bringUp("frame"));          // opened, paired, in its session and ready
//     scsSensorCalibrate(sensor(), ...);
//   }
#pragma once

#include "scs/scsSensor.h"
#include "sim/simulator.h"
#include "tests/support/hostTest.h"

namespace test {

class SensorTest : public HostTest {
 protected:
  SensorTest();
  ~SensorTest() override;

  // Installs a unit, and takes it from power-up to ready. Pairs it if it has no owner.
  qebResult_t bringUp(const sim::Model& model, uint32_t unitSeed = 1);
  qebResult_t bringUp(std::string_view modelName) { return bringUp(sim::model(modelName)); }

  // Installs a unit and opens it, no more. A sensor that was open is closed first.
  qebResult_t open(const sim::Model& model, uint32_t unitSeed = 1);
  void close();

  // The start-up sequence.
  qebResult_t initialize();
  // Hard reset and remount.
  qebResult_t restartSensor();

  // Each loops over the steps as the session API does, and notes what the calls reported in stepStatuses().
  qebResult_t pair();
  qebResult_t unpair();
  qebResult_t update();
  const ByteVector& stepStatuses() const { return stepStatuses_; }

  scsSensor_t* sensor() const { return sensor_; }
  scsSensorDevice_t* device() const { return sensor_->pSensorDevice; }

 private:
  qebResult_t runSteps(const std::function<qebResult_t(uint8_t* status)>& step);

  scsSubsystem_t* subsystem_ = nullptr;
  scsSensor_t* sensor_ = nullptr;
  ByteVector stepStatuses_;
};

}  // namespace test
