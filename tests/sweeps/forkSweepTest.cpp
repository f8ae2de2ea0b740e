// A process that forks as it uses the service: after each call of a short scenario (the start, the owner's identify, a
// stranger's, a list, a setting, the end), and just before each of the library's own allocations, each transfer and
// each file write of its DestroyInterface, on whatever thread makes it. Each child makes and ends an interface of its
// own, as a child that starts its own service does, once its parent's sensor is free, and finds its parent's interface
// refused; it ends within a few seconds. The parent goes on, and its owner is still recognised. See docs/sweeps.md.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include "port/host/hostPort.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child's own start and end take well under a second; this leaves room for a sanitizer on a busy machine.
constexpr auto kChildBound = 8s;
constexpr unsigned kSecurityLevel = 3;

// ThreadSanitizer ends a child that starts threads after a fork beside others, and qemu's user mode fails in it,
// whatever the library does: there a child only makes its calls on its parent's interface.
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

#if defined(__arm__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSampledSteps = 2;
constexpr uint32_t kRoundsAfterTheEnd = 10;
#else
constexpr uint32_t kSampledSteps = 6;
constexpr uint32_t kRoundsAfterTheEnd = 100;
#endif

// What a child's own CreateInterface may answer: the parent's sensor is busy until its end gives it up.
enum class Sensor { kParents, kEither, kFree };

// A child's exit status.
enum ChildStatus : int {
  kChildEnded = 0,
  kParentsCallAnswered = 10,  // a call on the parent's interface was not refused
  kParentsEndAnswered = 11,   // DestroyInterface took the parent's interface
  kOwnStartAnswered = 12,     // its own CreateInterface answered otherwise than the sensor's state allows
  kOwnEndFailed = 13,         // its own DestroyInterface failed
  kChildHung = -1,            // not ended within the bound, or ended by a signal
};

constexpr const char* kCalls[] = {"CreateInterface", "Identify by the owner", "Identify by a stranger",
                                  "GetUserList",     "SetSecurityLevel",      "DestroyInterface"};
constexpr uint32_t kCallCount = std::size(kCalls);

struct Child {
  pid_t pid;
  std::chrono::steady_clock::time_point forked;
};

// What the fork at a step of the parent's DestroyInterface needs, which its hook cannot be given otherwise.
qeb::IQuillmar* gParents = nullptr;
Child gForked{};

int runChild(qeb::IQuillmar* parents, Sensor sensor) {
  // The parent's object may be gone at its end; a method is called on it only while the parent holds it.
  if (sensor == Sensor::kParents && parents->GetSensorStatus(0) != QEB_RESULT_GEN_NULL_POINTER) {
    return kParentsCallAnswered;
  }
  if (DestroyInterface(parents) != QEB_RESULT_GEN_NULL_POINTER) return kParentsEndAnswered;
  if (!kChildMayStartThreads) return kChildEnded;
  test::Listener listener;
  const qeb::qebInterface_t client{"child", &listener};
  qeb::IQuillmar* own = nullptr;
  const qebResult_t started = CreateInterface(&client, &own);
  const bool busy = started == QEB_RESULT_GEN_BUSY;
  const bool allowed = started == QEB_RESULT_OK ? sensor != Sensor::kParents : busy && sensor != Sensor::kFree;
  if (!allowed) return kOwnStartAnswered;
  if (started == QEB_RESULT_OK && DestroyInterface(own) != QEB_RESULT_OK) return kOwnEndFailed;
  return kChildEnded;
}

Child forkChild(qeb::IQuillmar* parents, Sensor sensor) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  // Its exit leaves out the leak check, which cannot look into the stacks of the threads that only its parent has.
  if (pid == 0) _exit(runChild(parents, sensor));
  return {pid, std::chrono::steady_clock::now()};
}

void forkInDestroy() { gForked = forkChild(gParents, Sensor::kEither); }

// The child's exit status, or kChildHung for one that had not ended within the bound of its fork (and was then
// killed), or that a signal ended.
int reap(const Child& child) {
  if (child.pid <= 0) return kChildHung;
  int status = 0;
  while (waitpid(child.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - child.forked > kChildBound) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      return kChildHung;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kChildHung;
}

// The fork's place: after the n-th call of the scenario, or at the n-th transfer or file write of its DestroyInterface.
struct Place {
  uint32_t afterCall = 0;
  bool beside = false;  // from another thread, over and over while DestroyInterface runs
  uint32_t Steps::*counted = nullptr;
  uint32_t step = 0;
};

class ForkSweep : public test::HostTest, public testing::WithParamInterface<const char*> {
 protected:
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    Phone phone{model_};
    phone.startSoundly();
    EXPECT_OK(phone.enroll(ann_));
  }

  void copyPreparedPhone() {
    fs::remove_all(trial_);
    fs::copy(prepared_, trial_, fs::copy_options::recursive);
    fs::remove(trial_ / "jox.log");
  }

  // The scenario without a fork, and the steps of its DestroyInterface.
  void rehearse() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    rehearsing_ = true;
    runScenario(phone, {});
  }

  Place placeOf(uint32_t step) const {
    if (step <= kCallCount) return {.afterCall = step};
    if (step == kCallCount + 1) return {.beside = true};
    step -= kCallCount + 1;
    for (uint32_t Steps::*counted : {&Steps::allocations, &Steps::transfers, &Steps::fileWrites}) {
      if (step <= (*destroySteps_).*counted) return {.counted = counted, .step = step};
      step -= (*destroySteps_).*counted;
    }
    return {};
  }

  void tryStep(uint32_t step) {
    copyPreparedPhone();
    const Ending ending = inChild([&] {
      host::setRoot(trial_.c_str());
      Phone phone{model_};
      runScenario(phone, placeOf(step));
    });
    if (ending == Ending::kPassed) return;
    const fs::path kept = fs::path{root()} / ("fork-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": JOX_SWEEP_STEPS=" << step << " left " << kept.string();
  }

  const sim::Model model_ = sim::model("area");
  const Shared<Steps> destroySteps_;

 private:
  void runScenario(Phone& phone, const Place& place) {
    // The parent's threads may still be ending as DestroyInterface returns, which one fork seldom meets: the fork after
    // it is tried over more rounds of the scenario.
    const uint32_t rounds = place.afterCall == kCallCount ? kRoundsAfterTheEnd : 1;
    for (uint32_t round = 0; round < rounds && !HasFailure(); ++round) {
      ASSERT_NO_FATAL_FAILURE(runRound(phone, place)) << "round " << round;
    }

    // The parent goes on.
    phone.start();
    ASSERT_TRUE(phone.awaitSensor());
    phone.expectRecognised(ann_);
  }

  void runRound(Phone& phone, const Place& place) {
    const auto afterCall = [&](uint32_t call, Sensor sensor) {
      if (place.afterCall != call) return;
      const int status = reap(forkChild(phone.service(), sensor));
      EXPECT_EQ(status, kChildEnded) << "a child forked after " << kCalls[call - 1];
    };
    phone.start();
    afterCall(1, Sensor::kParents);
    ASSERT_TRUE(phone.awaitSensor());
    phone.expectRecognised(ann_);
    afterCall(2, Sensor::kParents);
    phone.expectRefused(stranger_);
    afterCall(3, Sensor::kParents);
    unsigned int count = 0;
    qeb::qebUserListEntry_t users{};
    EXPECT_OK(phone.service()->GetUserList(count, &users));
    EXPECT_EQ(count, 1U);
    for (unsigned int user = 0; user < count; ++user) phone.service()->FreeBuffer(users.users[user].pData);
    phone.service()->FreeBuffer(users.users);
    afterCall(4, Sensor::kParents);
    EXPECT_OK(phone.service()->SetSecurityLevel(kSecurityLevel));
    afterCall(5, Sensor::kParents);
    endForkingAt(phone, place);
    afterCall(6, Sensor::kFree);
  }

  // Forks one child after another, each waited for, from just before the DestroyInterface to just after it.
  void forkBeside(Phone& phone) {
    std::atomic<bool> ended{false};
    int children = 0;
    std::thread forking{[&] {
      for (bool last = false; !last; ++children) {
        last = ended;
        const int status = reap(forkChild(gParents, Sensor::kEither));
        EXPECT_EQ(status, kChildEnded) << "child " << children << " forked beside DestroyInterface";
        if (status != kChildEnded) return;
      }
    }};
    phone.stop();
    ended = true;
    forking.join();
    std::cout << "forked beside DestroyInterface: " << children << std::endl;
  }

  void endForkingAt(Phone& phone, const Place& place) {
    gParents = phone.service();
    gForked = {};
    const Steps before = Steps::soFar();
    const uint64_t allocationsBefore = test::ownAllocations();
    if (place.beside) {
      forkBeside(phone);
    } else if (place.counted == nullptr) {
      phone.stop();
    } else {
      const StepHook hook{place.counted, place.step, forkInDestroy};
      phone.stop();
    }
    if (rehearsing_) {
      *destroySteps_ = Steps::soFar().since(before);
      (*destroySteps_).allocations = static_cast<uint32_t>(test::ownAllocations() - allocationsBefore);
    }
    if (place.counted == nullptr) return;
    const char* kind = place.counted == &Steps::allocations ? "allocation"
                       : place.counted == &Steps::transfers ? "transfer"
                                                            : "file write";
    ASSERT_NE(gForked.pid, 0) << "DestroyInterface made no " << kind << " " << place.step;
    EXPECT_EQ(reap(gForked), kChildEnded)
        << "a child forked at " << kind << " " << place.step << " of DestroyInterface";
  }

  const Person ann_{"ann", sim::Finger::synthetic(7)};
  const Person stranger_{"stranger", sim::Finger::synthetic(10)};
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";
  bool rehearsing_ = false;
};

TEST_P(ForkSweep, EveryChildEndsAndTheParentGoesOn) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  copyPreparedPhone();
  ASSERT_EQ(inChild([&] { rehearse(); }), Ending::kPassed);
  const Steps destroy = *destroySteps_;
  const uint32_t counted = kCallCount + 1 + destroy.allocations + destroy.transfers + destroy.fileWrites;
  const std::vector<uint32_t> steps = chooseSteps(counted, 1, kSampledSteps);
  for (const uint32_t step : steps) tryStep(step);
  std::cout << "tried: " << GetParam() << " forks " << steps.size() << " of " << counted
            << " (DestroyInterface: " << destroy.allocations << " allocations, " << destroy.transfers << " transfers, "
            << destroy.fileWrites << " file writes)" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Forks, ForkSweep, testing::Values("fork_interface"),
                         [](const testing::TestParamInfo<const char*>& name) { return std::string{name.param}; });

}  // namespace
}  // namespace sweep
