// Power, resets and firmware update: each operation is little more than one call of the sensor services.
#include "jox/joxContext.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsUpdate.h"
#include "scs/protocol/scsEventCommands.h"
#include "scs/protocol/scsSystemCommands.h"

using namespace jox;
using pal::Trace;

namespace {

constexpr uint32_t kSwitchSupply = 1;

// A sensor that restarts or loses its supply has dropped the capture that it was at.
qebResult_t droppingCapture(const joxDevice_t* hDevice, qebResult_t result) {
  joxDevice_t* device = result == QEB_RESULT_OK ? deviceNamed(hDevice) : nullptr;
  if (device != nullptr && device->captureCtx) device->captureCtx->sensorCapturing = false;
  return result;
}

}  // namespace

qebResult_t joxDeviceRemount(joxDevice_t* hDevice) { return onSensor(hDevice, scsSensorRemount); }
qebResult_t joxDeviceStartup(joxDevice_t* hDevice) { return onSensor(hDevice, scsSensorStartup); }
qebResult_t joxDeviceShutdown(joxDevice_t* hDevice) { return onSensor(hDevice, scsSensorShutdown); }
qebResult_t joxDeviceEnable(joxDevice_t* hDevice) { return onSensor(hDevice, scsSensorEnable, 1U, kSwitchSupply); }
qebResult_t joxDeviceDisable(joxDevice_t* hDevice) {
  return droppingCapture(hDevice, onSensor(hDevice, scsSensorEnable, 0U, kSwitchSupply));
}
qebResult_t joxDeviceSuspend(joxDevice_t* hDevice, uint32_t arg) { return onSensor(hDevice, scsSensorSuspend, arg); }
qebResult_t joxDeviceResume(joxDevice_t* hDevice) { return onSensor(hDevice, scsSensorResume); }
qebResult_t joxDeviceSoftReset(joxDevice_t* hDevice) {
  return droppingCapture(hDevice, onSensor(hDevice, scsSensorReset, uint16_t{0}));
}
qebResult_t joxDeviceHardReset(joxDevice_t* hDevice) {
  return droppingCapture(hDevice, onSensor(hDevice, scsSensorHardReset));
}

qebResult_t joxDeviceCpuSpeedup(joxDevice_t* hDevice, uint32_t request) {
  return onSensor(hDevice, scsSensorCpuSpeedup, request);
}

qebResult_t joxDeviceSpiCoreEnable(joxDevice_t* hDevice, uint32_t enable) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  const bool on = enable == 1;
  trace.warn(on ? "SPI core enable\n" : "SPI core disable\n");
  const qebResult_t result = on ? scsSensorStartup(sensorOf(hDevice)) : scsSensorShutdown(sensorOf(hDevice));
  if (result != QEB_RESULT_OK) {
    trace.warn("failed to %s SPI core  with return value %s\n", on ? "enable" : "disable", DbgQebResult(result));
  }
  return trace.leave(result);
}

qebResult_t joxDeviceGetState(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  scsDeviceState_t state{};
  return warnOnFailure(trace, scsGetDeviceState(sensorOf(hDevice), SCS_DEVICE_STATE_COUNTERS, &state),
                       "scsGetDeviceState failed with status: %s\n");
}

qebResult_t joxSpiEnableTidle(joxDevice_t* hDevice, uint32_t enable) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return warnOnFailure(trace, scsSensorSetIdleTimer(sensorOf(hDevice), enable),
                       "scsSensorSetIdleTimer failed with return value %s\n");
}

qebResult_t joxSuspendTlsSession(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return warnOnFailure(trace, scsSensorTLSSuspendSession(sensorOf(hDevice), /*sendCloseNotify=*/1),
                       "scsTLSSuspendSession failed with return value %s\n");
}

qebResult_t joxDeviceGetSensorMountOrientation(joxDevice_t* hDevice, uint32_t* orientation) {
  Trace trace{kSystemApi};
  if (orientation == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid orientation pointer.\n");
  *orientation = 0;
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return trace.leave(scsSensorGetSensorOrientation(sensorOf(hDevice), orientation));
}

qebResult_t joxDeviceIfsStatsGet(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  return errorOnFailure(trace, scsSensorIfsStatsGet(sensorOf(hDevice)),
                        "scsSensorIfsStatsGet failed with status: %s\n");
}

qebResult_t joxDeviceUpdateInit(joxDevice_t* hDevice, const void* reserved1, const void* reserved2,
                                uint32_t* updateFlags) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (!isLurvik(sensorOf(hDevice))) return trace.leave(QEB_RESULT_OK);
  if (updateFlags == nullptr) return badParameter(trace);

  uint32_t status = 0;
  QEB_TRY_OR(trace, warn, scsSensorUpdateInit(sensorOf(hDevice), reserved1, reserved2, &status),
             "scsSensorUpdateInit failed with return value: %s\n");
  *updateFlags |= status & JOX_UPDATE_DUE;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxDeviceUpdateProcess(joxDevice_t* hDevice, uint8_t* updateState, const qebBlobData_s* pInContext,
                                   qebBlobData_s* pOutContext) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (!isLurvik(sensorOf(hDevice))) return trace.leave(QEB_RESULT_OK);
  if (updateState == nullptr) return badParameter(trace);

  uint8_t step = JOX_STEP_NONE;
  QEB_TRY_OR(trace, warn, scsSensorUpdateProcess(sensorOf(hDevice), &step, pInContext, pOutContext),
             "scsSensorUpdateProcess failed with return value: %s\n");
  reportStep(step, *updateState);
  return trace.leave(QEB_RESULT_OK);
}
