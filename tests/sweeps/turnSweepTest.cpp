// Memory that runs out at any allocation of an identify, a verify or an enrollment, from the sensor through the
// match, with the call stopped at any of its events or not: nobody but the finger's owner ever matches, and no touch
// of a stranger is stored. After each trial a stranger touches: his identify matches nobody, and where the trial ended
// without a match, the turn to add a finger is over, so his enrollment as the owner is refused. See docs/sweeps.md.
#include <iostream>
#include <optional>
#include <set>

#include "pal/palPort.h"
#include "tests/support/service/serviceTest.h"
#include "tests/sweeps/faults.h"

namespace sweep {
namespace {

constexpr uint64_t kAlice = 61;
constexpr uint64_t kBob = 62;
constexpr uint64_t kStranger = 63;
constexpr uint64_t kAlicesSecondFinger = 64;
constexpr uint32_t kNoStop = 0;

#if defined(__arm__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSampledSteps = 1;
#else
constexpr uint32_t kSampledSteps = 2;
#endif

enum class Call { kIdentify, kVerify, kEnroll };

struct Path {
  const char* name;
  Call call;
  uint64_t finger;    // whose finger touches
  const char* claim;  // the user whom a verify names
};

constexpr Path kPaths[] = {
    {"turn_identify", Call::kIdentify, kAlice, ""},
    {"turn_verify", Call::kVerify, kAlice, "alice"},
    {"turn_strangerIdentifies", Call::kIdentify, kStranger, ""},
    {"turn_strangerVerifiesAsAlice", Call::kVerify, kStranger, "alice"},
    {"turn_enrollAnotherFinger", Call::kEnroll, kAlicesSecondFinger, ""},
};

bool isMatch(const std::string& answer) { return answer.find(' ') != std::string::npos; }

class TurnSweep : public test::ServiceTest, public testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    palPortPropertySet("persist.sys.fp.fingerUpCheck", "2");  // the harder case: a resting finger is not waited for
    start();
    ASSERT_OK(enroll("alice", 1, kAlice));
    ASSERT_OK(enroll("bob", 1, kBob));
  }

  // The call of the path, after alice's match gave her the turn. "user finger" for a match, "0" for an enrollment,
  // else the result's number.
  std::string run() {
    if (path_.call != Call::kEnroll) return identify(path_.finger, path_.claim);
    return std::to_string(enroll("alice", 2, path_.finger));
  }

  // The events of the call without a fault, and its allocations.
  std::set<uint32_t> rehearse(uint32_t& allocations) {
    EXPECT_EQ(identify(kAlice), "alice 1");
    listener.take();
    const uint32_t before = pal::memoryStatistics().calls;
    const std::string answer = run();
    allocations = pal::memoryStatistics().calls - before;
    std::set<uint32_t> events{kNoStop};
    for (const test::Heard& heard : listener.take()) events.insert(heard.id);
    EXPECT_EQ(answer, withoutFault());
    forgetAlicesSecondFinger();
    return events;
  }

  // Fails the n-th allocation of the call, and stops it at the event `stopAt` (kNoStop: at none).
  void trial(uint32_t stopAt, uint32_t n) {
    const std::string where =
        std::string{path_.name} + " stopped at " + std::to_string(stopAt) + ", allocation " + std::to_string(n);
    ASSERT_EQ(identify(kAlice), "alice 1") << "before " << where;
    bool stopped = false;
    listener.reaction = [&](const qeb::qebListenerEvent_t& event) {
      if (event.id != stopAt || std::exchange(stopped, true)) return;
      unsigned int status = 0;
      service->Cancel(status);
    };
    std::string answer;
    {
      const test::FailingAllocation shortage{n};
      answer = run();
    }
    listener.reaction = nullptr;

    const bool ownerTouched = path_.finger != kStranger;
    if (isMatch(answer)) {
      EXPECT_TRUE(ownerTouched && answer == "alice 1") << answer << " matched in " << where;
    }
    // Memory that runs out says nothing of the finger: the call answers so, unless it was stopped first.
    EXPECT_TRUE(answer == withoutFault() || answer == "602" || (stopAt != kNoStop && answer == "103"))
        << answer << " from " << where;
    const bool turnStays = isMatch(answer) || (path_.call == Call::kEnroll && answer == "0");

    // Whatever the sensor was left with, the stranger's touches are his.
    EXPECT_FALSE(isMatch(identify(kStranger))) << "the stranger matched after " << where;
    if (!turnStays) {
      const qebResult_t added = enroll("alice", 3, kStranger);
      EXPECT_NE(added, QEB_RESULT_OK) << "the stranger added a finger to alice after " << where << " gave " << answer;
      if (added == QEB_RESULT_OK) forgetFinger(3);
    }
    EXPECT_FALSE(isMatch(identify(kStranger))) << "the stranger's touch was stored after " << where;
    forgetAlicesSecondFinger();
  }

  std::string withoutFault() const {
    if (path_.call == Call::kEnroll) return "0";
    return path_.finger != kStranger ? "alice 1" : "107";
  }

  void forgetAlicesSecondFinger() {
    if (path_.call == Call::kEnroll) forgetFinger(2);
  }

  void forgetFinger(uint32_t finger) {
    const qebBlobData_s alice = pal::blobOf(pal::bytesOf("alice"));
    service->RemoveEnrolledFinger(&alice, finger);
  }

  const Path path_ = GetParam();
};

TEST_P(TurnSweep, NobodyButTheOwnerMatches) {
  if (!isChosenFault("allocation", true)) GTEST_SKIP() << "JOX_SWEEP_FAULT names no allocation";
  uint32_t allocations = 0;
  const std::set<uint32_t> events = rehearse(allocations);
  uint32_t salt = 1;
  uint32_t tried = 0;
  for (const uint32_t stopAt : events) {
    for (const uint32_t step : chooseSteps(allocations, salt++, kSampledSteps)) {
      ASSERT_NO_FATAL_FAILURE(trial(stopAt, step));
      ++tried;
      if (HasFailure()) {
        std::cout << "repeat with: JOX_SWEEP_FAULT=allocation JOX_SWEEP_STEPS=" << step << " build/host/sweep_test"
                  << " --gtest_filter='*/" << path_.name << "'" << std::endl;
        return;
      }
    }
  }
  std::cout << "tried: " << path_.name << " allocation " << tried << " of " << allocations * events.size() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnSweep, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<Path>& path) { return std::string{path.param.name}; });

}  // namespace
}  // namespace sweep
