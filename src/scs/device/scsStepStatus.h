// What pairing, unpairing and the update have in common: they advance one step per call.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

// What a call asks of its caller.
enum scsStepStatus_t : uint8_t {
  SCS_STEP_DONE = 1,
  SCS_STEP_CALL_AGAIN = 2,
  SCS_STEP_RESTART_SENSOR = 3,  // into or out of the boot loader: hard-reset and remount, then call again
};

namespace scs {

inline qebResult_t checkStepArguments(pal::Log& log, const uint8_t* pStatus, const qebBlobData_s* pInContext,
                                      const qebBlobData_s* pOutContext) {
  if (pStatus == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "State pointer is NULL.\n");
  if (pInContext == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Input context pointer is NULL.\n");
  if (pOutContext == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Output context pointer is NULL.\n");
  return QEB_RESULT_OK;
}

}  // namespace scs
