// A sensor that chatters: false finger triggers without end, and a data endpoint that never empties. Either costs
// a bounded number of events and of log lines, and no image without a finger is ever matched.
#include <sys/stat.h>

#include <map>

#include "pal/palPort.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kOwnersFinger = 7;
// A polled sensor lowers its sensitivity at each false trigger, and pauses at the next when it has none left to lower:
// this many come before the first pause.
constexpr uint32_t kFalseTriggers = 10;
constexpr uint32_t kStuckDataCount = 100;

const char* const kEveryModel[] = {"area",  "area-flash", "area-old",       "frame",         "square",      "tall",
                                   "strip", "swipe",      "factory-square", "factory-strip", "factory-area"};

class Chatter : public test::ServiceTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    start(GetParam());
    palPortPropertySet("persist.sys.fp.fingerUpCheck", "2");
  }

  uint64_t logBytes() const {
    struct stat file {};
    return ::stat((root() + "/jox.log").c_str(), &file) == 0 ? static_cast<uint64_t>(file.st_size) : 0;
  }

  // What an identify says, and what it costs the listener and the log, with so many false triggers before the
  // owner's finger comes.
  struct Outcome {
    std::string identity;
    std::string events;
    uint64_t logBytes;
  };
  Outcome identifyAfter(uint32_t falseTriggers) {
    listener.take();
    const uint64_t before = logBytes();
    sim::setFaults({.falseTriggers = falseTriggers});
    const std::string identity = identify(kOwnersFinger);
    EXPECT_EQ(sim::faults().falseTriggers, 0U) << "the identify ended before the false triggers did";
    return {identity, listener.takeSequence(), logBytes() - before};
  }

  static void expectEachEventOnce(const std::vector<test::Heard>& heard) {
    std::map<joxExEventId_t, int> counts;
    for (const test::Heard& event : heard) ++counts[event.id];
    for (const auto& [id, count] : counts) EXPECT_EQ(count, 1) << "event " << id;
  }
};

// Waits for a finger that end with nothing on the sensor are passed over: the client hears of the capture and of the
// finger once, the log counts the repeats rather than writing them, and the identify goes on until the owner's finger
// or a cancel comes. The empty images are never matched; one was, on a sensor whose imager calls them empty touches.
TEST_P(Chatter, FalseTriggersCostNeitherEventsNorLinesAndAreNeverMatched) {
  ASSERT_OK(enroll("ann", 1, kOwnersFinger));
  const Outcome once = identifyAfter(1);
  const Outcome often = identifyAfter(kFalseTriggers);
  EXPECT_EQ(once.identity, "ann 1");
  EXPECT_EQ(often.identity, "ann 1");
  EXPECT_EQ(often.events, once.events);
  constexpr uint64_t kBytesOfTheRepeats = 8 << 10;
  EXPECT_LT(often.logBytes, once.logBytes + kBytesOfTheRepeats) << once.logBytes << " bytes after one false trigger";

  // Without end, until the client gives up.
  listener.take();
  const uint64_t before = logBytes();
  constexpr uint32_t kMany = 1000;
  sim::setFaults({.falseTriggers = kMany});
  sim::editReplies([&](std::span<const uint8_t>, sim::Bytes&) {
    if (sim::faults().falseTriggers != kMany - kFalseTriggers) return;
    unsigned int status = 0;
    service->Cancel(status);
  });
  EXPECT_EQ(identify(kOwnersFinger), "103");
  sim::editReplies(nullptr);
  EXPECT_LE(sim::faults().falseTriggers, kMany - kFalseTriggers);
  expectEachEventOnce(listener.take());
  EXPECT_LT(logBytes() - before, once.logBytes + kBytesOfTheRepeats);

  sim::setFaults({});
  EXPECT_EQ(identify(kOwnersFinger), "ann 1");
}

// A sensor whose fingerprint endpoint always claims data is read a bounded number of times at each flush, which then
// fails naming the endpoint; the recovery that follows keeps the enrollment going where the image was whole.
using StuckData = Chatter;

TEST_P(StuckData, AnEndpointThatNeverEmptiesIsFlushedABoundedNumberOfTimes) {
  enrollWithTouches(12);
  start(GetParam());
  const uint64_t before = logBytes();
  sim::setFaults({.stuckDataCount = kStuckDataCount});
  const qebResult_t result = enroll("ann", 1, kOwnersFinger);
  EXPECT_THAT(result, testing::AnyOf(QEB_RESULT_OK, QEB_RESULT_SENSOR_MALFUNCTION));

  const std::string text = log().substr(before);
  uint64_t flushBytes = 0;
  uint32_t failures = 0;
  uint32_t named = 0;
  for (size_t at = 0; (at = text.find("spiFlushFpData ", at)) != std::string::npos;) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    flushBytes += line.size();
    failures += line.starts_with("spiFlushFpData Failed to flush");
    named += line.find("endpoint 2 (EP2IN) does not empty, and still claims 100 bytes") != std::string::npos;
    at = end;
  }
  EXPECT_NE(failures, 0U) << "the endpoint was never flushed";
  EXPECT_EQ(named, failures);
  constexpr uint64_t kMostFlushBytes = 32 << 10;
  EXPECT_LT(flushBytes, kMostFlushBytes);

  sim::setFaults({});
  ASSERT_TRUE(result == QEB_RESULT_OK || listener.await(JOXEX_EVENT_DEVICE_READY));
  if (result != QEB_RESULT_OK) {
    ASSERT_OK(enroll("ann", 1, kOwnersFinger));
  }
  EXPECT_EQ(identify(kOwnersFinger), "ann 1");
}

// A sensor whose endpoint never empties from the first capture of its start-up on, the calibration's: each capture's
// bounded flush names the endpoint, and after three recoveries in a row the sensor is switched off with that cause,
// rather than waited for through every reset and power cut. The next start of a sound sensor serves again.
using StuckFromTheStart = Chatter;

TEST_P(StuckFromTheStart, SwitchesTheSensorOffNamingTheEndpoint) {
  ASSERT_OK(enroll("ann", 1, kOwnersFinger));
  stop();
  const uint64_t before = logBytes();
  sim::install(sim::model(GetParam()));
  sim::setFaults({.stuckDataCount = kStuckDataCount});
  listener.take();
  const qeb::qebInterface_t client{"test", &listener};
  ASSERT_OK(CreateInterface(&client, &service));
  EXPECT_EQ(listener.takeSequence(), "2(202)") << "switched off, for a cause";
  EXPECT_EQ(request(qeb::QRC_SENSOR_INFO), QEB_RESULT_SENSOR_UNAVAILABLE);
  EXPECT_EQ(service->CalibrateDevice(), QEB_RESULT_SENSOR_UNAVAILABLE);
  EXPECT_EQ(identify(kOwnersFinger), "203");

  const std::string text = log().substr(before);
  EXPECT_EQ(text.find("FP data is not read"), std::string::npos) << "a read waited for data instead of the flush";
  EXPECT_NE(text.find("endpoint 2 (EP2IN) does not empty, and still claims 100 bytes"), std::string::npos);
  EXPECT_NE(text.find("was found stuck at 3 recoveries in a row"), std::string::npos);
  constexpr uint64_t kMostLogBytes = 256 << 10;
  EXPECT_LT(logBytes() - before, kMostLogBytes);

  sim::setFaults({});
  start(GetParam());
  EXPECT_EQ(identify(kOwnersFinger), "ann 1");
}

// An endpoint that sticks in a running service, found so by the captures of an identify, is counted from one recovery
// to the next also on a sensor that takes no capture to start: after three recoveries in a row the sensor is switched
// off with that cause and named, however often a client tries again after each event 1, and the log stays bounded.
using StuckInService = Chatter;

TEST_P(StuckInService, SwitchesTheSensorOffNamingTheEndpoint) {
  ASSERT_OK(enroll("ann", 1, kOwnersFinger));
  const uint64_t before = logBytes();
  sim::setFaults({.stuckDataCount = kStuckDataCount});
  listener.take();
  constexpr uint32_t kTries = 10;
  std::vector<test::Heard> heard;
  std::string identity;
  for (uint32_t tries = 0; tries < kTries && identity != "203"; ++tries) {
    identity = identify(kOwnersFinger);
    std::ranges::move(listener.take(), std::back_inserter(heard));
  }
  EXPECT_EQ(identity, "203") << "switched off";
  const auto lost = std::ranges::find(heard, JOXEX_EVENT_DEVICE_LOST, &test::Heard::id);
  ASSERT_NE(lost, heard.end());
  EXPECT_EQ(lost->status, QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_LE(std::ranges::count(heard, JOXEX_EVENT_DEVICE_READY, &test::Heard::id), 2);
  const std::string text = log().substr(before);
  EXPECT_NE(text.find("was found stuck at 3 recoveries in a row"), std::string::npos);
  constexpr uint64_t kMostLogBytes = 512 << 10;
  EXPECT_LT(logBytes() - before, kMostLogBytes);

  sim::setFaults({});
  start(GetParam());
  EXPECT_EQ(identify(kOwnersFinger), "ann 1");
}

std::string nameOf(const testing::TestParamInfo<const char*>& model) {
  std::string name = model.param;
  std::ranges::replace(name, '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(, Chatter, testing::ValuesIn(kEveryModel), nameOf);
// The sensors whose captures flush the endpoint as they stop, and deliver their images all the same.
INSTANTIATE_TEST_SUITE_P(, StuckData, testing::Values("square", "tall", "factory-square"), nameOf);
// The sensors whose captures fail on the stuck endpoint: one whose start-up takes none, and one whose captures wait for
// data rather than flush.
INSTANTIATE_TEST_SUITE_P(, StuckInService, testing::Values("strip", "swipe"), nameOf);
// The sensors whose start-up takes captures for its calibration.
INSTANTIATE_TEST_SUITE_P(, StuckFromTheStart, testing::Values("frame", "swipe", "factory-square", "factory-strip"),
                         nameOf);

}  // namespace
