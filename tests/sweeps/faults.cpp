/*
 * Makes one chosen step of a running phone fail, kill the process or call a hook. Device transfers
 * and file changes pass through two process-wide counters, while allocations and the simulator's
 * glitches are armed through calls of their own. A test measures a run with Steps, picks step
 * numbers with chooseSteps, and holds an Injection or a StepHook while the code under test runs.
 * Steps are counted from the moment of arming, so arm just before that code.
 */
#include "tests/sweeps/faults.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>
#include <ranges>

#include "pal/palPort.h"
#include "pal/spi/spiIoctl.h"
#include "sim/simulator.h"
#include "tests/support/callFaults/callFaults.h"

namespace {

// Counts steps, and kills the process, or calls a hook, just before a chosen one.
class Tripwire {
 public:
  uint32_t steps() const { return steps_; }
  // Relative to the steps already passed: after 40 steps, arm(3) kills at the 43rd, and arm(1) at
  // the very next.
  void arm(uint32_t step) { fatal_ = steps_ + step; }
  // Zero means unarmed, as pass() counts up before it compares.
  void disarm() { fatal_ = 0; }
  void hook(uint32_t step, void (*atStep)()) {
    hooked_ = steps_ + step;
    atStep_ = atStep;
  }
  void unhook() { hooked_ = 0; }
  void pass() {
    const uint32_t step = ++steps_;
    // SIGKILL cannot be caught, so no destructor or exit handler tidies up first.
    if (step == fatal_) std::raise(SIGKILL);
    if (step == hooked_) atStep_.load()();
  }

 private:
  std::atomic<uint32_t> steps_;
  std::atomic<uint32_t> fatal_;
  std::atomic<uint32_t> hooked_;
  std::atomic<void (*)()> atStep_;
};

constinit Tripwire gTransfers;
constinit Tripwire gFileWrites;

Tripwire& tripwireOf(uint32_t sweep::Steps::*counted) {
  // Anything but transfers gets the file counter, so callers must handle allocations beforehand.
  return counted == &sweep::Steps::transfers ? gTransfers : gFileWrites;
}

// One trial cannot try every bit and length, so they vary from step to step, and with JOX_SWEEP_SEED.
uint32_t scattered(uint32_t step) {
  const char* asked = std::getenv("JOX_SWEEP_SEED");
  const uint64_t seed = asked != nullptr ? std::stoull(asked) : 0;
  // The same seed and step give the same number, so a failing trial can be repeated.
  return static_cast<uint32_t>(std::mt19937_64{seed << 32 | step}());
}

uint32_t bytesToCut(uint32_t step) {
  constexpr uint32_t kAll = 0xFFFF;
  constexpr std::array<uint32_t, 7> kCuts{1, 2, 4, 9, 16, 70, kAll};
  return kCuts[scattered(step) % kCuts.size()];
}

}  // namespace

extern "C" {

decltype(palPortDeviceIoctl) __real_palPortDeviceIoctl;
decltype(palPortDeviceWrite) __real_palPortDeviceWrite;

// The linker's --wrap option routes calls here. The step is counted before the real call, so a
// kill leaves that transfer unmade.
int __wrap_palPortDeviceIoctl(int fd, uint32_t request, void* argument) {
  if (request == HWNSPI_IOCTL_READ_WRITE) gTransfers.pass();
  return __real_palPortDeviceIoctl(fd, request, argument);
}

ssize_t __wrap_palPortDeviceWrite(int fd, const void* data, size_t size) {
  gTransfers.pass();
  return __real_palPortDeviceWrite(fd, data, size);
}

}  // extern "C"

namespace sweep {

// SQLite, pal::AtomicFile and the simulator's state file change what is on the disk through the calls that the shim
// stands in for.
[[maybe_unused]] const bool kWritesCounted = (test::onFileChange([] { gFileWrites.pass(); }), true);

Steps Steps::soFar() { return {pal::memoryStatistics().calls, gTransfers.steps(), gFileWrites.steps()}; }

Steps Steps::since(const Steps& start) const {
  return {allocations - start.allocations, transfers - start.transfers, fileWrites - start.fileWrites};
}

std::vector<uint32_t> chooseSteps(uint32_t count, uint32_t salt, uint32_t sampled) {
  // Rounded up, so no more than `sampled` steps result: count 100 and sampled 12 give stride 9,
  // and salt 1 starts at 9, making 11 steps, 9 to 99. A count of 0 gives none.
  uint32_t stride = (count + sampled - 1) / sampled;
  uint32_t first = 1 + (stride != 0 ? salt * 7919 % stride : 0);
  if (const char* asked = std::getenv("JOX_SWEEP_STEPS")) {
    // "5" tries step 5 alone, as the stride is then the whole count; "5+3" tries 5, 8, 11 and so
    // on.
    stride = count;
    EXPECT_GE(std::sscanf(asked, "%u+%u", &first, &stride), 1);
  }
  std::vector<uint32_t> steps;
  for (uint32_t step = first; step <= count; step += std::max(stride, 1U)) steps.push_back(step);
  return steps;
}

// JOX_SWEEP_FAULT names one fault, or several as in "lost,flip,cut,reset".
bool isChosenFault(std::string_view name, bool sampled) {
  if (const char* asked = std::getenv("JOX_SWEEP_FAULT")) {
    for (const auto each : std::views::split(std::string_view{asked}, ',')) {
      if (std::string_view{each.begin(), each.end()} == name) return true;
    }
    return false;
  }
  // Asking for steps without naming a fault chooses every fault.
  return std::getenv("JOX_SWEEP_STEPS") != nullptr || sampled;
}

Injection::Injection(const Fault& fault, uint32_t step) {
  switch (fault.kind) {
    case Fault::kAllocation: allocation_.emplace(step); break;
    case Fault::kReset: sim::glitchAt(step, sim::Glitch::Reset); break;
    case Fault::kCutReply: sim::glitchAt(step, sim::Glitch::CutReply, bytesToCut(step)); break;
    case Fault::kFlipBit: sim::glitchAt(step, sim::Glitch::FlipBit, scattered(step)); break;
    case Fault::kKillAtTransfer: gTransfers.arm(step); break;
    case Fault::kKillAtWrite: gFileWrites.arm(step); break;
    case Fault::kLostTransfer: sim::glitchAt(step, sim::Glitch::FailTransfer); break;
  }
}

Injection::~Injection() {
  // Disarms both, whichever was armed, so Injections must not overlap.
  gTransfers.disarm();
  gFileWrites.disarm();
}

StepHook::StepHook(uint32_t Steps::*counted, uint32_t step, void (*atStep)()) : counted_{counted} {
  if (counted_ == &Steps::allocations) {
    test::hookAllocation(step, atStep);
  } else {
    tripwireOf(counted_).hook(step, atStep);
  }
}

StepHook::~StepHook() {
  if (counted_ == &Steps::allocations) {
    test::hookAllocation(0, nullptr);
  } else {
    tripwireOf(counted_).unhook();
  }
}

}  // namespace sweep
