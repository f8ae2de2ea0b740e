#include <latch>

#include "pal/os/palThread.h"
#include "pal/os/palTime.h"
#include "port/host/hostPort.h"
#include "tests/support/hostTest.h"

namespace {

using Threads = test::HostTest;

// Runs a callable, which must outlive the thread.
template <typename Work>
palThread_t begin(Work& work) {
  const auto run = [](void* argument) -> void* {
    (*static_cast<Work*>(argument))();
    return nullptr;
  };
  palThread_t thread = 0;
  uint32_t id = 0;
  EXPECT_OK(palThreadBegin(0, run, &work, 0, &thread, &id));
  return thread;
}

TEST_F(Threads, EventsResetByThemselvesOrByHand) {
  const pal::Event automatic{palEventAlloc(0, 1, nullptr)};
  EXPECT_OK(palEventWaitFor(automatic.get(), 0));
  const pal::Stopwatch waited;
  EXPECT_EQ(palEventWaitFor(automatic.get(), 20), QEB_RESULT_GEN_TIMEOUT);
  EXPECT_GE(waited.elapsedMs(), 19U);

  const pal::Event manual{palEventAlloc(1, 1, nullptr)};
  EXPECT_OK(palEventWaitFor(manual.get(), 0));
  EXPECT_OK(palEventWaitFor(manual.get(), 0));
  EXPECT_OK(palEventReset(manual.get()));
  EXPECT_EQ(palEventWaitFor(manual.get(), 0), QEB_RESULT_GEN_TIMEOUT);
  EXPECT_EQ(palEventAlloc(0, 0, "named"), nullptr);
}

TEST_F(Threads, AWaiterMayFreeTheEventAtOnce) {
  for (int i = 0; i < 50; ++i) {
    palEvent_t* const event = palEventAlloc(0, 0, nullptr);
    auto set = [event] { palEventSet(event); };
    const palThread_t setter = begin(set);
    EXPECT_OK(palEventWaitFor(event, PAL_INFINITE));
    EXPECT_OK(palEventFree(event));
    EXPECT_OK(palThreadWaitFor(setter, PAL_INFINITE));
  }
}

TEST_F(Threads, ACriticalSectionIsRecursiveAndExclusive) {
  pal::CriticalSection section;
  {
    const test::FailingAllocation failing{1};
    EXPECT_EQ(palCriticalSectionInitialize(section.out()), QEB_RESULT_SYS_OUT_OF_MEMORY);
  }
  ASSERT_OK(palCriticalSectionInitialize(section.out()));
  pal::Lock outer{section};
  pal::Lock inner{section};
  auto enter = [&] { const pal::Lock lock{section}; };
  const palThread_t other = begin(enter);
  inner.unlock();
  EXPECT_EQ(palThreadWaitFor(other, 20), QEB_RESULT_GEN_TIMEOUT);
  outer.unlock();
  EXPECT_OK(palThreadWaitFor(other, PAL_INFINITE));
}

TEST_F(Threads, AKilledThreadEndsOnceItHoldsNoMutex) {
  pal::CriticalSection section;
  ASSERT_OK(palCriticalSectionInitialize(section.out()));
  const pal::Event proceed{palEventAlloc(0, 0, nullptr)};
  std::latch locked{1};
  bool finishedLockedWork = false;
  auto work = [&] {
    palCriticalSectionAcquire(section.get());
    locked.count_down();
    finishedLockedWork = palEventWaitFor(proceed.get(), PAL_INFINITE) == QEB_RESULT_OK;
    palCriticalSectionRelease(section.get());
    palEventWaitFor(proceed.get(), PAL_INFINITE);
  };
  const palThread_t victim = begin(work);
  locked.wait();
  EXPECT_OK(palThreadKill(victim));
  palEventSet(proceed.get());
  EXPECT_OK(palThreadWaitFor(victim, PAL_INFINITE));
  EXPECT_TRUE(finishedLockedWork);
  EXPECT_THAT(log(), testing::HasSubstr("Exit thread\n"));
}

TEST_F(Threads, AStuckWorkerKeepsItsEventsUntilItEnds) {
  static std::latch unstuck{1};
  const auto worker = [](void* record) -> void* {
    auto& dpc = *static_cast<palDpcThread_t*>(record);
    unstuck.wait();
    while (dpc.stop == 0) palEventWaitFor(dpc.hDpcEvent, PAL_INFINITE);
    palEventSet(dpc.hShutdownEvent);
    return nullptr;
  };
  palDpcThread_t dpc;
  ASSERT_OK(palThreadManageStartup(worker, &dpc, &dpc));
  EXPECT_OK(palThreadManageShutdown(&dpc));
  EXPECT_NE(dpc.hThread, 0U);
  unstuck.count_down();
  EXPECT_OK(palThreadManageShutdown(&dpc));
  EXPECT_EQ(dpc.hThread, 0U);
}

TEST_F(Threads, TheHostClockSkipsSleepsButCountsThem) {
  host::setClockSpeed(1'000'000);
  const pal::Stopwatch asleep;
  palSleep(3'600'000);
  EXPECT_GE(asleep.elapsedMs(), 3'600'000U);
}

}  // namespace
