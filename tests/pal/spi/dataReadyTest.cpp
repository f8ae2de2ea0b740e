#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "pal/spi/palSpiDriverContext.h"
#include "sensorFixture.h"

using namespace test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Runs with notification by signal and by eventfd, each over both kinds of link.
class DataReady : public SensorFixture, public testing::WithParamInterface<std::tuple<bool, bool>> {
 protected:
  void SetUp() override { open({.integrity = std::get<1>(GetParam()), .eventfd = std::get<0>(GetParam())}); }
  void TearDown() override { close(); }

  void listen(uint32_t data) { EXPECT_OK(palSensorEventListenStart(sensor_, data, record, this)); }

  // The data words heard, once there are `count`, and after a moment in which surplus calls would show.
  std::vector<uint32_t> heard(size_t count) {
    for (int patience = 20'000; snapshot().size() < count && patience > 0; --patience) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
    return snapshot();
  }

  uint32_t rearmUpTo_ = 0;

 private:
  static qebResult_t record(palDeviceEvent_t* event, void* context) {
    auto& self = *static_cast<DataReady*>(context);
    EXPECT_EQ(event->status | event->reserved[0] | event->reserved[1], 0u);
    EXPECT_FALSE(sim::status().interruptOn);
    if (event->data < self.rearmUpTo_) {
      self.listen(event->data + 1);
      sim::raiseDataReady();
    }
    const std::lock_guard lock{self.mutex_};
    self.heard_.push_back(event->data);
    return QEB_RESULT_OK;
  }

  std::vector<uint32_t> snapshot() {
    const std::lock_guard lock{mutex_};
    return heard_;
  }

  std::mutex mutex_;
  std::vector<uint32_t> heard_;
};

INSTANTIATE_TEST_SUITE_P(, DataReady, testing::Combine(testing::Bool(), testing::Bool()), [](const auto& mode) {
  return std::string{std::get<0>(mode.param) ? "Eventfd" : "Signal"} +
         (std::get<1>(mode.param) ? "Integrity" : "Plain");
});

TEST_P(DataReady, EachArmingGivesOneCallback) {
  listen(1);
  listen(2);
  EXPECT_THAT(heard(0), IsEmpty());
  sim::raiseDataReady();
  EXPECT_THAT(heard(1), ElementsAre(1));

  sim::raiseDataReady();  // waits in the driver until the interrupt is on again
  EXPECT_THAT(heard(1), ElementsAre(1));
  listen(3);
  EXPECT_THAT(heard(2), ElementsAre(1, 3));
}

TEST_P(DataReady, ACancelIsNotMistakenForData) {
  for (uint32_t round = 0; round < 200; ++round) {
    listen(round);
    EXPECT_OK(palSensorEventListenCancel(sensor_, 0));
  }
  EXPECT_FALSE(sim::status().interruptOn);
  listen(777);
  EXPECT_THAT(heard(0), IsEmpty());
  sim::raiseDataReady();
  EXPECT_THAT(heard(1), ElementsAre(777));
}

TEST_P(DataReady, ACallbackRearmsWhileCommandsRun) {
  rearmUpTo_ = 200;
  listen(1);
  sim::raiseDataReady();
  for (uint32_t round = 0; round < 100; ++round) {
    const ByteVector command = join({{0xEE}, pattern(20, round)});
    ASSERT_EQ(exchange(command).bytes, reversed(command));
  }
  EXPECT_EQ(heard(200).size(), 200u);
}

using DriverClose = SensorFixture;

// For the sanitizers: the handler must touch nothing that a close frees.
TEST_F(DriverClose, IsSafeUnderAHailOfSignals) {
  open({.eventfd = false});
  const std::jthread hail{[](const std::stop_token& stop) {
    while (!stop.stop_requested()) std::raise(SIGUSR2);
  }};
  for (int round = 0; round < 30; ++round) {
    close();
    ASSERT_OK(palSensorOpen(kNode, &sensor_));
  }
}

TEST_F(DriverClose, LeavesItsContextToAWorkerThatIsStuck) {
  open();
  palSpiDriverContext_t* driver = nullptr;
  ASSERT_OK(palSpiDriverOpen(kNode, &driver));

  struct Gate {
    std::promise<void> entered;
    std::promise<void> released;
  } gate;
  const auto block = [](palDeviceEvent_t*, void* context) {
    static_cast<Gate*>(context)->entered.set_value();
    static_cast<Gate*>(context)->released.get_future().wait();
    return QEB_RESULT_OK;
  };
  ASSERT_OK(palSensorEventListenStart(sensor_, 0, block, &gate));
  sim::raiseDataReady();
  gate.entered.get_future().wait();

  close();
  EXPECT_OK(palSensorOpen(kNode, &sensor_));
  gate.released.set_value();
  EXPECT_OK(palThreadManageShutdown(&driver->worker));
  EXPECT_EQ(driver->worker.hThread, 0u);
  pal::destroy(driver);
}

}  // namespace
