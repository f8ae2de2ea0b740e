// A process that holds the interface forks. The child has none of the library's threads and the sensor stays the
// parent's: the child's exit ends at once, its calls answer at once, and the parent goes on as before.
#include <jox/joxDevice.h>
#include <jox/joxEx.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <span>
#include <thread>

#include "pal/os/palSettings.h"
#include "tests/support/service/serviceTest.h"

using namespace qeb;

namespace {

using Fork = test::ServiceTest;

constexpr uint64_t kAlice = 1;
// Within the longest wait that the interface documents, the 10 s of a tear-down.
constexpr auto kBound = std::chrono::seconds{10};
constexpr int kHung = -1;
// Whether a child may start threads after a fork beside other threads, whatever the library does: ThreadSanitizer ends
// such a child, and qemu's user mode, which runs the 32-bit build's tests, fails in it.
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif
constexpr char kForkKey[] = "SOFTWARE\\Quillmar\\Fork";
// Far longer than a sensor takes to come up, also under an emulator.
constexpr auto kReadyBound = std::chrono::seconds{60};

qebResult_t ignore(qebEvent_s* /*event*/, void* /*context*/) { return QEB_RESULT_OK; }

// A context's sensor is brought up by its recovery thread after joxExInitialize returns; this hears that it is.
qebResult_t noteReady(qebEvent_s* event, void* ready) {
  if (event->id == JOXEX_EVENT_DEVICE_READY) static_cast<std::atomic<bool>*>(ready)->store(true);
  return QEB_RESULT_OK;
}

// The leak check of a child cannot look into the stacks of the threads that only its parent has, so whatever those
// hold would read as leaked. The parent's own check is kept.
const pid_t gTestProcess = getpid();

}  // namespace

extern "C" [[gnu::visibility("default")]] int __lsan_is_turned_off() { return getpid() != gTestProcess ? 1 : 0; }

namespace {

// The child's exit status, or kHung for a child that had not ended within the bound (and was then killed) or that a
// signal ended.
int inChild(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) std::exit(child());  // as a client's process ends: with its static objects' destructors
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kHung;
}

// A call that a child makes, and the answer that it must get there.
struct ChildCall {
  const char* call;
  std::function<qebResult_t()> make;
  qebResult_t answer;
};

// Each call in a child of its own.
void expectInChildren(std::span<const ChildCall> calls) {
  for (const auto& [call, make, answer] : calls) {
    EXPECT_EQ(inChild([&] { return make() == answer ? 0 : 1; }), 0) << call;
  }
}

qebResult_t openCoreDevice(joxDevice_t** device) {
  const qebBlobData_s node = pal::blobOf(pal::bytesOf("/dev/hwnspi"));
  return joxDeviceOpen(device, &node);
}

// In a child of a process that holds the core, as a tool or as the owner of the sensor.
const ChildCall kStartOfTheCore{"joxInitialize",
                                [] {
                                  const joxInitParams_t params{};
                                  return joxInitialize(&params);
                                },
                                QEB_RESULT_GEN_BUSY};
const ChildCall kOpenOfADevice{"joxDeviceOpen",
                               [] {
                                 joxDevice_t* own = nullptr;
                                 return openCoreDevice(&own);
                               },
                               QEB_RESULT_GEN_BUSY};

TEST_F(Fork, AChildExitsAtOnceAndTheParentGoesOn) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  EXPECT_EQ(inChild([] { return 0; }), 0);
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_EQ(inChild([] { return 0; }), 0) << "after an operation too";
  stop();
  EXPECT_EQ(inChild([] { return 0; }), 0) << "after the last DestroyInterface";
}

// The parent's reference and session are not the child's, and the sensor is the parent's: each call is refused at
// once, with the code of a reference given back, or of a second owner.
TEST_F(Fork, AChildsCallsAnswerAtOnce) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  IQuillmar* parents = service;
  test::Listener* heard = &listener;
  const ChildCall calls[] = {
      {"Identify",
       [&] {
         qebIdentifyUser_t anyone{};
         return parents->Identify(anyone);
       },
       QEB_RESULT_GEN_NULL_POINTER},
      {"Enroll",
       [&] {
         qebEnrollUser_t enrollment{2, "alice", 0};
         return parents->Enroll(enrollment);
       },
       QEB_RESULT_GEN_NULL_POINTER},
      {"GetSensorStatus", [&] { return parents->GetSensorStatus(0); }, QEB_RESULT_GEN_NULL_POINTER},
      {"DestroyInterface", [&] { return DestroyInterface(parents); }, QEB_RESULT_GEN_NULL_POINTER},
      {"CreateInterface",
       [&] {
         const qebInterface_t client{"child", heard};
         IQuillmar* own = nullptr;
         return CreateInterface(&client, &own);
       },
       QEB_RESULT_GEN_BUSY},
      {"joxExInitialize",
       [&] {
         joxExContext_t* session = nullptr;
         return joxExInitialize(&session, ignore, nullptr);
       },
       QEB_RESULT_GEN_BUSY},
  };
  expectInChildren(calls);
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_OK(service->GetSensorStatus(0));
}

// A fork may come while another thread of the parent is inside the library, holding a lock of its log or its
// allocator: the child's refusal and its exit still end.
TEST_F(Fork, AChildForkedBesideABusyThreadAnswersAtOnce) {
  start();
  std::atomic<bool> done{false};
  std::thread busy{[&] {
    while (!done) static_cast<void>(service->GetSensorStatus(0));
  }};
  IQuillmar* parents = service;
  int answered = 0;
  for (int child = 0; child < 40; ++child) {
    answered += inChild([&] { return parents->GetSensorStatus(0) == QEB_RESULT_GEN_NULL_POINTER ? 0 : 1; }) == 0;
  }
  done = true;
  busy.join();
  EXPECT_EQ(answered, 40);
  EXPECT_OK(service->GetSensorStatus(0));
}

// The children of a fork that comes while another thread of the parent starts or stops the interface object, a context
// or the core, opens or closes a device of the core, or changes a setting, holding the lock over that: each child is
// refused before it would wait on the lock, which no thread of its own would ever give up. The first that hangs ends
// the count.
TEST_F(Fork, AChildForkedBesideAStartOrStopAnswersAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // This compiler's AddressSanitizer does not hold its allocator's locks across a fork, so a child whose parent was
  // allocating on another thread may wait in malloc or free for ever, inside the sanitizer, whatever the library does.
  GTEST_SKIP() << "AddressSanitizer's allocator does not survive a fork beside a thread that allocates";
#endif
  constexpr int kChildren = 20;
  sim::install(sim::model("area"));
  const joxInitParams_t params{};
  const qebInterface_t client{"parent", &listener};
  static uint8_t stranger[64];
  const struct {
    const char* beside;
    bool onStartedCore;
    std::function<void()> round;
    std::function<bool()> childAnswers;
    bool childStartsThreads = false;
  } sides[] = {
      {"an interface made and given back", false,
       [&] {
         IQuillmar* own = nullptr;
         if (CreateInterface(&client, &own) == QEB_RESULT_OK) {
           EXPECT_OK(DestroyInterface(own));
         }
       },
       [] { return DestroyInterface(reinterpret_cast<IQuillmar*>(stranger)) == QEB_RESULT_GEN_NULL_POINTER; }},
      // Between two rounds the sensor is nobody's, and the child may make its own context, which starts its threads.
      {"a context made and given back", false,
       [] {
         joxExContext_t* own = nullptr;
         if (joxExInitialize(&own, ignore, nullptr) == QEB_RESULT_OK) {
           EXPECT_OK(joxExUninitialize(own));
         }
       },
       [] {
         joxExContext_t* own = nullptr;
         const qebResult_t result = joxExInitialize(&own, ignore, nullptr);
         return result == QEB_RESULT_GEN_BUSY || (result == QEB_RESULT_OK && joxExUninitialize(own) == QEB_RESULT_OK);
       },
       true},
      // A buggy caller's calls on a context that is none, each refused under the lock that admits a call.
      {"calls on a context that is none", false,
       [] { EXPECT_EQ(joxExDeviceGetState(reinterpret_cast<joxExContext_t*>(stranger)), QEB_RESULT_GEN_NULL_POINTER); },
       [] { return joxExDeviceGetState(reinterpret_cast<joxExContext_t*>(stranger)) == QEB_RESULT_GEN_NULL_POINTER; }},
      // Between two rounds the core is nobody's, and the child may start its own.
      {"a core started and stopped", false,
       [&] {
         EXPECT_OK(joxInitialize(&params));
         EXPECT_OK(joxUninitialize());
       },
       [&] {
         const qebResult_t result = joxInitialize(&params);
         return result == QEB_RESULT_GEN_BUSY || (result == QEB_RESULT_OK && joxUninitialize() == QEB_RESULT_OK);
       }},
      {"a device of the core opened and closed", true,
       [&] {
         joxDevice_t* device = nullptr;
         if (openCoreDevice(&device) == QEB_RESULT_OK) {
           EXPECT_OK(joxDeviceClose(device, 0));
         }
       },
       [&] { return joxInitialize(&params) == QEB_RESULT_GEN_BUSY; }},
      // A change of the settings reads and writes their file under its lock.
      {"a setting changed", false, [] { EXPECT_OK(palSetPersistentDataLongValue(kForkKey, "beside", 1)); },
       [] {
         const qebResult_t result = palSetPersistentDataLongValue(kForkKey, "child", 2);
         return result == QEB_RESULT_OK || result == QEB_RESULT_GEN_BUSY;
       }},
  };
  for (const auto& [beside, onStartedCore, round, childAnswers, childStartsThreads] : sides) {
    if (childStartsThreads && !kChildMayStartThreads) continue;
    if (onStartedCore) {
      ASSERT_OK(joxInitialize(&params));
    }
    std::atomic<bool> done{false};
    std::thread busy{[&] {
      while (!done) round();
    }};
    int answered = 0;
    while (answered < kChildren && inChild([&] { return childAnswers() ? 0 : 1; }) == 0) ++answered;
    done = true;
    busy.join();
    EXPECT_EQ(answered, kChildren) << beside;
    if (onStartedCore) {
      EXPECT_OK(joxUninitialize());
    }
  }
}

// A child forked just after the last DestroyInterface, as a phone's service restarts in a new process, makes an
// interface of its own and gives it back. The parent's threads may be ending at the fork, and the child's may get their
// stacks: the child waits on none of its parent's, and its own end as they should.
TEST_F(Fork, AChildForkedAfterTheLastDestroyInterfaceEndsItsOwnInterface) {
  if (!kChildMayStartThreads) GTEST_SKIP() << "a child here may not start threads after a fork beside others";
  constexpr int kRounds = 30;
  const qebInterface_t client{"child", &listener};
  int ended = 0;  // up to the first child that fails or hangs
  for (; ended < kRounds; ++ended) {
    start();
    stop();
    const int status = inChild([&] {
      IQuillmar* own = nullptr;
      if (CreateInterface(&client, &own) != QEB_RESULT_OK) return 1;
      return DestroyInterface(own) == QEB_RESULT_OK ? 0 : 2;
    });
    if (status != 0) break;
  }
  EXPECT_EQ(ended, kRounds);
}

// A tool that drives the core forks with a device open: in the child, the parent's device answers as the parent's
// reference or context does, and the core as the parent's sensor does; the parent's device goes on.
TEST_F(Fork, AChildRefusesItsParentsCore) {
  sim::install(sim::model("area"));
  const joxInitParams_t params{};
  ASSERT_OK(joxInitialize(&params));
  joxDevice_t* parents = nullptr;
  ASSERT_OK(openCoreDevice(&parents));
  const ChildCall calls[] = {
      {"joxDeviceGetState", [&] { return joxDeviceGetState(parents); }, QEB_RESULT_GEN_NULL_POINTER},
      {"joxDeviceInfoGet",
       [&] {
         qebDeviceInfo_s info{};
         return joxDeviceInfoGet(parents, &info);
       },
       QEB_RESULT_GEN_NULL_POINTER},
      {"joxDeviceHardReset", [&] { return joxDeviceHardReset(parents); }, QEB_RESULT_GEN_NULL_POINTER},
      {"joxDeviceClose", [&] { return joxDeviceClose(parents, 0); }, QEB_RESULT_GEN_NULL_POINTER},
      {"joxUninitialize", joxUninitialize, QEB_RESULT_GEN_BUSY},
      kStartOfTheCore,
      kOpenOfADevice,
  };
  expectInChildren(calls);
  EXPECT_OK(joxDeviceGetState(parents));
  EXPECT_OK(joxDeviceClose(parents, 0));
  EXPECT_OK(joxUninitialize());
}

// The same for a context of the extended API: the child neither ends nor waits on the parent's session.
TEST_F(Fork, AChildRefusesItsParentsContext) {
  sim::install(sim::model("area"));
  joxExContext_t* parents = nullptr;
  std::atomic<bool> ready{false};
  ASSERT_OK(joxExInitialize(&parents, noteReady, &ready));
  const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
  while (!ready && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  ASSERT_TRUE(ready) << "the sensor did not come up";
  const ChildCall calls[] = {
      {"joxExDeviceGetState", [&] { return joxExDeviceGetState(parents); }, QEB_RESULT_GEN_NULL_POINTER},
      {"joxExUninitialize", [&] { return joxExUninitialize(parents); }, QEB_RESULT_GEN_NULL_POINTER},
      {"joxExInitialize",
       [&] {
         joxExContext_t* own = nullptr;
         return joxExInitialize(&own, ignore, nullptr);
       },
       QEB_RESULT_GEN_BUSY},
      kStartOfTheCore,
      kOpenOfADevice,
  };
  expectInChildren(calls);
  EXPECT_OK(joxExDeviceGetState(parents));
  EXPECT_OK(joxExUninitialize(parents));
}

}  // namespace
