// Firmware and configuration update of a Lurvik sensor through its boot loader, one step per call.
#pragma once

#include <cstdint>

#include "scs/device/scsStepStatus.h"
#include "scs/scsSensor.h"

// Sets `*pStatus` to 1 when there is something to update, and prepares the steps.
JOX_API qebResult_t scsSensorUpdateInit(scsSensor_t* hSensor, const void* reserved1, const void* reserved2,
                                        uint32_t* pStatus);

// Performs the next step; `*pState` is a scsStepStatus_t. A failure inside the boot loader is held back until the
// sensor has left it. The two contexts must be given, and are not used.
JOX_API qebResult_t scsSensorUpdateProcess(scsSensor_t* hSensor, uint8_t* pState, const qebBlobData_s* pInContext,
                                           qebBlobData_s* pOutContext);

namespace scs {

// Frees the context of a pending update, if there is one.
void dropUpdateContext(scsSensor_t& sensor);

}  // namespace scs
