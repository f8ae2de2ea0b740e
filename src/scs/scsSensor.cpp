/*
 * Governs the life of a device record by counting references. The allocator opens the driver and
 * hands out the record with a count of one; each acquire adds one and each free drops one, both
 * under the subsystem's lock, and the drop to zero tears everything down outside that lock. The
 * same teardown undoes an allocation that fails half-way, so it has to cope with a partly filled
 * record. Shutdown closes just the driver and leaves the count and the record alone.
 */
#include "scs/scsSensor.h"

#include "pal/os/palSettings.h"
#include "pal/spi/palSensor.h"
#include "scs/calibration/calResults.h"
#include "scs/calibration/scsCalParams.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsSubsystem.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsTLS.h"

namespace {

// Finger detection until start-up knows the module variant.
constexpr pal::Setting kWovarThreshold{pal::kKeyCapture, "wovarThresh", 512};
constexpr uint32_t kDefaultWovarLevelHigh = 116;

void destroyDevice(scsSensorDevice_t* pDevice) {
  // The owner frees the record itself when the function returns, so the steps below can still read
  // its members.
  const pal::Owned<scsSensorDevice_t> device{pDevice};
  scsSensorDeviceShutdown(pDevice);
  scsFreeBaseLineInfo(&device->baselineInfo);
  pal::deallocate(device->configReply.pData);
  pal::deallocate(device->getPrint.pGpCmdData);
  scsPelloryFreePrintConfig(&device->pDefaultPrintConfig);
  // Whoever dropped the last reference need not have closed the session.
  scsTLSCtxFree(&device->pSSLClntCtx);
  // The allocator makes this lock last, so a record given up before that arrives here without one.
  if (device->hSSLLock != nullptr) palCriticalSectionFree(device->hSSLLock);
  scsFreeCalParams(device->calParams);
  pal::destroy(device->calParams);
  if (device->hCalResults != nullptr) calResultsContainerUnInit(device->hCalResults);
}

}  // namespace

// Takes neither lock nor reference: success does not keep the record alive. Code that needs that
// acquires the device.
qebResult_t scsSensorValidate(const scsSensor_t* hSensor) {
  if (hSensor != nullptr && hSensor->pSensorDevice != nullptr) return QEB_RESULT_OK;
  return pal::Log{scs::kSystemDevice}.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor handle\n");
}

qebResult_t scsSensorDeviceAlloc(scsSubsystem_t* pSubsystem, scsSensorDevice_t** ppDevice, const char* deviceName) {
  pal::Trace trace{scs::kSystemDevice};
  if (deviceName == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device name pointer.\n");
  if (ppDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");

  // From here every early return runs the full teardown. Plain deletion would leave the driver
  // open once start-up has succeeded.
  pal::Handle<scsSensorDevice_t*, destroyDevice> device{pal::make<scsSensorDevice_t>().release()};
  if (!device) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  // Must be set before start-up, which rejects a record without a subsystem. The count needs no
  // lock yet, since nobody else can see the record.
  device->pSubsystem = pSubsystem;
  device->refCount = 1;
  QEB_TRY(trace, scsSensorDeviceStartup(device.get(), deviceName));

  // The extra byte copies the terminator, so the buffer reads as a C string: a name of 3
  // characters takes 4 bytes.
  if (device->pDeviceName.assign({deviceName, std::strlen(deviceName) + 1}) != QEB_RESULT_OK) {
    return trace.outOfMemory();
  }
  device->wovarLevelLow = kWovarThreshold.read();
  device->wovarLevelHigh = kDefaultWovarLevelHigh;
  device->fdetectSensitivity = SCS_FULL_SENSITIVITY;
  QEB_TRY_OR(trace, warn, palCriticalSectionInitialize(&device->hSSLLock), "Unable to allocate sensor hSSLLock lock\n");

  *ppDevice = device.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDeviceStartup(scsSensorDevice_t* pDevice, const char* deviceName) {
  pal::Trace trace{scs::kSystemDevice};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");
  if (pDevice->pSubsystem == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid subsystem pointer.\n");
  if (deviceName == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device name pointer.\n");

  // The record gets the handle only after a successful open, so a teardown after a failed one
  // finds null and closes nothing.
  palSensor* hPalSensor = nullptr;
  QEB_TRY(trace, palSensorOpen(deviceName, &hPalSensor));
  pDevice->hPalSensor = hPalSensor;
  _scsSensorFpCryptContextFinalize(pDevice, 0);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDeviceShutdown(scsSensorDevice_t* pDevice) {
  pal::Trace trace{scs::kSystemDevice};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_INVALID, "sensor device is null on shutdown...\n");

  trace.status("sensor device shutdown...\n");
  // The member is cleared as it is handed over, so a second shutdown closes nothing. That happens
  // when a caller shuts the device down and the last reference goes later.
  if (pDevice->hPalSensor != nullptr) palSensorClose(std::exchange(pDevice->hPalSensor, nullptr));
  // Also frees the signer of a capture that was cut short. Its result is ignored, because closing
  // goes on regardless.
  _scsSensorFpCryptContextFinalize(pDevice, 0);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDeviceAcquire(scsSensor_t* hSensor, scsSensorDevice_t** ppDevice) {
  pal::Trace trace{scs::kSystemDevice};
  if (ppDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device handle return buffer\n");
  *ppDevice = nullptr;
  if (hSensor == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor handle\n");
  if (hSensor->pSubsystem == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Sensor is not ready\n");

  // One lock spans reading the pointer, testing the count and raising it, so the last reference
  // cannot be dropped in between.
  const pal::Lock lock{hSensor->pSubsystem->refCountLock};
  QEB_TRY_OR(trace, warn, lock.result(), "Failed to acquire the critical section.\n");
  scsSensorDevice_t* pDevice = hSensor->pSensorDevice;
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Sensor is not ready\n");
  // At zero the teardown has been decided and runs without the lock. Raising the count to 1 would
  // hand out a record that is about to be freed.
  if (pDevice->refCount == 0) {
    return trace.warn(QEB_RESULT_SENSOR_UNAVAILABLE,
                      "Ref count is 0, cannot acquire sensor device handle. Return error\n");
  }
  ++pDevice->refCount;
  *ppDevice = pDevice;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDeviceRelease(scsSensorDevice_t* pDevice) {
  return pDevice != nullptr ? scsSensorDeviceFree(pDevice) : QEB_RESULT_GEN_BAD_PARAM;
}

qebResult_t scsSensorDeviceFree(scsSensorDevice_t* pDevice) {
  pal::Trace trace{scs::kSystemDevice};
  if (pDevice == nullptr) return trace.leave(QEB_RESULT_GEN_INVALID);

  pal::Lock lock{pDevice->pSubsystem->refCountLock};
  // The count is untouched on this path, so the caller's reference still stands.
  if (lock.result() != QEB_RESULT_OK) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "Failed to acquire the critical section.\n");
  }
  // Allocation gives 1 and an acquire makes it 2; the first free returns at 1, the second reaches
  // 0 and goes on to clean up. As the test shares the lock with the decrement, a single caller
  // sees zero. The lock belongs to the subsystem, which therefore has to outlive its records.
  if (--pDevice->refCount != 0) return trace.leave(QEB_RESULT_OK);
  lock.unlock();  // it is the innermost lock, and the clean-up calls out

  trace.status("Performing device cleanup...\n");
  destroyDevice(pDevice);
  return trace.leave(QEB_RESULT_OK);
}
