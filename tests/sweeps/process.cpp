/*
 * Runs a trial body in a forked child and sorts the child's wait status into an Ending. The exit
 * code or the fatal signal is all that this code passes back.
 */
#include "tests/sweeps/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <system_error>

namespace sweep {
namespace {

// A trial takes a fraction of a second; this leaves room for an emulator on a busy machine.
constexpr unsigned kHangSeconds = 180;
constexpr int kExpectationFailed = 3;  // the sanitizers exit with 1 and 23

int failuresSoFar() { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// An exception that escapes the body ends in std::terminate, thus as kCrashed, instead of
// unwinding into the child's copy of the test runner.
[[noreturn]] void runAndExit(const std::function<void()>& body) noexcept {
  alarm(kHangSeconds);
  // The fork copies the parent's test result: with 2 failures before, only a count other than 2
  // fails the child.
  const int inherited = failuresSoFar();
  body();
  std::exit(failuresSoFar() == inherited ? EXIT_SUCCESS : kExpectationFailed);
}

Ending endingOf(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) return Ending::kPassed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExpectationFailed) return Ending::kFailed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Ending::kKilled;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return Ending::kHung;
  return Ending::kCrashed;
}

}  // namespace

// The names stand in the enumerators' order.
std::ostream& operator<<(std::ostream& out, Ending ending) {
  constexpr const char* kNames[] = {"passed", "failed", "killed", "crashed", "hung"};
  return out << kNames[static_cast<int>(ending)];
}

Ending inChild(const std::function<void()>& body) {
  // Output still buffered would be copied by the fork and written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) runAndExit(body);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) throw std::system_error{errno, std::generic_category()};
  return endingOf(status);
}

}  // namespace sweep
