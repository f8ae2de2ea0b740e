// A process forks while its other threads are inside the library's lowest layer, holding its locks: the child, which
// has only the thread that forked, still writes its lines, allocates and opens its files.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "pal/debug/palDebug.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "pal/os/palMemory.h"
#include "pal/os/palThread.h"
#include "pal/os/palTime.h"
#include "tests/support/hostTest.h"

namespace {

using ForkedChild = test::HostTest;

constexpr pal::Log kLog{pal::kSystemGeneral};
// ThreadSanitizer ends a child that starts a thread after a fork beside other threads, whatever the library does, and
// qemu's user mode, which runs the 32-bit build's tests, fails in such a child.
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

// Opens, logs, prints, allocates: each takes one of the locks that a fork copies as it is.
bool useTheLibrary() {
  const pal::OwnFile file{"/data/quillmar/forked", O_RDWR | O_CREAT};
  kLog.warn("a line of pid %d\n", static_cast<int>(getpid()));
  palFprintf(nullptr, "printed by pid %d\n", static_cast<int>(getpid()));
  void* block = palPrfMalloc(64, __FILE__, __LINE__, __func__);
  palPrfFree(block, __FILE__, __LINE__, __func__);
  return static_cast<bool>(file) && block != nullptr;
}

// Whether the child ended of itself within the bound, with 0.
bool childEnds(const std::function<bool()>& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child() ? 0 : 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(ForkedChild, UsesTheLibraryWhateverTheParentsOtherThreadsHold) {
  constexpr int kChildren = 100;
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  for (int thread = 0; thread < 3; ++thread) {
    busy.emplace_back([&] {
      while (!done) useTheLibrary();
    });
  }
  int ended = 0;  // up to the first child that hangs
  while (ended < kChildren && childEnds(useTheLibrary)) ++ended;
  done = true;
  for (std::thread& thread : busy) thread.join();
  EXPECT_EQ(ended, kChildren);
}

// The lines of a child name the child's thread, not the parent's that it replaced.
TEST_F(ForkedChild, NamesItsOwnThread) {
  ASSERT_EQ(DbgThreadId(), static_cast<uint32_t>(syscall(SYS_gettid)));
  EXPECT_TRUE(childEnds([] { return DbgThreadId() == static_cast<uint32_t>(syscall(SYS_gettid)); }));
  std::thread other{[] { EXPECT_EQ(DbgThreadId(), static_cast<uint32_t>(syscall(SYS_gettid))); }};
  other.join();
}

// A child has only the thread that forked. The parent's other threads are still on the list of running threads that
// the child copied, and a thread that the child starts may get the stack, and so the place in that list, of one of
// them: the child must see none of them as its own, and wait on none.
TEST_F(ForkedChild, SeesNoThreadOfItsParentAsItsOwn) {
  struct Parked {
    std::atomic<int> started{0};
    std::atomic<bool> released{false};
  } parked;
  const auto park = [](void* argument) -> void* {
    auto& state = *static_cast<Parked*>(argument);
    ++state.started;
    while (!state.released) palSleep(1);
    return nullptr;
  };
  constexpr int kParked = 3;
  palThread_t parents[kParked] = {};
  for (palThread_t& thread : parents) {
    uint32_t id = 0;
    ASSERT_OK(palThreadBegin(0, park, &parked, 0, &thread, &id));
  }
  while (parked.started < kParked) std::this_thread::sleep_for(std::chrono::milliseconds{1});

  EXPECT_TRUE(childEnds([&] {
    for (const palThread_t thread : parents) {
      if (palThreadWaitFor(thread, 1000) != QEB_RESULT_OK) return false;
    }
    if (!kChildMayStartThreads) return true;
    // Each of these may take a parked thread's stack; each must still be seen to start and to end.
    for (int round = 0; round < 2 * kParked; ++round) {
      palThread_t own = 0;
      uint32_t id = 0;
      const palThreadProc_t endAtOnce = [](void*) -> void* { return nullptr; };
      if (palThreadBegin(0, endAtOnce, nullptr, 0, &own, &id) != QEB_RESULT_OK ||
          palThreadWaitFor(own, 5000) != QEB_RESULT_OK) {
        return false;
      }
    }
    return true;
  }));
  parked.released = true;
  for (const palThread_t thread : parents) EXPECT_OK(palThreadWaitFor(thread, 5000));
}
