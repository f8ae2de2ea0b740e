#pragma once

#include <cstdint>

// What one call of an operation that advances in steps (pairing, unpairing, update) asks of its caller.
enum scsStepStatus_t : uint8_t {
  SCS_STEP_DONE = 1,
  SCS_STEP_CALL_AGAIN = 2,
  SCS_STEP_RESTART_SENSOR = 3,  // into or out of the boot loader: hard-reset and remount, then call again
};
