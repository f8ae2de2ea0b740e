// A sensor that resets, fails or dies, as the fingerprint service experiences it.
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "pal/os/palSettings.h"
#include "port/host/hostPort.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kFinger = 7;
constexpr uint8_t kGetVersion = 0x01;
constexpr uint8_t kFrameRead = 0x7F;
constexpr uint8_t kFrameAcquire = 0x80;
constexpr uint16_t kUnknownStatus = 0x0777;

class Recovery : public test::ServiceTest {
 protected:
  void startEnrolled(std::string_view model = "area") {
    start(model);
    ASSERT_OK(enroll("ann", 1, kFinger));
    listener.take();
  }

  void onceOn(joxExEventId_t id, std::function<void()> action) {
    listener.reaction = [id, action](const qeb::qebListenerEvent_t& event) mutable {
      if (event.id == id && action) std::exchange(action, nullptr)();
    };
  }

  // The sensor wakes the host, and then does not answer.
  static void dieFor(uint32_t resets) {
    sim::setFaults({.deadForResets = resets});
    sim::raiseDataReady();
  }

  // Waits for `done`, and gives up once the log has grown by so much that the recovery must be spinning.
  bool awaitWithoutSpinning(const std::function<bool()>& done) const {
    constexpr uintmax_t kLogLimit = 2 << 20;
    const std::string file = root() + "/jox.log";
    const uintmax_t limit = std::filesystem::file_size(file) + kLogLimit;
    while (!done()) {
      if (std::filesystem::file_size(file) > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
  }

  // Those that failed since the log had that size. Each line is there twice, once as the Android log's.
  size_t failedInitializations(size_t logFrom) const {
    std::istringstream lines{log().substr(logFrom)};
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("E/") && line.ends_with("_joxExDevInitAndCalibrate failed.")) ++count;
    }
    return count;
  }

  // Takes the events so far, and says whether that one was among them.
  bool took(joxExEventId_t id) {
    const std::vector<test::Heard> events = listener.take();
    return std::ranges::find(events, id, &test::Heard::id) != events.end();
  }
};

class RecoveryOfEachKind : public Recovery, public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(RecoveryOfEachKind, AResetInTheWaitForAFingerOnlyDelaysTheMatch) {
  const auto [model, sequence] = GetParam();
  startEnrolled(model);
  onceOn(JOXEX_EVENT_CAPTURE_STARTED, [] {
    sim::reset();
    sim::raiseDataReady();
  });
  EXPECT_EQ(identify(kFinger), "ann 1");
  EXPECT_EQ(listener.takeSequence(), sequence);
}

// A row-by-row sensor does not report the finger of an attempt that was started again.
INSTANTIATE_TEST_SUITE_P(, RecoveryOfEachKind,
                         testing::Values(std::pair{"area", "101 1 102 103 401 404"},
                                         std::pair{"tall", "101 1 103 401 404"},
                                         std::pair{"frame", "104 101 1 103 401 404"}),
                         [](const auto& sensor) { return sensor.param.first; });

TEST_F(Recovery, ADetectorIsArmedAgainAfterAReset) {
  constexpr uint8_t kGetDetectorStatus = 0x77;
  startEnrolled("strip");
  sim::failCommand(kGetDetectorStatus, kUnknownStatus);
  EXPECT_EQ(identify(kFinger), "ann 1");
  EXPECT_EQ(listener.takeSequence(), "1 104 101 102 103 401 404");
}

// A failed start is made again once the sensor is back, as a failed read is; one that fails after every recovery is
// reported.
TEST_F(Recovery, AFailedReadOrStartIsRepeatedAndAStartThatAlwaysFailsIsReported) {
  startEnrolled();
  sim::failCommand(kFrameRead, kUnknownStatus);
  EXPECT_EQ(identify(kFinger), "ann 1");
  EXPECT_EQ(listener.takeSequence(), "101 102 1 103 401 404");

  sim::failCommand(kFrameAcquire, kUnknownStatus);
  EXPECT_EQ(identify(kFinger), "ann 1");
  EXPECT_EQ(listener.takeSequence(), "1 101 102 103 401 404");

  sim::failCommand(kFrameAcquire, kUnknownStatus, sim::kForever);
  EXPECT_EQ(identify(kFinger), "202");
  ASSERT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY));
  EXPECT_THAT(listener.takeSequence(), testing::EndsWith("404(202)"));
  sim::failCommand(kFrameAcquire, kUnknownStatus, 0);
  EXPECT_EQ(identify(kFinger), "ann 1");
}

TEST_F(Recovery, ResetsAsOftenAsTheSensorNeeds) {
  startEnrolled();
  host::setClockSpeed(1000);
  const sim::Status before = sim::status();
  onceOn(JOXEX_EVENT_CAPTURE_STARTED, [] { dieFor(2); });
  EXPECT_EQ(identify(kFinger), "ann 1");
  EXPECT_EQ(listener.takeSequence(), "101 1 102 103 401 404");
  EXPECT_EQ(sim::status().resets - before.resets, 2U);
  EXPECT_EQ(sim::status().powerCycles, before.powerCycles);
}

TEST_F(Recovery, GivesUpOnADeadSensorUntilItIsEnabledAgain) {
  startEnrolled();
  host::setClockSpeed(1000);
  const sim::Status before = sim::status();
  onceOn(JOXEX_EVENT_CAPTURE_STARTED, [] { dieFor(sim::kForever); });
  EXPECT_EQ(identify(kFinger), "202");
  ASSERT_TRUE(listener.await(JOXEX_EVENT_DEVICE_LOST));
  EXPECT_THAT(listener.takeSequence(),
              testing::AnyOf("101 2 401(202) 404(202)", "101 401(202) 2 404(202)", "101 401(202) 404(202) 2"));
  EXPECT_FALSE(sim::status().powered);

  // A power cycle ends in a reset too.
  EXPECT_EQ(sim::status().resets - before.resets, 35U + 6);
  std::set<std::string> offTimes;
  std::istringstream lines{log()};
  for (std::string line; std::getline(lines, line);) {
    if (const size_t at = line.find("was  "); at != std::string::npos) offTimes.insert(line.substr(at + 5));
  }
  EXPECT_THAT(offTimes,
              testing::UnorderedElementsAre("500 ).", "1000 ).", "3000 ).", "5000 ).", "7000 ).", "10000 )."));

  EXPECT_EQ(identify(kFinger), "203");
  EXPECT_EQ(listener.takeSequence(), "404(203)");
  sim::setFaults({});
  EXPECT_OK(request(qeb::QRC_ENABLE_SENSOR, 1));
  EXPECT_EQ(listener.takeSequence(), "1");
  EXPECT_EQ(identify(kFinger), "ann 1");
}

// Hard resets and power cuts may cure it, and are paced.
TEST_F(Recovery, ASensorThatReportsAResetAtEveryStartIsTreatedAsAFailedOne) {
  startEnrolled();
  host::setClockSpeed(1000);
  const sim::Status before = sim::status();
  const size_t logBefore = log().size();
  sim::setFaults({.stuckResetBit = true});
  EXPECT_EQ(identify(kFinger), "202");
  ASSERT_TRUE(awaitWithoutSpinning([&] { return took(JOXEX_EVENT_DEVICE_LOST); }));
  EXPECT_FALSE(sim::status().powered);
  EXPECT_EQ(sim::status().resets - before.resets, 35U + 6);
  // Three that the sensor's reset ends, then one after each remedy.
  EXPECT_EQ(failedInitializations(logBefore), 3U + 35 + 6);

  sim::setFaults({});
  EXPECT_OK(request(qeb::QRC_ENABLE_SENSOR, 1));
  EXPECT_EQ(identify(kFinger), "ann 1");
}

TEST_F(Recovery, ASensorThatStopsReportingResetsComesBackByItself) {
  startEnrolled();
  const sim::Status before = sim::status();
  sim::setFaults({.stuckResetBit = true});
  EXPECT_EQ(service->GetSensorStatus(0), QEB_RESULT_SENSOR_NOT_READY_FOR_USE);
  ASSERT_TRUE(awaitWithoutSpinning([&] { return sim::status().resets != before.resets; }));
  sim::setFaults({});
  ASSERT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY));
  EXPECT_EQ(identify(kFinger), "ann 1");
}

TEST_F(Recovery, ASlowRecoveryFailsTheCallAndRefusesTheNext) {
  // Without resets the first remedies are power cuts of 500 and 1000 ms, which outlast the caller's patience.
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyRoot, "resetRecoveryAttempts", 0));
  startEnrolled();
  onceOn(JOXEX_EVENT_CAPTURE_STARTED, [] {
    sim::failCommand(kFrameRead, kUnknownStatus);
    sim::failCommand(kGetVersion, kUnknownStatus, sim::kForever);
  });
  EXPECT_EQ(identify(kFinger), "202");
  host::setClockSpeed(1000);
  EXPECT_EQ(identify(kFinger), "206");
  EXPECT_EQ(listener.takeSequence(), "101 102 401(202) 404(202) 404(206)");
}

TEST_F(Recovery, ASensorThatLostItsSecretsIsPairedAnew) {
  constexpr uint8_t kHostPartition = 1;
  startEnrolled("frame");
  stop();
  sim::setPartition(kHostPartition, test::ByteVector(64, 0x5A));
  start("frame");
  EXPECT_EQ(listener.takeSequence(), "1(204)");
  EXPECT_TRUE(sim::status().sessionOpen);
  EXPECT_EQ(identify(kFinger), "ann 1");

  stop();
  listener.take();
  sim::setSecurityState(15);
  start("frame");
  EXPECT_EQ(listener.takeSequence(), "1(204)");
  EXPECT_EQ(identify(kFinger), "ann 1");
}

// A look at the finger-detect mode resumes the sensor, which has lost its keys meanwhile. The listener hears of that on
// the looking thread, and waits for another thread's look.
TEST_F(Recovery, AResumedSensorIsToldOfWithTheLockFree) {
  constexpr uint8_t kKeysLost = 15;
  start("frame");
  listener.take();
  qeb::qebUtility_t suspend;
  qeb::qebUtility_t answer;
  suspend.cmd = qeb::QNC_POWER_STATE;
  suspend.param = 1;
  EXPECT_OK(service->Notify(&suspend, &answer));
  sim::setSecurityState(kKeysLost);

  std::thread otherLook;
  std::promise<void> looked;
  bool otherLooked = false;
  listener.reaction = [&](const qeb::qebListenerEvent_t& event) {
    if (event.id != JOXEX_EVENT_DEVICE_READY) return;
    otherLook = std::thread{[&] {
      qeb::qebUtility_t look{};
      qeb::qebUtility_t mode{};
      look.cmd = qeb::QRC_GET_FDETECT_MODE;
      EXPECT_OK(service->Request(&look, &mode));
      service->FreeBuffer(mode.data);
      looked.set_value();
    }};
    otherLooked = looked.get_future().wait_for(std::chrono::seconds{30}) == std::future_status::ready;
  };
  EXPECT_OK(request(qeb::QRC_GET_FDETECT_MODE));
  otherLook.join();
  listener.reaction = nullptr;
  EXPECT_TRUE(otherLooked);
  EXPECT_EQ(listener.takeSequence(), "1(204)");
}

TEST_F(Recovery, ASuspendedSensorResumesWithoutAWord) {
  for (const char* model : {"area", "frame"}) {
    SCOPED_TRACE(model);
    start(model);
    listener.take();
    qeb::qebUtility_t suspend;
    qeb::qebUtility_t answer;
    suspend.cmd = qeb::QNC_POWER_STATE;
    suspend.param = 1;
    EXPECT_OK(service->Notify(&suspend, &answer));
    EXPECT_EQ(identify(kFinger), "107");
    EXPECT_THAT(listener.takeSequence(), testing::MatchesRegex("(104 )?101 102 103 401 404\\(107\\)"));
  }
}

}  // namespace
