#include <atomic>

#include "jox/joxContext.h"
#include "jox/joxOwner.h"
#include "pal/crypto/palCrypto.h"
#include "pal/crypto/palSecureStorage.h"
#include "pal/os/palFork.h"
#include "pal/os/palHandleNumber.h"
#include "pal/os/palStaticMutex.h"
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

// Over the module's start and stop, its owner and its count of devices. A device reaches its sensor through the
// module's sensor services, so the module is not stopped while one is open.
constinit pal::StaticMutex gLifecycleMutex;
constinit pal::LockEntrants gLifecycleEntrants;
// By the extended API, from the start of a context to its end. Read also before the lock: a child of fork, whose
// parent's owner holds the core, is answered without waiting on a lock that a thread of the parent may have held.
std::atomic<bool> gOwned{false};
// The process that started the module, 0 while it is stopped. A child of fork has a copy of the parent's devices,
// but the sensor is still the parent's, and so is the module.
constinit pal::OwningProcess gCoreProcess;
bool gStartedByTool = false;  // by a joxInitialize that succeeded, until joxUninitialize stops the module
uint32_t gOpenDevices = 0;    // made by joxDeviceOpen and not yet closed
constexpr bool kByOwner = true;

// The devices that callers of joxDeviceOpen hold by number, from the open to the close. A child of fork whose parent
// had a thread about the list is refused before it would wait on its lock.
constinit pal::StaticMutex gHeldMutex;
constinit pal::LockEntrants gHeldEntrants;
joxDevice_t* gHeld = nullptr;

struct HeldLock : pal::GuardedLock {
  HeldLock() : GuardedLock{gHeldMutex, gHeldEntrants} {}
};

// False, with nothing listed, where the list's lock cannot be taken.
bool hold(joxDevice_t& device) {
  const HeldLock lock;
  if (!lock) return false;
  device.handle = pal::newHandle<joxDevice_t>();
  device.nextHeld = std::exchange(gHeld, &device);
  return true;
}

// Takes the device off the list. Of two closes by one number, only the first finds it there.
bool letGo(const joxDevice_t* handle, joxDevice_t& device) {
  const HeldLock lock;
  if (!lock) return false;
  joxDevice_t** link = &gHeld;
  while (*link != nullptr && *link != &device) link = &(*link)->nextHeld;
  if (*link == nullptr) return !pal::isHandleNumber(handle);
  *link = device.nextHeld;
  return true;
}

// The lifecycle lock, taken only where no thread of the process that this one was forked from may have held it.
struct LifecycleLock : pal::GuardedLock {
  LifecycleLock() : GuardedLock{gLifecycleMutex, gLifecycleEntrants} {}
};

qebResult_t refuseInChild(Trace& trace) {
  return trace.error(QEB_RESULT_GEN_BUSY, "The core belongs to the process that this one was forked from.\n");
}

qebResult_t refuseBesideOwner(Trace& trace) {
  if (jox::coreOfAnotherProcess()) return refuseInChild(trace);
  if (!gOwned) return QEB_RESULT_OK;
  return trace.error(QEB_RESULT_GEN_BUSY,
                     "The core belongs to a context or to the interface object, which must be given back first.\n");
}

qebResult_t startModule(Trace& trace, const joxInitParams_t& params) {
  if (gJoxCtx == nullptr) gJoxCtx = pal::make<joxCoreCtx_t>().release();
  if (gJoxCtx == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  gCoreProcess.claim();
  QEB_TRY_OR(trace, warn, joxProvisionImpl(0, 0, params.provisionFlags),
             "joxProvisionImpl failed with return value %s\n");
  if (gJoxCtx->subsystem == nullptr) {
    QEB_TRY_OR(trace, warn, scsInit(&gJoxCtx->subsystem, 0), "scsInit failed with return value %s\n");
  }

  if (params.seed != nullptr) {
    pal::SecretBuffer seed;
    if (seed.assign({params.seed, params.seedLength}) != QEB_RESULT_OK) return trace.outOfMemory();
    replaceWrapKeySeed(std::move(seed));
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t stopModule(Trace& trace) {
  if (gOpenDevices != 0) {
    return trace.error(QEB_RESULT_GEN_BUSY, "%u devices are open, which must be closed first.\n", gOpenDevices);
  }
  if (gJoxCtx == nullptr) {
    trace.warn("Invalid JOX Context\n");
  } else {
    if (gJoxCtx->subsystem != nullptr) {
      warnOnFailure(trace, scsUnInit(gJoxCtx->subsystem), "scsUnInit failed with return value %s\n");
    }
    pal::destroy(std::exchange(gJoxCtx, nullptr));
    replaceWrapKeySeed({});
  }
  gCoreProcess.release();
  gStartedByTool = false;
  palPrfDumpMemoryStatistics();
  return trace.leave(QEB_RESULT_OK);
}

// The device counts as open from its making, so that the close that undoes a failed open also ends its count.
qebResult_t openDevice(Trace& trace, joxDevice_t** phDevice, const qebBlobData_s* deviceId, bool byOwner) {
  if (phDevice == nullptr || !pal::hasBytes(deviceId))
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid argument.\n");
  joxDevice_t* device = nullptr;
  if (!byOwner) QEB_TRY(trace, refuseBesideOwner(trace));
  {
    const LifecycleLock lock;
    if (!lock) return refuseInChild(trace);
    if (!byOwner) QEB_TRY(trace, refuseBesideOwner(trace));
    if (gJoxCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid JOX Context\n");
    device = pal::make<joxDevice_t>().release();
    if (device == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
    if (!byOwner && !hold(*device)) {
      pal::destroy(device);
      return refuseInChild(trace);
    }
    pal::setKind(device, pal::BlockKind::kDevice);
    pal::handOut(device);
    ++gOpenDevices;
  }
  pal::ScopeExit undo{[device] { joxDeviceClose(device, JOX_CLOSE_SKIP_SESSION_QUERY); }};
  QEB_TRY(trace, openSensor(trace, *device, pal::bytesOf(*deviceId)));
  undo.dismiss();
  *phDevice = byOwner ? device : const_cast<joxDevice_t*>(device->handle);
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace

joxDevice_t* jox::deviceNamed(const joxDevice_t* hDevice) {
  if (!pal::isHandleNumber(hDevice)) {
    return pal::isLive(hDevice, pal::BlockKind::kDevice) ? const_cast<joxDevice_t*>(hDevice) : nullptr;
  }
  const HeldLock lock;
  if (!lock) return nullptr;
  joxDevice_t* device = gHeld;
  while (device != nullptr && device->handle != hDevice) device = device->nextHeld;
  return device;
}

namespace {

void countClosed() {
  const LifecycleLock lock;
  if (lock && gOpenDevices != 0) --gOpenDevices;
}

}  // namespace

qebResult_t joxInitialize(const joxInitParams_t* params) {
  pal::initDebugModule(kSystemApi, "qeb");
  Trace trace{kSystemApi};
  if (params == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Pointer to init params is null\n");
  QEB_TRY(trace, refuseBesideOwner(trace));
  const LifecycleLock lock;
  if (!lock) return refuseInChild(trace);
  QEB_TRY(trace, refuseBesideOwner(trace));
  QEB_TRY(trace, startModule(trace, *params));
  gStartedByTool = true;
  return QEB_RESULT_OK;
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
  QEB_TRY(trace, refuseBesideOwner(trace));
  const LifecycleLock lock;
  if (!lock) return refuseInChild(trace);
  QEB_TRY(trace, refuseBesideOwner(trace));
  return stopModule(trace);
}

qebResult_t jox::ownCore(const joxInitParams_t& params) {
  pal::initDebugModule(kSystemApi, "qeb");
  Trace trace{kSystemApi};
  if (coreOfAnotherProcess()) return refuseInChild(trace);
  const LifecycleLock lock;
  if (!lock) return refuseInChild(trace);
  if (gOpenDevices != 0) {
    return trace.error(QEB_RESULT_GEN_BUSY,
                       "The core has a device open for another client, which must close it first.\n");
  }
  // Stopped with the context, the module would be gone under the tool.
  if (gStartedByTool) {
    return trace.error(QEB_RESULT_GEN_BUSY, "The core was started by joxInitialize, and must be stopped first.\n");
  }
  gOwned = true;
  return startModule(trace, params);
}

qebResult_t jox::openOwnedDevice(joxDevice_t** phDevice, const qebBlobData_s* deviceId) {
  Trace trace{kSystemApi};
  return openDevice(trace, phDevice, deviceId, kByOwner);
}

bool jox::coreOfAnotherProcess() { return gCoreProcess.isAnother(); }

qebResult_t jox::releaseCore() {
  Trace trace{kSystemApi};
  const LifecycleLock lock;
  if (!lock) return refuseInChild(trace);
  const qebResult_t result = stopModule(trace);
  if (result == QEB_RESULT_OK) gOwned = false;
  return result;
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
  return openDevice(trace, phDevice, deviceId, !kByOwner);
}

// Only the first close of a handle that is open now counts; any other pointer changes nothing.
qebResult_t joxDeviceClose(joxDevice_t* hDevice, uint32_t closeFlags) {
  Trace trace{kSystemApi};
  const joxDevice_t* const handle = hDevice;
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (!letGo(handle, *hDevice) || !pal::reclaim(hDevice, {pal::BlockKind::kDevice})) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "The device is being closed already.\n");
  }
  const pal::Owned<joxDevice_t> device{hDevice};
  const pal::ScopeExit closed{countClosed};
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
