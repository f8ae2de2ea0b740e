// Counts the system calls of a piece of work as the kernel sees them: those that the C library makes inside its own
// functions too.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

namespace test {

// The system calls that a traced child made between its two SIGUSR1s, by number, and those of them that opened a
// folder to walk a path (openat with O_PATH). `traced` is false where the child could not be traced, as under an
// emulator of another machine.
struct Calls {
  bool traced = false;
  uint32_t total = 0;
  uint32_t walks = 0;
  std::map<uint64_t, uint32_t> byNumber;

  uint32_t of(uint64_t number) const { return byNumber.contains(number) ? byNumber.at(number) : 0; }
  std::string shown() const {
    std::string text;
    for (const auto& [number, count] : byNumber) text += std::to_string(number) + ":" + std::to_string(count) + " ";
    return text;
  }
};

// Runs `measured` in a child, after `before`, counting each system call that it makes as the kernel sees it.
template <typename Before, typename Measured>
Calls countCalls(Before before, Measured measured) {
  const pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    raise(SIGSTOP);
    const bool ready = before();
    raise(SIGUSR1);
    const bool done = ready && measured();
    raise(SIGUSR1);
    _exit(done ? 0 : 1);
  }
  Calls calls;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return calls;
  calls.traced = ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
  bool counting = false;
  int signal = 0;
  while (ptrace(PTRACE_SYSCALL, child, nullptr, signal) == 0 && waitpid(child, &status, 0) == child &&
         WIFSTOPPED(status)) {
    signal = 0;
    if (WSTOPSIG(status) == SIGUSR1) {
      counting = !counting;
    } else if (WSTOPSIG(status) == (SIGTRAP | 0x80) && counting) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        ++calls.total;
        ++calls.byNumber[info.entry.nr];
        calls.walks += info.entry.nr == SYS_openat && (info.entry.args[2] & O_PATH) != 0 ? 1 : 0;
      }
    } else if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
    }
  }
  calls.traced = calls.traced && WIFEXITED(status) && WEXITSTATUS(status) != 3;
  EXPECT_TRUE(!calls.traced || WEXITSTATUS(status) == 0) << "the traced child failed";
  return calls;
}

}  // namespace test
