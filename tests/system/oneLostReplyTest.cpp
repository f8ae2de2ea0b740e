// One reply lost, spoiled or cut on the link, at any transfer of an operation: the step is made again once the sensor
// is back, and the operation ends as it would have without the fault.
#include <cstdlib>
#include <thread>

#include "sim/simulator.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kAnn = 7;
constexpr uint64_t kCarol = 9;

// Every n-th transfer, from one that moves with the glitch, and every one with JOX_EVERY_TRANSFER=1. An instrumented
// trial is slow, and an emulated one slower. A start, whose faults lie at single transfers, is tried at each of them on
// the everyday build.
#if defined(__arm__)
constexpr uint64_t kSampled = 29;
constexpr uint64_t kStartSampled = 7;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kSampled = 13;
constexpr uint64_t kStartSampled = 3;
#else
constexpr uint64_t kSampled = 2;
constexpr uint64_t kStartSampled = 1;
#endif
const bool kEveryTransfer = std::getenv("JOX_EVERY_TRANSFER") != nullptr;
const uint64_t kStride = kEveryTransfer ? 1 : kSampled;
const uint64_t kStartStride = kEveryTransfer ? 1 : kStartSampled;

struct Glitch {
  const char* what;
  sim::Glitch glitch;
  uint32_t amount;
};

constexpr Glitch kGlitches[] = {
    {"lost", sim::Glitch::FailTransfer, 1},
    {"flipped", sim::Glitch::FlipBit, 77},
    {"cut", sim::Glitch::CutReply, 4},
    {"reset", sim::Glitch::Reset, 1},
};

class OneLostReply : public test::ServiceTest, public testing::WithParamInterface<const char*> {
 protected:
  // Runs `operation` once to count its transfers, then once with each glitch at each of them. A failure is named
  // with the glitch and the transfer; the sensor is then let recover before the next trial.
  void atEachTransfer(const std::function<std::string(uint32_t trial)>& operation, const std::string& expected) {
    const uint64_t before = sim::status().transfers;
    ASSERT_EQ(operation(0), expected);
    const uint64_t count = sim::status().transfers - before;
    uint32_t trial = 0;
    for (const Glitch& glitch : kGlitches) {
      const uint64_t first = 1 + static_cast<uint64_t>(&glitch - kGlitches) % kStride;
      for (uint64_t transfer = first; transfer <= count; transfer += kStride) {
        listener.take();
        sim::glitchAt(transfer, glitch.glitch, glitch.amount);
        const std::string got = operation(++trial);
        EXPECT_EQ(got, expected) << glitch.what << " at " << transfer << " of " << count;
        if (got != expected) awaitRecovery();
        sim::setFaults({});
      }
    }
  }

  // A failure that started a recovery ends with the sensor's return. Not every failure starts one.
  void awaitRecovery() {
    for (int polls = 0; polls < 500; ++polls) {
      const std::vector<test::Heard> heard = listener.take();
      if (std::ranges::find(heard, JOXEX_EVENT_DEVICE_READY, &test::Heard::id) != heard.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
  }

  void startEnrolled() {
    start(GetParam());
    ASSERT_OK(enroll("ann", 1, kAnn));
  }
};

TEST_P(OneLostReply, CostsNoIdentifyOrVerify) {
  startEnrolled();
  atEachTransfer([&](uint32_t) { return identify(kAnn); }, "ann 1");
  atEachTransfer([&](uint32_t) { return identify(kAnn, "ann"); }, "ann 1");
}

// A record that the link spoiled ends the session; the capture goes on only in a session opened anew, so that no
// fingerprint data that a paired sensor sends cross the link in clear.
TEST_P(OneLostReply, SendsNoFingerprintDataInClear) {
  constexpr uint8_t kDataCommands[] = {0x51, 0x78, 0x7F};
  startEnrolled();
  const auto inClear = [&] {
    std::string ids;
    for (const sim::Command& command : sim::commands()) {
      if (!command.secure && std::ranges::find(kDataCommands, command.id()) != std::end(kDataCommands)) {
        ids += std::to_string(command.id()) + " ";
      }
    }
    return ids;
  };
  atEachTransfer(
      [&](uint32_t) {
        sim::clearLogs();
        const std::string matched = identify(kAnn);
        const std::string clear = inClear();
        return clear.empty() ? matched : matched + ", data in clear: " + clear;
      },
      "ann 1");
}

TEST_P(OneLostReply, CostsNoEnrollment) {
  startEnrolled();
  atEachTransfer([&](uint32_t trial) { return std::to_string(enroll("carol" + std::to_string(trial), 1, kCarol)); },
                 "0");
  EXPECT_EQ(identify(kAnn), "ann 1");
}

class OneLostReplyInACalibration : public OneLostReply {};

TEST_P(OneLostReplyInACalibration, CostsNoCalibration) {
  startEnrolled();
  atEachTransfer([&](uint32_t) { return std::to_string(service->CalibrateDevice()); }, "0");
  EXPECT_EQ(identify(kAnn), "ann 1");
}

// A new phone pairs its sensor, and one whose sensor without flash lost its owner takes it over again, in the start
// that meets the lost reply.
class OneLostReplyAtStart : public test::ServiceTest, public testing::WithParamInterface<const char*> {
 protected:
  static constexpr uint8_t kUnowned = 2;

  // Starts with a reply lost at that transfer of the start, none for 0, and gives how many transfers the start took.
  uint64_t startLosing(uint64_t transfer) {
    stop();
    sim::install(sim::model(GetParam()));
    if (transfer != 0) sim::glitchAt(transfer, sim::Glitch::FailTransfer);
    const uint64_t before = sim::status().transfers;
    const qeb::qebInterface_t client{"test", &listener};
    EXPECT_OK(CreateInterface(&client, &service));
    return sim::status().transfers - before;
  }

  // A new phone, or one of ann's whose sensor has lost its owner.
  void preparePhone(const std::string& name, bool takenOver) {
    newPhone(name);
    if (!takenOver) return;
    start(GetParam());
    ASSERT_TRUE(sim::status().sessionOpen);
    ASSERT_OK(enroll("ann", 1, kAnn));
    stop();
    sim::setSecurityState(kUnowned);
  }

  void atEachTransferOfTheStart(bool takenOver) {
    ASSERT_NO_FATAL_FAILURE(preparePhone("rehearsal", takenOver));
    const uint64_t count = startLosing(0);
    for (uint64_t transfer = 1; transfer <= count; transfer += kStartStride) {
      SCOPED_TRACE("lost at " + std::to_string(transfer) + " of " + std::to_string(count));
      ASSERT_NO_FATAL_FAILURE(preparePhone(std::to_string(transfer), takenOver));
      startLosing(transfer);
      EXPECT_TRUE(sim::status().sessionOpen) << "paired in this start";
      if (!takenOver) {
        EXPECT_OK(enroll("ann", 1, kAnn));
      }
      EXPECT_EQ(identify(kAnn), "ann 1");
    }
  }
};

class OneLostReplyAtTakeOver : public OneLostReplyAtStart {};

TEST_P(OneLostReplyAtStart, CostsNoPairing) { atEachTransferOfTheStart(false); }

TEST_P(OneLostReplyAtTakeOver, CostsNoPairing) { atEachTransferOfTheStart(true); }

std::string nameOf(const testing::TestParamInfo<const char*>& model) {
  std::string name = model.param;
  std::erase(name, '-');
  return name;
}

// Those that a new phone pairs: tall and strip come paired from the factory.
INSTANTIATE_TEST_SUITE_P(, OneLostReplyAtStart,
                         testing::Values("area", "area-flash", "area-old", "factory-area", "frame", "square", "swipe",
                                         "factory-strip", "factory-square"),
                         nameOf);
// Those without flash, whose pairing the settings keep.
INSTANTIATE_TEST_SUITE_P(, OneLostReplyAtTakeOver,
                         testing::Values("area", "area-old", "factory-area", "factory-square"), nameOf);

// Every model captures and calibrates in its own way.
INSTANTIATE_TEST_SUITE_P(, OneLostReply,
                         testing::Values("area", "area-flash", "area-old", "frame", "square", "tall", "strip", "swipe",
                                         "factory-square", "factory-strip", "factory-area"),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(, OneLostReplyInACalibration,
                         testing::Values("area", "area-flash", "area-old", "frame", "square", "tall", "strip", "swipe",
                                         "factory-square", "factory-strip", "factory-area"),
                         nameOf);

}  // namespace
