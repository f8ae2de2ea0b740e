// Small services over a sensor handle: the secure session, events and device state, and the driver's knobs.
#pragma once

#include <cstdint>

#include "scs/protocol/scsMatchCommands.h"
#include "scs/protocol/scsModuleInfoCommands.h"
#include "scs/scsSensor.h"

// What scsGetDeviceState reads beside the two counters.
enum scsDeviceStateKind_t : uint32_t {
  SCS_DEVICE_STATE_COUNTERS = 1,
  SCS_DEVICE_STATE_FINGER = 2,  // the driver's own state, 0 to 3
  SCS_DEVICE_STATE_AUTH = 3,    // 1 while an authentication runs, 2 once it has ended
  SCS_DEVICE_STATE_ENROLL = 4,  // a scsEnrollState_t
};

// The states of an enrollment on the sensor.
enum scsEnrollState_t : uint16_t {
  SCS_ENROLL_STATE_WAITING = 1,
  SCS_ENROLL_STATE_CAPTURING = 2,
  SCS_ENROLL_STATE_CAPTURED = 3,
  SCS_ENROLL_STATE_ERROR = 4,
  SCS_ENROLL_STATE_DONE = 5,
};

// The states of the autonomous mode.
enum scsAutonomousState_t : uint32_t {
  SCS_AUTONOMOUS_STATE_IDLE = 1,
  SCS_AUTONOMOUS_STATE_RUNNING = 2,
  SCS_AUTONOMOUS_STATE_DONE = 3,
  SCS_AUTONOMOUS_STATE_ERROR = 4,
};

struct scsDeviceState_t {
  uint16_t state;
  uint16_t result;  // a qebResult_t
  uint8_t acqNum;
  uint8_t evtNum;
};
static_assert(sizeof(scsDeviceState_t) == 6);

// The secure session by sensor handle; see scsTLS.h.
JOX_API qebResult_t scsSensorTLSResumeSession(scsSensor_t* hSensor);
JOX_API qebResult_t scsSensorTLSSuspendSession(scsSensor_t* hSensor, uint32_t sendCloseNotify);
JOX_API qebResult_t scsSensorTlsDataGet(scsSensor_t* hSensor, qebBlobData_s* pData);
JOX_API qebResult_t scsSensorTlsDataRestore(scsSensor_t* hSensor, const qebBlobData_s* pData);

// Whether the sensor, for its part, is in a session: non-zero when it is.
JOX_API qebResult_t scsSensorTLSGetSessionStatus(scsSensor_t* hSensor, uint8_t* pStatus);

// Arms the listener for one data-ready event, or disarms it.
JOX_API qebResult_t scsSensorEventListenStart(scsSensor_t* hSensor, uint32_t eventType,
                                              scsSensorEventCallback_t pfnCallback, void* pContext);
JOX_API qebResult_t scsSensorEventListenCancel(scsSensor_t* hSensor);

// Reads the driver's device state. Fields that the scsDeviceStateKind_t does not cover are left alone.
JOX_API qebResult_t scsGetDeviceState(scsSensor_t* hSensor, uint32_t kind, scsDeviceState_t* pState);

// The states of the sessions that run on the sensor. `*pResult` is written in the error state only; a failure of the
// query zeroes both outputs.
JOX_API qebResult_t scsSensorAutonomusModeStateGet(scsSensor_t* hSensor, uint32_t sessionId, uint32_t* pState,
                                                   uint32_t* pResult, scsMocStatInfo_t* pMocStatInfo);
JOX_API qebResult_t scsSensorEOCStateGet(scsSensor_t* hSensor, uint16_t* pState, uint32_t* pResult,
                                         scsStatusDbgInfo_t* pStatusInfo);

// The raw status of an authentication session and, when it has failed, the result code in `*pParam`.
JOX_API qebResult_t scsSensorAuthenticationStateGet(scsSensor_t* hSensor, uint32_t sessionId, uint16_t* pSessionStatus,
                                                    uint32_t* pParam);

// How the sensor is mounted, by the driver's account. 0 is written when the driver cannot tell.
JOX_API qebResult_t scsSensorGetSensorOrientation(scsSensor_t* hSensor, uint32_t* pOrientation);

// Passes a CPU speed-up request to the driver.
JOX_API qebResult_t scsSensorCpuSpeedup(scsSensor_t* hSensor, uint32_t value);

// Builds the parameter records of WOF2_CONFIGURE. Too small a blob receives the size needed.
JOX_API qebResult_t scsSensorCreateWofConfig(scsSensor_t* hSensor, qebBlobData_s* pBlob);

// scsSensorOtpRomTagFind with the run patch loaded.
JOX_API qebResult_t scsOtpRomTagFind(scsSensor_t* hSensor, uint8_t selector, uint8_t tagType, uint8_t tagCount,
                                     uint8_t selectorFlags, uint32_t value, uint32_t* pFreeSpace, uint32_t* nTagsFound,
                                     scsOtpRomTag_t** ppTagData);

// No firmware supports these: all answer "not implemented".
JOX_API qebResult_t scsSensorGetNavStatus(scsSensor_t* hSensor, void* pStatus);
JOX_API qebResult_t scsSensorGetNavStatusV2(scsSensor_t* hSensor, qebBlobData_s* pStatus);
JOX_API qebResult_t scsSensorBaselineCfgUpdate(scsSensor_t* hSensor, const qebBlobData_s* pConfig);
JOX_API qebResult_t scsSensorGetPrintCfgUpdate(scsSensor_t* hSensor, const qebBlobData_s* pConfig);
