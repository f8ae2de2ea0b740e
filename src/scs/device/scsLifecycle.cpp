#include "scs/device/scsLifecycle.h"

#include "pal/spi/palSensor.h"
#include "scs/device/deviceAccess.h"
#include "scs/device/scsServices.h"
#include "scs/device/scsUpdate.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSecMgmt.h"
#include "scs/security/scsTLS.h"

using scs::kSystemGeneral;
using scs::withDevice;

namespace {

// Only a sensor that is itself in the session is sent the close alert.
void closeSession(scsSensor_t& sensor, uint32_t flags) {
  pal::Log log{kSystemGeneral};
  uint8_t sensorInSession = 0;
  if ((flags & SCS_CLOSE_SKIP_SESSION_QUERY) == 0) {
    if (const qebResult_t result = scsSensorTLSGetSessionStatus(&sensor, &sensorInSession); result != QEB_RESULT_OK) {
      log.warn("scsSensorTLSGetSessionStatus failed with return value: %s\n", DbgQebResult(result));
    }
  }
  scsTLSSessionClose(sensor.pSensorDevice, sensorInSession != 0 ? 1 : 0);
}

qebResult_t switchDriver(pal::Log& trace, scsSensor_t* hSensor, qebResult_t (*request)(palSensor*)) {
  QEB_TRY(trace, scsSensorValidate(hSensor));
  return trace.leave(request(hSensor->pSensorDevice->hPalSensor));
}

}  // namespace

qebResult_t scsSensorAlloc(scsSensor_t** phSensor) {
  pal::Trace trace{kSystemGeneral};
  if (phSensor == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor storage\n");
  *phSensor = pal::make<scsSensor_t>().release();
  if (*phSensor == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorFree(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  if (hSensor != nullptr) {
    scs::dropPairingState(*hSensor);
    scs::dropUpdateContext(*hSensor);
  }
  pal::destroy(hSensor);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorOpen(scsSubsystem_t* hSubsystem, const char* deviceName, scsSensor_t** phSensor) {
  pal::Trace trace{kSystemGeneral};
  if (hSubsystem == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer to scs subsystem\n");
  if (phSensor == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer to sensor handle\n");

  pal::Handle<scsSensor_t*, scsSensorFree> sensor;
  QEB_TRY(trace, scsSensorAlloc(sensor.out()));
  QEB_TRY_OR(trace, warn, scsSensorDeviceAlloc(hSubsystem, &sensor->pSensorDevice, deviceName),
             "Unable to allocate pSensorDevice\n");
  sensor->pSubsystem = hSubsystem;
  *phSensor = sensor.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorClose(scsSensor_t* hSensor, uint32_t flags) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));

  scsSensorStorageClose(hSensor);
  scsSensorDevice_t* device = hSensor->pSensorDevice;
  // The version read last may be older than a pairing, so a live session counts as much as the state.
  // hSSLLock goes with the record: whoever else holds a reference may still take it.
  if (scs::isOwned(_scsSensorGetSecureState(device)) || scsTLSIsInSecureSession(device) == 1) {
    closeSession(*hSensor, flags);
  }
  if (const qebResult_t result = scsSensorDeviceFree(device); result != QEB_RESULT_OK) {
    trace.warn("scsSensorDeviceFree failed with return value: %s\n", DbgQebResult(result));
  }
  return trace.leave(scsSensorFree(hSensor));
}

qebResult_t scsSensorRemount(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return switchDriver(trace, hSensor, palSensorRemount);
}

qebResult_t scsSensorStartup(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return switchDriver(trace, hSensor, palSensorStartup);
}

qebResult_t scsSensorShutdown(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return switchDriver(trace, hSensor, palSensorShutdown);
}

qebResult_t scsSensorEventHandler(palDeviceEvent_t* pEvent, void* pContext) {
  pal::Trace trace{kSystemGeneral};
  const auto* sensor = static_cast<const scsSensor_t*>(pContext);
  if (pEvent == nullptr || sensor == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (sensor->eventCallback == nullptr) return trace.warn(QEB_RESULT_OK, "Event callback handler is NULL.\n");

  sensor->eventCallback(sensor->eventType, pEvent->status, 0, sensor->eventContext);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorPostFingerprintBuffer(scsSensor_t* hSensor, uint8_t* pBuffer, uint32_t size) {
  pal::Trace trace{kSystemGeneral};
  if (pBuffer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pBuffer is NULL\n");
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    device.pFpBuffer = pBuffer;
    device.fpBufferSize = size;
  });
}

qebResult_t scsReadFingerprintData(scsSensor_t* hSensor, uint32_t readParam, uint32_t* pBytesRead,
                                   uint32_t* pReadStatus) {
  pal::Trace trace{kSystemGeneral};
  if (pBytesRead == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  scs::DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  uint32_t bytesRead = 0;
  QEB_TRY_OR(trace, warn,
             palSensorReadFpData(device->hPalSensor, device->pFpBuffer, device->fpBufferSize, readParam, &bytesRead,
                                 pReadStatus),
             "palSensorReadFpData failed: error = 0x%X\n");
  *pBytesRead = bytesRead;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorCancelAllFingerprintBuffers(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [](scsSensorDevice_t& device) { return palSensorFlushFpData(device.hPalSensor); });
}
