#include "jox/joxContext.h"
#include "pal/crypto/palCrypto.h"
#include "pal/crypto/palSecureStorage.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsSubsystem.h"
#include "scs/security/scsSharedSecret.h"

using namespace jox;
using pal::Trace;

joxCoreCtx_t* gJoxCtx;
uint32_t gCurrentTime;

namespace {

void replaceWrapKeySeed(pal::SecretBuffer seed) {
  pal::deallocate(gwkSeed.pData);
  gwkSeed = seed.releaseBlob();
}

// The copy of the id always ends in a terminator, whether the caller's did or not.
qebResult_t openSensor(Trace& trace, joxDevice_t& device, pal::Bytes deviceId) {
  if (device.deviceId.allocate(deviceId.size() + 1) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  std::memcpy(device.deviceId.data(), deviceId.data(), deviceId.size());
  QEB_TRY_OR(trace, warn, scsSensorOpen(gJoxCtx->subsystem, device.deviceId.data(), &device.sensorHolder.sensor),
             "scsSensorOpen failed with return value %s\n");

  device.captureCtx = pal::make<joxCaptureCtx_t>();
  if (!device.captureCtx) return trace.outOfMemory();
  device.captureCtx->sensor = device.sensorHolder.sensor;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t joxInitialize(const joxInitParams_t* params) {
  pal::initDebugModule(kSystemApi, "qeb");
  Trace trace{kSystemApi};
  if (params == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Pointer to init params is null\n");

  if (gJoxCtx == nullptr) gJoxCtx = pal::make<joxCoreCtx_t>().release();
  if (gJoxCtx == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY_OR(trace, warn, joxProvisionImpl(0, 0, params->provisionFlags),
             "joxProvisionImpl failed with return value %s\n");
  if (gJoxCtx->subsystem == nullptr) {
    QEB_TRY_OR(trace, warn, scsInit(&gJoxCtx->subsystem, 0), "scsInit failed with return value %s\n");
  }

  if (params->seed != nullptr) {
    pal::SecretBuffer seed;
    if (seed.assign({params->seed, params->seedLength}) != QEB_RESULT_OK) return trace.outOfMemory();
    replaceWrapKeySeed(std::move(seed));
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxProvisionImpl(uint32_t /*reserved1*/, uint32_t /*reserved2*/, uint32_t provisionFlags) {
  constexpr uint32_t kKnownFlags = JOX_PROVISION_REMOVE_SECURE_STORAGE;
  Trace trace{kSystemApi};
  // A flag that is not known may ask for something that this build would silently not do.
  if ((provisionFlags & ~kKnownFlags) != 0)
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Unknown provisioning flags.\n");
  const pal::ScopeExit endCrypto{palCryptoUninitialize};
  QEB_TRY(trace, palCryptoInitialize());
  if ((provisionFlags & JOX_PROVISION_REMOVE_SECURE_STORAGE) != 0 && palSecureStorageRemove() != QEB_RESULT_OK) {
    return trace.leave(QEB_RESULT_SENSOR_NO_SECURE_SESSION);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxUninitialize() {
  Trace trace{kSystemApi};
  if (gJoxCtx == nullptr) {
    trace.warn("Invalid JOX Context\n");
  } else {
    if (gJoxCtx->subsystem != nullptr) {
      warnOnFailure(trace, scsUnInit(gJoxCtx->subsystem), "scsUnInit failed with return value %s\n");
    }
    pal::destroy(std::exchange(gJoxCtx, nullptr));
    replaceWrapKeySeed({});
  }
  palPrfDumpMemoryStatistics();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxDeviceGetModuleVersion(joxDevice_t* /*hDevice*/, uint32_t moduleType, qebVersion_s* pVersion) {
  Trace trace{kSystemApi};
  if (pVersion == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid parameter, pVrsion is NULL.\n");
  if (moduleType != JOX_MODULE_TYPE_CORE) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid JOX module type.\n");
  *pVersion = JOX_VERSION;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxDeviceOpen(joxDevice_t** phDevice, const qebBlobData_s* deviceId) {
  Trace trace{kSystemApi};
  if (phDevice == nullptr || !pal::hasBytes(deviceId))
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid argument.\n");
  if (gJoxCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid JOX Context\n");

  joxDevice_t* device = pal::make<joxDevice_t>().release();
  if (device == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  pal::ScopeExit undo{[device] { joxDeviceClose(device, JOX_CLOSE_SKIP_SESSION_QUERY); }};
  QEB_TRY(trace, openSensor(trace, *device, pal::bytesOf(*deviceId)));
  undo.dismiss();
  *phDevice = device;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxDeviceClose(joxDevice_t* hDevice, uint32_t closeFlags) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  const pal::Owned<joxDevice_t> device{hDevice};
  // First, because an open imager refers to the sensor.
  joxDeviceUninitialize(hDevice);
  if (sensorOf(hDevice) == nullptr) return trace.leave(QEB_RESULT_OK);

  const uint32_t flags = (closeFlags & JOX_CLOSE_SKIP_SESSION_QUERY) != 0 ? SCS_CLOSE_SKIP_SESSION_QUERY : closeFlags;
  return warnOnFailure(trace, scsSensorClose(sensorOf(hDevice), flags), "scsSensorClose failed with return value %s\n");
}

qebResult_t joxDeviceInitialize(joxDevice_t* hDevice, const joxDeviceInitParams_t* params) {
  Trace trace{kSystemApi};
  if (params == nullptr) return badParameter(trace);
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));

  joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  ctx.useInterruptEndpoint = params->useInterruptEndpoint;
  ctx.eivMode = params->eivMode;
  const bool matchesOnSensor = ctx.eivMode == JOX_EIV_MODE_SENSOR;
  const bool enrolling = static_cast<bool>(ctx.enrollCtx);
  return warnOnFailure(trace, scsSensorDeviceInititialize(ctx.sensor, &params->pairingData, matchesOnSensor, enrolling),
                       "scsSensorDeviceInititialize failed with return value %s\n");
}

qebResult_t joxDeviceUninitialize(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  const qebResult_t result = joxAuthDataInvalidate(hDevice);
  hDevice->captureCtx.reset();
  return trace.leave(result);
}
