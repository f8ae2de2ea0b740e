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

#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <string>

namespace test {

// The system calls that a traced child made between its two SIGUSR1s, by number, and those of them that opened a
// folder to walk a path (openat with O_PATH); the paths that the calls of the *at family were given, and those that
// openat opened. `traced` is false where the child could not be traced, as under an emulator of another machine.
struct Calls {
  bool traced = false;
  uint32_t total = 0;
  uint32_t walks = 0;
  std::map<uint64_t, uint32_t> byNumber;
  std::map<std::string, uint32_t> named;
  std::map<std::string, uint32_t> opened;

  uint32_t of(uint64_t number) const { return byNumber.contains(number) ? byNumber.at(number) : 0; }
  uint32_t namedStartingWith(const std::string& start) const {
    uint32_t count = 0;
    for (const auto& [path, times] : named) count += path.starts_with(start) ? times : 0;
    return count;
  }
  std::string shown() const {
    std::string text;
    for (const auto& [number, count] : byNumber) text += std::to_string(number) + ":" + std::to_string(count) + " ";
    return text;
  }
};

// The text at `address` in the stopped child, up to its terminator; no more of it than a path of this machine holds.
inline std::string textIn(pid_t child, uint64_t address) {
  std::string text;
  for (uint64_t at = address; text.size() < PATH_MAX; at += sizeof(long)) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, child, at, nullptr);
    if (errno != 0) break;
    for (size_t i = 0; i < sizeof word; ++i) {
      const char letter = reinterpret_cast<const char*>(&word)[i];
      if (letter == '\0') return text;
      text += letter;
    }
  }
  return text;
}

// Whether the call is of the *at family, which takes its path second: a folder and a name in it.
inline bool takesFolderAndName(uint64_t number) {
  switch (number) {
    case SYS_openat:
    case SYS_readlinkat:
    case SYS_faccessat:
    case SYS_unlinkat:
    case SYS_mkdirat:
#ifdef SYS_newfstatat
    case SYS_newfstatat:
#endif
#ifdef SYS_fstatat64
    case SYS_fstatat64:
#endif
#ifdef SYS_statx
    case SYS_statx:
#endif
      return true;
    default: return false;
  }
}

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
        if (takesFolderAndName(info.entry.nr)) {
          const std::string path = textIn(child, info.entry.args[1]);
          ++calls.named[path];
          if (info.entry.nr == SYS_openat) ++calls.opened[path];
        }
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
