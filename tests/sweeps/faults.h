// The faults that a sweep injects, each at the n-th step of its own kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tests/support/hostTest.h"

namespace sweep {

// How many steps of each kind a piece of work took.
struct Steps {
  uint32_t allocations = 0;
  uint32_t transfers = 0;
  uint32_t fileWrites = 0;  // also flushes, renames and deletions

  static Steps soFar();
  Steps since(const Steps& start) const;
};

struct Fault {
  enum Kind { kAllocation, kReset, kCutReply, kFlipBit, kKillAtTransfer, kKillAtWrite, kLostTransfer };

  Kind kind;
  std::string_view name;
  uint32_t Steps::*counted;

  bool kills() const { return kind == kKillAtTransfer || kind == kKillAtWrite; }
};

inline constexpr std::array<Fault, 7> kFaults{{
    {Fault::kAllocation, "allocation", &Steps::allocations},
    {Fault::kReset, "reset", &Steps::transfers},
    {Fault::kCutReply, "cut", &Steps::transfers},
    {Fault::kFlipBit, "flip", &Steps::transfers},
    {Fault::kKillAtTransfer, "kill-transfer", &Steps::transfers},
    {Fault::kKillAtWrite, "kill-write", &Steps::fileWrites},
    {Fault::kLostTransfer, "lost", &Steps::transfers},
}};

// The steps to try out of `count`: those that JOX_SWEEP_STEPS names as FIRST or FIRST+STRIDE, or else `sampled` of
// them, evenly spread from a first one that `salt` chooses.
std::vector<uint32_t> chooseSteps(uint32_t count, uint32_t salt, uint32_t sampled);

// Whether the fault of this name is tried: the one that JOX_SWEEP_FAULT names, or every one for JOX_SWEEP_STEPS, or
// else one that the sample takes.
bool isChosenFault(std::string_view name, bool sampled);

// Arms the fault for that step from now, counted from 1. Its end disarms all but a glitch, which stays with the unit.
class Injection {
 public:
  Injection(const Fault& fault, uint32_t step);
  ~Injection();
  Injection(const Injection&) = delete;
  Injection& operator=(const Injection&) = delete;

 private:
  std::optional<test::FailingAllocation> allocation_;
};

// Calls `atStep` just before the step of that kind, counted from 1 from now, on the thread that makes it: one of the
// library's own allocations, as test::ownAllocations counts them, a transfer or a file write. Its end takes the hook
// away.
class StepHook {
 public:
  StepHook(uint32_t Steps::*counted, uint32_t step, void (*atStep)());
  ~StepHook();
  StepHook(const StepHook&) = delete;
  StepHook& operator=(const StepHook&) = delete;

 private:
  uint32_t Steps::*counted_;
};

}  // namespace sweep
