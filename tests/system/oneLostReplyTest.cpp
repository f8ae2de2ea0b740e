// One reply lost, spoiled or cut on the link, at any transfer of an operation: the step is made again once the sensor
// is back, and the operation ends as it would have without the fault.
#include "sim/simulator.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kAnn = 7;
constexpr uint64_t kCarol = 9;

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
      for (uint64_t transfer = 1; transfer <= count; ++transfer) {
        listener.take();
        sim::glitchAt(transfer, glitch.glitch, glitch.amount);
        const std::string got = operation(++trial);
        EXPECT_EQ(got, expected) << glitch.what << " at " << transfer << " of " << count;
        if (got != expected) {
          ASSERT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY));
        }
        sim::setFaults({});
      }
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

TEST_P(OneLostReply, CostsNoEnrollment) {
  startEnrolled();
  atEachTransfer([&](uint32_t trial) { return std::to_string(enroll("carol" + std::to_string(trial), 1, kCarol)); },
                 "0");
  EXPECT_EQ(identify(kAnn), "ann 1");
}

// The area sensors, and a row-by-row one beside them.
INSTANTIATE_TEST_SUITE_P(, OneLostReply, testing::Values("area", "area-old", "area-flash", "factory-area", "frame"),
                         [](const auto& model) {
                           std::string name = model.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
