// A capture takes only frames of its own: whatever an earlier capture left on the sensor is no touch of this one.
#include <optional>
#include <thread>

#include "tests/support/session/sessionTest.h"

namespace {

using test::Verdict;

constexpr uint64_t kAlice = 7;
constexpr uint64_t kStranger = 9;

class Frames : public test::SessionTest, public testing::WithParamInterface<const char*> {
 protected:
  // Stops the identify at `stopAt`, and from then on fails the n-th allocation.
  std::string stoppedIdentify(uint32_t stopAt, uint32_t n) {
    stopAt_ = stopAt;
    n_ = n;
    shortage_.reset();
    touchWith(kAlice);
    Verdict verdict;
    const qebResult_t result = joxExIdentifyEx(session, nullptr, 0, nullptr, stopping, this, &verdict, nullptr, 0);
    struck_ = shortage_ && shortage_->struck();
    shortage_.reset();
    takeEvents();
    return verdict.after(result);
  }

  // An identify that nobody touches, stopped after a while.
  std::string untouchedIdentify() {
    sim::dismissPerson();
    std::thread stopper{[this] {
      std::this_thread::sleep_for(std::chrono::milliseconds{300});
      joxExStopCapture(session);
    }};
    Verdict verdict;
    const qebResult_t result = joxExIdentifyEx(session, nullptr, 0, nullptr, record, this, &verdict, nullptr, 0);
    stopper.join();
    takeEvents();
    return verdict.after(result);
  }

  bool struck_ = false;

 private:
  static qebResult_t stopping(qebEvent_s* event, void* context) {
    auto& self = *static_cast<Frames*>(context);
    if (qebEventGetId(event) == self.stopAt_ && !self.shortage_) {
      EXPECT_OK(joxExStopCapture(self.session));
      self.shortage_.emplace(self.n_);
    }
    return record(event, context);
  }

  uint32_t stopAt_ = 0;
  uint32_t n_ = 0;
  std::optional<test::FailingAllocation> shortage_;
};

// Whatever fails in the stop, the touch that it stopped is nobody's after it: the next identify, of a stranger or of
// nobody, never gives alice. A stop that could not be carried out is no cancel.
TEST_P(Frames, AStoppedCaptureLeavesNothingThatTheNextOneTakes) {
  open(GetParam());
  enroll("alice", 1, kAlice);
  for (const uint32_t stopAt : {JOXEX_EVENT_CAPTURE_STARTED, JOXEX_EVENT_FINGER_DETECTED}) {
    for (uint32_t n = 1;; ++n) {
      const std::string stopped = stoppedIdentify(stopAt, n);
      if (!struck_) break;
      EXPECT_NE(stopped, "0") << "stopped at " << stopAt << ", allocation " << n;
      if (stopped == "103") {
        EXPECT_FALSE(sim::status().capturing)
            << "a cancel at " << stopAt << " left the capture running, allocation " << n;
      }
      const std::string next = n % 2 == 0 ? untouchedIdentify() : identify(kStranger);
      EXPECT_NE(next, "alice") << "stopped at " << stopAt << ", allocation " << n;
    }
  }
  EXPECT_EQ(identify(kAlice), "alice");
}

INSTANTIATE_TEST_SUITE_P(Sensors, Frames, testing::Values("area", "frame", "swipe"),
                         [](const auto& param) { return std::string{param.param}; });

}  // namespace
