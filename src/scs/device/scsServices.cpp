#include "scs/device/scsServices.h"

#include "scs/config/scsGetPrintParams.h"
#include "scs/device/deviceAccess.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsPatch.h"
#include "scs/protocol/scsEventCommands.h"
#include "scs/security/scsTLS.h"

using namespace scs;

namespace {

constexpr uint32_t kLastSensorEventType = 3;
constexpr uint16_t kLastDriverState = 3;

// Statuses of the firmware's sessions.
constexpr uint16_t kLastPendingStatus = 2;
constexpr uint16_t kAuthFailedStatus = 5;

scsEnrollState_t enrollStateOf(uint16_t status) {
  if (status <= kLastPendingStatus) return SCS_ENROLL_STATE_WAITING;
  switch (status) {
    case 3: return SCS_ENROLL_STATE_CAPTURING;
    case 4: return SCS_ENROLL_STATE_WAITING;
    case 5: return SCS_ENROLL_STATE_CAPTURED;
    case 6: return SCS_ENROLL_STATE_DONE;
    default: return SCS_ENROLL_STATE_ERROR;
  }
}

scsAutonomousState_t autonomousStateOf(uint16_t status) {
  switch (status) {
    case 0:
    case 4: return SCS_AUTONOMOUS_STATE_IDLE;
    case 1:
    case 2: return SCS_AUTONOMOUS_STATE_RUNNING;
    case 3: return SCS_AUTONOMOUS_STATE_DONE;
    default: return SCS_AUTONOMOUS_STATE_ERROR;
  }
}

void interpret(const palDeviceState_t& answer, uint32_t kind, scsDeviceState_t& out) {
  const auto resultIf = [&](bool failed) {
    return static_cast<uint16_t>(failed ? scsSensorStatusToQebResult_V4(answer.firmwareStatus) : QEB_RESULT_OK);
  };
  if (kind == SCS_DEVICE_STATE_FINGER) {
    // This kind has a one-byte state.
    const uint16_t state = answer.state & 0x00FF;
    if (state <= kLastDriverState) out.state = (out.state & 0xFF00) | state;
  } else if (kind == SCS_DEVICE_STATE_AUTH) {
    out.state = answer.state <= kLastPendingStatus ? 1 : 2;
    out.result = resultIf(answer.state == kAuthFailedStatus);
  } else if (kind == SCS_DEVICE_STATE_ENROLL) {
    out.state = enrollStateOf(answer.state);
    out.result = resultIf(out.state == SCS_ENROLL_STATE_ERROR);
  }
}

}  // namespace

qebResult_t scsSensorTLSResumeSession(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  return trace.leave(scsTLSEstablishSessionEx(hSensor));
}

qebResult_t scsSensorTLSSuspendSession(scsSensor_t* hSensor, uint32_t sendCloseNotify) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    QEB_TRY_OR(trace, warn, scsTLSSuspendSession(&device, sendCloseNotify),
               "Failed to suspend the TLS session: result = 0x%X.\n");
    return QEB_RESULT_OK;
  });
}

qebResult_t scsSensorTlsDataGet(scsSensor_t* hSensor, qebBlobData_s* pData) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    QEB_TRY_OR(trace, warn, scsTLSDataGet(&device, pData), "Get TLS data failed: error = 0x%X\n");
    return QEB_RESULT_OK;
  });
}

qebResult_t scsSensorTlsDataRestore(scsSensor_t* hSensor, const qebBlobData_s* pData) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    QEB_TRY_OR(trace, warn, scsTLSDataRestore(&device, pData), "Restore TLS data failed: error = 0x%X\n");
    return QEB_RESULT_OK;
  });
}

qebResult_t scsSensorTLSGetSessionStatus(scsSensor_t* hSensor, uint8_t* pStatus) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pStatus == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid status pointer.\n");
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    uint8_t state = 0;
    QEB_TRY_OR(trace, warn, askDriver(device, QEBDRV_IOCTL_GET_TLS_STATE, state),
               "Get TLS status failed: error = 0x%X\n");
    *pStatus = state;
    return QEB_RESULT_OK;
  });
}

qebResult_t scsSensorEventListenStart(scsSensor_t* hSensor, uint32_t eventType, scsSensorEventCallback_t pfnCallback,
                                      void* pContext) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    // The worker thread reads these without a lock, so they must be in place before the listener is armed.
    hSensor->eventCallback = pfnCallback;
    hSensor->eventContext = pContext;
    hSensor->eventType = eventType;
    const uint32_t isSensorEvent = eventType >= 1 && eventType <= kLastSensorEventType;
    return palSensorEventListenStart(device.hPalSensor, isSensorEvent, scsSensorEventHandler, hSensor);
  });
}

qebResult_t scsSensorEventListenCancel(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor,
                    [](const auto& device) { return palSensorEventListenCancel(device.hPalSensor, 0); });
}

qebResult_t scsGetDeviceState(scsSensor_t* hSensor, uint32_t kind, scsDeviceState_t* pState) {
  pal::Trace trace{kSystemGeneral};
  if (pState == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  palDeviceState_t answer{};
  QEB_TRY_OR(trace, warn, askDriver(*device, QEBDRV_IOCTL_GET_DEVICE_STATE, answer),
             "palSensorSend failed with status: %s\n");
  pState->acqNum = answer.acqNum;
  pState->evtNum = answer.evtNum;
  interpret(answer, kind, *pState);
  trace.status("acqNum=%d, evtNum=%d\n", answer.acqNum, answer.evtNum);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorAutonomusModeStateGet(scsSensor_t* hSensor, uint32_t sessionId, uint32_t* pState,
                                           uint32_t* pResult, scsMocStatInfo_t* pMocStatInfo) {
  pal::Trace trace{kSystemGeneral};
  if (pState == nullptr || pResult == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  pal::ScopeExit zeroOutputs{[&] { *pState = *pResult = 0; }};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  uint16_t status = 0;
  uint16_t param = 0;
  QEB_TRY_OR(trace, warn, scsSensorAuthSessionStatusGet(hSensor, 1, sessionId, &status, &param, pMocStatInfo),
             "scsSensorAuthSessionStatusGet failed with return value %s\n");
  zeroOutputs.dismiss();

  *pState = autonomousStateOf(status);
  if (*pState == SCS_AUTONOMOUS_STATE_ERROR) {
    *pResult = scsSensorStatusToQebResult_V4(param);
    trace.status("Autonomous mode state - error : sessionParam = 0x%X. \n", param);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorEOCStateGet(scsSensor_t* hSensor, uint16_t* pState, uint32_t* pResult,
                                 scsStatusDbgInfo_t* pStatusInfo) {
  pal::Trace trace{kSystemGeneral};
  if (pState == nullptr || pResult == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  pal::ScopeExit zeroOutputs{[&] { *pResult = *pState = 0; }};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  uint16_t status = 0;
  uint16_t param = 0;
  QEB_TRY_OR(trace, warn, scsSensorEnrollSessionStatusGet(hSensor, &status, &param, pStatusInfo),
             "scsSensorEnrollSessionStatusGet failed with return value %s\n");
  zeroOutputs.dismiss();

  *pState = enrollStateOf(status);
  if (*pState == SCS_ENROLL_STATE_ERROR) {
    *pResult = scsSensorStatusToQebResult_V4(param);
    trace.status("EOC state - error %d : sessionParam = 0x%X. \n", status, param);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorAuthenticationStateGet(scsSensor_t* hSensor, uint32_t sessionId, uint16_t* pSessionStatus,
                                            uint32_t* pParam) {
  pal::Trace trace{kSystemGeneral};
  if (pSessionStatus == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pSessionStatus \n");
  if (pParam == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pParam \n");
  uint16_t param = 0;
  QEB_TRY_OR(trace, warn, scsSensorAuthSessionStatusGet(hSensor, 0, sessionId, pSessionStatus, &param, nullptr),
             "scsSensorAuthSessionStatusGet failed with return value %s\n");
  if (*pSessionStatus == kAuthFailedStatus) *pParam = scsSensorStatusToQebResult_V4(param);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetSensorOrientation(scsSensor_t* hSensor, uint32_t* pOrientation) {
  pal::Trace trace{kSystemGeneral};
  if (pOrientation == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  *pOrientation = 0;
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    return askDriver(device, QEBDRV_IOCTL_GET_SPI_SENSOR_ORIENTATION, *pOrientation);
  });
}

qebResult_t scsSensorCpuSpeedup(scsSensor_t* hSensor, uint32_t value) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    return tellDriver(device, QEBDRV_IOCTL_CPU_SPEEDUP, &value, sizeof(value));
  });
}

qebResult_t scsSensorCreateWofConfig(scsSensor_t* hSensor, qebBlobData_s* pBlob) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  return trace.leave(scsCreateWofParam(hSensor->pSensorDevice, SCS_WOF_PURPOSE_STANDALONE, pBlob));
}

qebResult_t scsOtpRomTagFind(scsSensor_t* hSensor, uint8_t selector, uint8_t tagType, uint8_t tagCount,
                             uint8_t selectorFlags, uint32_t value, uint32_t* pFreeSpace, uint32_t* nTagsFound,
                             scsOtpRomTag_t** ppTagData) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pFreeSpace == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid free space pointer\n");
  if (nTagsFound == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid nTagsFound pointer\n");
  QEB_TRY_OR(trace, warn, scsDownloadRunPatch(hSensor), "scsDownloadRunPatch failed with return value %s\n");
  return trace.leave(scsSensorOtpRomTagFind(hSensor, selector, tagType, tagCount, selectorFlags, value, pFreeSpace,
                                            nTagsFound, ppTagData));
}

qebResult_t scsSensorGetNavStatus(scsSensor_t* hSensor, void* pStatus) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY_OR(trace, warn, scsSensorGetNavState(hSensor, pStatus), "scsSensorGetNavState failed with status: %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetNavStatusV2(scsSensor_t* hSensor, qebBlobData_s* pStatus) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY_OR(trace, warn, scsSensorGetNavStateV2(hSensor, pStatus), "scsSensorGetNavStateV2 failed with status: %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorBaselineCfgUpdate(scsSensor_t* /*hSensor*/, const qebBlobData_s* /*pConfig*/) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

qebResult_t scsSensorGetPrintCfgUpdate(scsSensor_t* /*hSensor*/, const qebBlobData_s* /*pConfig*/) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}
