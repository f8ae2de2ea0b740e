// A process that makes and ends sessions for as long as it lives: a context of the extended API, an interface object
// that identifies once, or a device of the core, each made and given back over and over. The heap stays as it was
// after the first few, and a handle kept past its end is refused, also while a later one is open. See docs/sweeps.md.
#include <jox/IQuillmar.h>
#include <jox/joxDevice.h>
#include <jox/joxEx.h>
#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include "tests/support/service/serviceTest.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, which stands in for malloc's, counts what it has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace sweep {
namespace {

constexpr uint64_t kAlice = 71;
constexpr uint32_t kFullCycles = 10000;
#if defined(__arm__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSampledCycles = 100;
#else
constexpr uint32_t kSampledCycles = 400;
#endif
constexpr uint32_t kWarmUp = 20;
// What a cycle may leave on average, for the allocator's own bookkeeping, and what the whole run may, for caches that
// fill as it goes. A session that kept its context, or a device opening its record, would leave far more.
constexpr double kBytesPerCycle = 16;
constexpr double kSlackBytes = 64 * 1024;

// The bytes that the process has from malloc now.
double heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<double>(mallinfo2().uordblks);
#endif
}

qebResult_t ignore(qebEvent_s* /*event*/, void* /*context*/) { return QEB_RESULT_OK; }

qebResult_t openDevice(joxDevice_t** device) {
  const qebBlobData_s node = pal::blobOf(pal::bytesOf("/dev/hwnspi"));
  return joxDeviceOpen(device, &node);
}

struct Life {
  const char* name;
  uint32_t cyclesPerStep;  // the cheap kinds run more cycles for each one that the sample takes
};

constexpr Life kLives[] = {{"life_context", 1}, {"life_interface", 1}, {"life_device", 5}};

class LifeSweep : public test::ServiceTest, public testing::WithParamInterface<Life> {
 protected:
  // One session of the kind: made, used where the kind has a use, and given back. `stale` is a handle of an earlier
  // one of its kind, which must be refused while this one is open.
  void cycle(const std::function<void(void*)>& keep, void* stale) {
    const std::string_view name = life_.name;
    if (name == "life_context") {
      joxExContext_t* session = nullptr;
      ASSERT_OK(joxExInitialize(&session, ignore, nullptr));
      if (stale != nullptr) {
        EXPECT_EQ(joxExDeviceGetState(static_cast<joxExContext_t*>(stale)), QEB_RESULT_GEN_NULL_POINTER);
      }
      ASSERT_OK(joxExUninitialize(session));
      keep(session);
    } else if (name == "life_interface") {
      start();
      ASSERT_EQ(identify(kAlice), "alice 1");
      stop();
      listener.take();  // what the test heard is no part of the library's heap
    } else {
      joxDevice_t* device = nullptr;
      ASSERT_OK(openDevice(&device));
      if (stale != nullptr) {
        EXPECT_EQ(joxDeviceGetState(static_cast<joxDevice_t*>(stale)), QEB_RESULT_GEN_BAD_PARAM);
      }
      ASSERT_OK(joxDeviceClose(device, 0));
      keep(device);
    }
  }

  const Life life_ = GetParam();
};

// The cycles to run: every one under scripts/sweep, which runs this in its first job only, or a sample.
uint32_t cyclesToRun(bool& skip) {
  const char* asked = std::getenv("JOX_SWEEP_STEPS");
  skip = asked != nullptr && std::atoi(asked) != 1;
  return asked != nullptr ? kFullCycles : kSampledCycles;
}

TEST_P(LifeSweep, KeepsNoMemoryAndRefusesAStaleHandle) {
  bool skip = false;
  const uint32_t cycles = cyclesToRun(skip) * life_.cyclesPerStep;
  if (skip) GTEST_SKIP() << "the first job of the sweep runs the cycles";
  const std::string_view name = life_.name;
  if (name == "life_interface") {
    start();
    ASSERT_OK(enroll("alice", 1, kAlice));
    stop();
  }
  sim::install(sim::model("area"));
  const joxInitParams_t params{};
  if (name == "life_device") {
    ASSERT_OK(joxInitialize(&params));
  }

  void* first = nullptr;
  const auto keepFirst = [&first](void* handle) {
    if (first == nullptr) first = handle;
  };
  double before = 0;
  for (uint32_t done = 0; done < cycles; ++done) {
    if (done == kWarmUp) before = heapInUse();
    ASSERT_NO_FATAL_FAILURE(cycle(keepFirst, first)) << "cycle " << done;
    if (HasFailure()) return;
    sim::clearLogs();  // the simulated driver's record of what it was asked, which fills up to its bound
  }
  const double grown = heapInUse() - before;
  const double bound = kSlackBytes + kBytesPerCycle * (cycles - kWarmUp);
  EXPECT_LE(grown, bound) << cycles - kWarmUp << " cycles after the first " << kWarmUp << " left " << grown
                          << " bytes more on the heap";
  if (name == "life_device") {
    EXPECT_OK(joxUninitialize());
  }
  std::cout << "tried: " << life_.name << " cycles " << cycles << ", heap " << grown << " bytes more after the first "
            << kWarmUp << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Lives, LifeSweep, testing::ValuesIn(kLives),
                         [](const testing::TestParamInfo<Life>& life) { return std::string{life.param.name}; });

}  // namespace
}  // namespace sweep
