// A sensor that resets, fails or dies, as the fingerprint service experiences it.
#include <set>
#include <sstream>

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

TEST_F(Recovery, AFailedReadIsRepeatedAndAFailedStartIsReported) {
  startEnrolled();
  sim::failCommand(kFrameRead, kUnknownStatus);
  EXPECT_EQ(identify(kFinger), "ann 1");
  EXPECT_EQ(listener.takeSequence(), "101 102 1 103 401 404");

  sim::failCommand(kFrameAcquire, kUnknownStatus);
  EXPECT_EQ(identify(kFinger), "202");
  ASSERT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY));
  EXPECT_THAT(listener.takeSequence(),
              testing::AnyOf("401(202) 404(202) 1", "401(202) 1 404(202)", "1 401(202) 404(202)"));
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
