// The life of a session, its guard, its events and its parameters.
#include "joxEx/context.h"

#include <jox/joxStorage.h>

#include "jox/joxOwner.h"
#include "joxEx/device.h"
#include "joxEx/diagnostics.h"
#include "joxEx/sensorTest.h"
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"
#include "pal/crypto/palCrypto.h"
#include "pal/os/palFile.h"
#include "pal/os/palFork.h"
#include "pal/os/palHandleNumber.h"
#include "pal/os/palSettings.h"
#include "pal/os/palString.h"
#include "pal/os/palTime.h"
#include "qebObjects/qebObjects.h"

namespace joxEx {
namespace {

constexpr char kDeviceNode[] = "/dev/hwnspi";
constexpr uint32_t kBesidePollMs = 1;

// The sensor has one owner in a process: two contexts would each close it and free it under the other.
constinit pal::StaticMutex gOwnerMutex;      // over the next two, held only through an OwnerLock
bool gSensorOwned = false;                   // from the start of an initialization to the end of its tear-down
joxEx::Context* gLiveContext = nullptr;      // the one that calls are admitted to
joxEx::Context* gLiveHandle = nullptr;       // what its caller holds for it: a number that names this opening
constinit pal::LockEntrants gOwnerEntrants;  // about gOwnerMutex
// The process that owns the sensor, 0 for none. A child of fork has a copy of the parent's context but none of its
// threads, and the sensor is still the parent's: the child is refused before any lock, which a thread of the parent
// may have held at the fork, and waits on nothing of the parent's.
constinit pal::OwningProcess gOwnerProcess;

bool ownedByAnotherProcess() { return gOwnerProcess.isAnother(); }

// The owner's lock, refused in a child of fork whose parent had a thread about it: in the middle of a claim or a give
// back, the sensor may look nobody's to the child although the lock will never be free there.
struct OwnerLock : pal::GuardedLock {
  OwnerLock() : GuardedLock{gOwnerMutex, gOwnerEntrants} {}
};

qebResult_t claimSensor(pal::Log& log) {
  if (ownedByAnotherProcess()) {
    return log.error(QEB_RESULT_GEN_BUSY, "The sensor belongs to the process that this one was forked from.\n");
  }
  const OwnerLock lock;
  if (!lock) {
    return log.error(QEB_RESULT_GEN_BUSY,
                     "The sensor was being claimed or given back in the process that this one was forked from.\n");
  }
  if (std::exchange(gSensorOwned, true)) {
    return log.error(QEB_RESULT_GEN_BUSY,
                     "The sensor has an owner in this process already: a context, or the "
                     "interface object, which must be given back first.\n");
  }
  gOwnerProcess.claim();
  return QEB_RESULT_OK;
}

// Only by the process that claimed it, whose threads are all its own.
void releaseSensor() {
  const OwnerLock lock;
  gSensorOwned = false;
  gOwnerProcess.release();
}

constexpr pal::Setting kSensorOrientation{pal::kKeySensor, "sensorOrientation", 0};
constexpr uint32_t kRecoveryStartAttempts = 3;

qebResult_t createSyncObjects(Context& ctx) {
  QEB_CHECK(palCriticalSectionInitialize(ctx.deviceLock.out()));
  QEB_CHECK(palCriticalSectionInitialize(ctx.cancelLock.out()));
  ctx.callbackEvent.reset(palEventAlloc(0, 0, nullptr));
  return ctx.callbackEvent ? QEB_RESULT_OK : QEB_RESULT_SYS_ERROR;
}

qebResult_t _joxExInitializeJoxCore(Context& ctx) {
  pal::Trace trace{kSystem};
  const qebResult_t result = jox::ownCore(joxInitParams_t{});
  ctx.coreStarted = result != QEB_RESULT_GEN_BUSY;  // also a failed start has to be undone, but not a refusal
  QEB_TRY_OR(trace, error, result, "joxInitialize failed with return value %d\n");
  return trace.leave(QEB_RESULT_OK);
}

void readMountOrientation(const pal::Log& log, Context& ctx) {
  if (const qebResult_t result = joxDeviceGetSensorMountOrientation(ctx.device, &ctx.mountOrientation)) {
    log.warn("joxDeviceGetSensorMountOrientation failed: %d\n", result);
  }
  if (ctx.mountOrientation == 0) ctx.mountOrientation = kSensorOrientation.read();
  log.status("SensorMountOrientation %d\n", ctx.mountOrientation);
}

// No other thread knows the context yet.
qebResult_t openDevice(pal::Log& log, Context& ctx) {
  joxExEnumerateDevice(EnumerateDeviceCB, &ctx);
  if (!ctx.devicePath) return log.leave(QEB_RESULT_SYS_OUT_OF_MEMORY);
  QEB_TRY_OR(log, error, _joxExInitializeJoxCore(ctx), "_joxExInitializeJoxCore failed\n");

  const qebBlobData_s deviceId{ctx.devicePath.size(), reinterpret_cast<uint8_t*>(ctx.devicePath.data())};
  QEB_TRY(log, callCore(ctx, "joxDeviceOpen", [&] { return jox::openOwnedDevice(&ctx.device, &deviceId); }));
  QEB_TRY_OR(log, warn, joxDeviceResume(ctx.device), "joxDeviceResume failed: %d\n");
  readMountOrientation(log, ctx);
  QEB_TRY_OR(log, error, joxStgModuleInit(ctx.device), "joxStgModuleInit failed: %d\n");
  return QEB_RESULT_OK;
}

void closeDevice(const pal::Log& log, Context& ctx) {
  _joxExInvalidateAuthSession(ctx);
  joxEx::endTestSeriesAtClose(ctx);
  if (const qebResult_t result = joxStgModuleUninit(ctx.device)) log.warn("joxStgModuleUninit failed: %d\n", result);
  joxDeviceSuspend(ctx.device, 0);
  if (CORE_CALL(ctx, joxDeviceClose, 0) != QEB_RESULT_OK) log.warn("joxDeviceClose failed\n");
}

// Undoes as much of the start-up as was done. The context, and with it callbackEvent, goes last: the driver's worker
// may run a callback until the device is closed.
qebResult_t tearDown(pal::Owned<Context> ctx) {
  const pal::Log log{kSystem};
  _joxExUnInitializeResetRecovery(*ctx);
  if (ctx->device != nullptr) closeDevice(log, *ctx);

  const qebResult_t result = ctx->coreStarted ? jox::releaseCore() : QEB_RESULT_OK;
  if (result != QEB_RESULT_OK) log.warn("joxUninitialize failed\n");
  palCryptoUninitialize();
  ctx.reset();
  palPrfDumpMemoryStatistics();
  return result;
}

qebResult_t startUp(pal::Log& log, Context& ctx) {
  // Without the phone's files no enrollment, key or pairing could be kept, and the sensor would be brought up for
  // ever: the start fails at once, with what the port said of the cause.
  if (!pal::isDataReachable()) {
    return log.error(QEB_RESULT_SYS_FILE_OPEN_FAILED, "/data cannot be reached (%s): nothing is started\n",
                     pal::systemError());
  }
  QEB_TRY_OR(log, error, palCryptoInitialize(), "PAL crypto initialization is failed\n");
  QEB_TRY(log, createSyncObjects(ctx));
  QEB_TRY(log, openDevice(log, ctx));
  QEB_TRY_OR(log, error, _joxExBqsAndImgSaveInitialize(ctx), "_joxExBqsAndImgSaveInitialize failed\n");
  scriptEngine::removeAbandonedDrafts();
  // Without the thread the sensor never becomes ready, but the database still works. An event that could not be made
  // the first time may well be made the next.
  for (uint32_t attempt = 0; attempt < kRecoveryStartAttempts; ++attempt) {
    if (_joxExInitializeResetRecovery(ctx) == QEB_RESULT_OK) break;
  }
  return QEB_RESULT_OK;
}

}  // namespace

// What the client's callback throws must not unwind through the library, nor end the process on its thread.
qebResult_t Listener::raise(joxExEventId_t id, qebResult_t status, const void* data, uint32_t size) const {
  if (callback == nullptr) return QEB_RESULT_OK;
  qebObjects::Event event;
  const qebResult_t made = qebObjects::createEvent(event.out(), id, status, size, data);
  try {
    const pal::ForeignCode app;
    callback(event.get(), callbackCtx);
  } catch (...) {
    pal::Log{kSystem}.warn("The callback threw an exception at event %d, which the library passes over.\n", id);
  }
  return made;
}

Call::Call(Context*& ctx, Kind kind, const char* function) : Trace{kSystemApi, function} {
  if (ctx == nullptr) {
    admission_ = error(QEB_RESULT_GEN_NULL_POINTER, "Invalid hJoxEx.\n");
    return;
  }
  if (ownedByAnotherProcess()) {
    admission_ = error(QEB_RESULT_GEN_NULL_POINTER, "hJoxEx %p belongs to the process that this one was forked from.\n",
                       static_cast<void*>(ctx));
    return;
  }
  const OwnerLock lock;
  if (!lock) {
    admission_ = error(QEB_RESULT_GEN_NULL_POINTER, "hJoxEx %p belongs to the process that this one was forked from.\n",
                       static_cast<void*>(ctx));
  } else if (ctx != gLiveHandle || gLiveHandle == nullptr) {
    admission_ = error(QEB_RESULT_GEN_NULL_POINTER, "hJoxEx %p is no context of this library, or was given back.\n",
                       static_cast<void*>(ctx));
  } else if (kind != kBeside && !gLiveContext->callBusy.exchange(true)) {
    guarded_ = ctx = gLiveContext;
    status("JoxEx call has been started\n");
  } else if (kind != kGuarded) {
    ++gLiveContext->besideCalls;
    beside_ = ctx = gLiveContext;
  } else {
    admission_ = error(QEB_RESULT_GEN_BUSY, "JoxEx call is in progress, current request cannot be initiated.\n");
  }
}

Context* liveContext(joxExContext_t* handle) {
  if (handle == nullptr || ownedByAnotherProcess()) return nullptr;
  const OwnerLock lock;
  return lock && handle == gLiveHandle ? gLiveContext : nullptr;
}

Call::~Call() {
  if (beside_ != nullptr) --beside_->besideCalls;
  if (guarded_ == nullptr) return;
  status("JoxEx call has been ended\n");
  guarded_->callBusy = false;
}

void Call::withdrawContext() {
  {
    const OwnerLock lock;
    gLiveContext = gLiveHandle = nullptr;
  }
  while (guarded_->besideCalls != 0) palSleep(kBesidePollMs);
  guarded_ = nullptr;
}

qebResult_t _joxExInvalidateAuthSession(Context& ctx) {
  forgetUser(ctx);
  return SENSOR_CALL(ctx, joxAuthDataInvalidate);
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExInitialize(joxExContext_t** phJoxEx, joxExCallback_t callback, void* callbackCtx) {
  pal::initDebugModule(kSystem, "qeb");
  pal::Trace trace{kSystemApi};
  if (phJoxEx == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "phJoxEx is NULL\n");
  if (callback == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "PNP notification callback is NULL\n");

  QEB_CHECK(claimSensor(trace));
  pal::ScopeExit release{releaseSensor};
  auto ctx = pal::make<Context>();
  if (!ctx) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  ctx->listener = {callback, callbackCtx};
  if (const qebResult_t result = startUp(trace, *ctx)) {
    tearDown(std::move(ctx));
    return result;
  }

  // The first initialization is a recovery like any other. It comes last, since it shares the context from its start.
  release.dismiss();
  Context& started = *ctx;
  Context* const handle = pal::newHandle<Context>();
  *phJoxEx = handle;
  {
    const OwnerLock lock;
    gLiveContext = ctx.release();
    gLiveHandle = handle;
  }
  triggerRecovery(started, JOXEX_DEVICE_NOT_INITIALIZED);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxExUninitialize(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  // From inside a device event, the recovery thread would wait for its own end.
  if (palIsCurrentThread(0, hJoxEx->recoveryThread) != 0) return call.leave(QEB_RESULT_GEN_BUSY);

  call.withdrawContext();
  const qebResult_t result = tearDown(pal::Owned<Context>{hJoxEx});
  releaseSensor();
  return call.leave(result);
}

qebResult_t joxExEnumerateDevice(joxExEnumerateCallback_t callback, void* callbackCtx) {
  pal::Trace trace{kSystemApi};
  joxExDeviceEntry_t entry{kDeviceNode, sizeof kDeviceNode};
  trace.status("++++ Attach %s\n", entry.path);
  if (callback != nullptr) callback(callbackCtx, &entry);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t EnumerateDeviceCB(void* callbackCtx, joxExDeviceEntry_t* entry) {
  pal::Trace trace{kSystem};
  if (callbackCtx == nullptr) return trace.warn(QEB_RESULT_OK, "Null poiner received!\n");
  if (entry == nullptr) return trace.leave(QEB_RESULT_OK);

  pal::Buffer<char>& devicePath = static_cast<Context*>(callbackCtx)->devicePath;
  if (devicePath.allocate(entry->length) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_OK);
  palStrcpy(devicePath.data(), devicePath.size(), entry->path);
  return trace.leave(QEB_RESULT_OK);
}

void joxEventHandler(uint32_t eventType, uint32_t eventData, uint32_t, void* context) {
  Context& ctx = *static_cast<Context*>(context);
  ctx.lastEventData = eventData;
  if (eventType == JOX_EVENT_TYPE_FINGER) palEventSet(ctx.callbackEvent.get());
}

// Whatever the extended API hands out is held as bytes; a captured image goes back with its metrics block.
qebResult_t joxExBufferFree(void* buffer) {
  if (buffer == nullptr) return QEB_RESULT_OK;
  const auto kind = pal::reclaim(buffer, {pal::BlockKind::kBytes});
  if (!kind) return QEB_RESULT_GEN_BAD_PARAM;
  if (*kind == pal::BlockKind::kImage) {
    qebObjects::destroyImage(static_cast<qebImage_t*>(buffer));
  } else {
    pal::deallocate(buffer);
  }
  return QEB_RESULT_OK;
}

qebResult_t joxExInvalidateLastIdentity(joxExContext_t* hJoxEx) {
  Call call{hJoxEx, Call::kGuardedIfFree};
  QEB_CHECK(call.admission());
  if (call.guarded()) return call.leave(_joxExInvalidateAuthSession(*hJoxEx));
  // The core's match belongs to the running call, which ends it itself.
  forgetUser(*hJoxEx);
  return call.leave(QEB_RESULT_OK);
}

qebResult_t joxExSetParam(joxExContext_t* hJoxEx, uint32_t id, const qebBlobData_s* value) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (value == nullptr || (value->length != 0 && value->pData == nullptr)) {
    return call.error(QEB_RESULT_GEN_NULL_POINTER, "Input param is null.\n");
  }
  if (id != JOXEX_PARAM_TPL_UPD_YIELD_TIME) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid param Id\n");

  pal::ByteReader in{pal::bytesOf(*value)};
  const uint32_t milliseconds = in.u32();
  if (!in.ok() || in.remaining() != 0) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid param value provided.\n");
  if (milliseconds > JOXEX_MAX_TPL_UPD_YIELD_MS) {
    return call.error(QEB_RESULT_GEN_BAD_PARAM, "A yield of %u ms is longer than %u ms.\n", milliseconds,
                      JOXEX_MAX_TPL_UPD_YIELD_MS);
  }
  hJoxEx->templateUpdateYieldMs = milliseconds;
  return call.leave(QEB_RESULT_OK);
}

qebResult_t joxExGetParam(joxExContext_t* hJoxEx, uint32_t id, qebBlobData_s* value) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (value == nullptr) return call.error(QEB_RESULT_GEN_NULL_POINTER, "Input param is null.\n");
  if (id != JOXEX_PARAM_TPL_UPD_YIELD_TIME) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid param Id\n");

  uint32_t& word = hJoxEx->templateUpdateYieldMs;
  if (std::exchange(value->length, uint32_t{sizeof word}) < sizeof word) {
    return call.error(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Insufficient buffer provided for param value\n");
  }
  value->pData = reinterpret_cast<uint8_t*>(&word);
  return call.leave(QEB_RESULT_OK);
}
