// The state of the sensor: suspended, switched off, failed, and the calls that move between these.
#include "joxEx/device.h"
#include "pal/os/palTime.h"

namespace joxEx {
namespace {

// As many as a recovery makes hard resets before it cuts the power.
constexpr uint32_t kMaxRecoveriesInCapture = 5;
// A look costs the sensor a power cycle and a start-up, and the log tens of kilobytes, so a client that asks every
// second would have it looked at every second. Requests are answered from the latest look instead, unless it began
// this long ago; the recovery thread's own looks, which reach the same period, keep their schedule.
constexpr uint32_t kRequestLookBoundMs = 60000;

bool needsRecovery(qebResult_t result) {
  // A refused pairing too: the recovery confirms it, names it and switches the sensor off.
  return result == QEB_RESULT_SENSOR_RESET || result == QEB_RESULT_SENSOR_MALFUNCTION ||
         result == QEB_RESULT_SENSOR_BAD_CMD || result == QEB_RESULT_SENSOR_PAIRING_REFUSED;
}

// `lock` holds the device lock, and is released before the client hears of a sensor that is back.
qebResult_t leaveSuspend(pal::Log& log, Context& ctx, pal::Lock& lock) {
  if (ctx.deviceState != JOXEX_DEVICE_SUSPENDED) return QEB_RESULT_OK;  // another thread was quicker
  joxDeviceResume(ctx.device);
  QEB_TRY_OR(log, warn, _joxExDeviceInit(ctx, lock, Remount::kNo), "_joxExDeviceInit failed with %d result\n");
  return QEB_RESULT_OK;
}

// The wait for the lock may have been one for a resume that failed. The recovery would switch the sensor on again.
bool disableUnlessRecovering(Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  if (isRecovering(ctx.deviceState)) return false;
  _joxExDeviceDisable(ctx);
  return true;
}

}  // namespace

void reportCoreResult(const char* function, qebResult_t result) {
  // The end of a walk and the answer to a size query are no failures.
  if (result == QEB_RESULT_OK || result == QEB_RESULT_GEN_NO_MORE_ENTRIES ||
      result == QEB_RESULT_GEN_BUFFER_TOO_SMALL) {
    return;
  }
  pal::Log{kSystem}.error("%s failed with %d result\n", function, result);
}

qebResult_t _joxExDeviceResume(Context& ctx) {
  pal::Log log{kSystem};
  QEB_CHECK(refuseWhileHeldByTests(log, ctx));
  switch (ctx.deviceState.load()) {
    case JOXEX_DEVICE_POWERED_OFF:
      // A naming may have been noise: the request that needs the sensor looks again before it is refused.
      if (ctx.ownerNamed && lookAgainAtNamedOwner(ctx, Looker::kRequest) == QEB_RESULT_OK) return QEB_RESULT_OK;
      return log.warn(QEB_RESULT_SENSOR_UNAVAILABLE, "Device is powered off. Failed to resume device\n");
    case JOXEX_DEVICE_NOT_INITIALIZED:
    case JOXEX_DEVICE_MALFUNCTION:
      return log.warn(QEB_RESULT_SENSOR_NOT_READY_FOR_USE,
                      "Device is malfunctioned or not initialized. Failed to resume device\n");
    case JOXEX_DEVICE_SUSPENDED: {
      pal::Lock lock{ctx.deviceLock};
      return leaveSuspend(log, ctx, lock);
    }
    default: return QEB_RESULT_OK;
  }
}

qebResult_t resumeBesideGuardedCall(Context& ctx) {
  pal::Log log{kSystem};
  QEB_CHECK(refuseWhileHeldByTests(log, ctx));
  pal::Lock lock{ctx.deviceLock};
  return _joxExHandleDeviceFailure(ctx, leaveSuspend(log, ctx, lock));
}

qebResult_t _joxExHandleDeviceFailure(Context& ctx, qebResult_t result) {
  // A client that has heard of a failure also hears of the sensor's return. This has to precede the trigger.
  if (needsRecovery(result) || result == QEB_RESULT_SENSOR_NOT_READY_FOR_USE) ctx.deviceReadyReported = false;
  if (!needsRecovery(result)) return result;

  const bool wasReset = result == QEB_RESULT_SENSOR_RESET;
  triggerRecovery(ctx, wasReset ? JOXEX_DEVICE_NOT_INITIALIZED : JOXEX_DEVICE_MALFUNCTION);
  return wasReset ? QEB_RESULT_SENSOR_NOT_READY_FOR_USE : QEB_RESULT_SENSOR_MALFUNCTION;
}

qebResult_t recoverFrom(Context& ctx, qebResult_t result, Stoppable stoppable) {
  const qebResult_t reported = _joxExHandleDeviceFailure(ctx, result);
  if (!needsRecovery(result)) return reported;
  QEB_CHECK(_joxExWaitForRecovery(ctx, stoppable));
  // A sensor that starts well and fails at once, every time, would keep a capture starting over until a stop.
  if (++ctx.recoveriesInCapture > kMaxRecoveriesInCapture) {
    ctx.deviceReadyReported = false;
    return pal::Log{kSystem}.error(QEB_RESULT_SENSOR_MALFUNCTION, "The sensor fails after every recovery\n");
  }
  return kRecovered;
}

void _joxExDeviceDisable(Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  joxDeviceDisable(ctx.device);
  ctx.deviceState = JOXEX_DEVICE_POWERED_OFF;
  ctx.ownerNamed = false;
}

qebResult_t lookAgainAtNamedOwner(Context& ctx, Looker looker) {
  pal::Log log{kSystem};
  pal::Lock lock{ctx.deviceLock};
  // Another look was quicker, or a client has switched the sensor on or off meanwhile.
  if (ctx.deviceState != JOXEX_DEVICE_POWERED_OFF || !ctx.ownerNamed) {
    return isUsable(ctx.deviceState) ? QEB_RESULT_OK : QEB_RESULT_SENSOR_UNAVAILABLE;
  }
  const uint32_t now = palGetTickCount();
  if (looker == Looker::kRequest && ctx.lastLookTick && now - *ctx.lastLookTick < kRequestLookBoundMs) {
    return QEB_RESULT_SENSOR_UNAVAILABLE;  // as the latest look found it
  }
  ctx.lastLookTick = now;
  log.status("The sensor named as another owner's is started again, to see whether its handshake opens now\n");
  if (joxDeviceEnable(ctx.device) == QEB_RESULT_OK && _joxExDeviceInit(ctx, lock, Remount::kYes) == QEB_RESULT_OK) {
    log.warn("The sensor has opened its session under the kept pairing: it is served again\n");
    palEventSet(ctx.hRecoveryComplete.get());
    return QEB_RESULT_OK;
  }
  joxDeviceDisable(ctx.device);
  return QEB_RESULT_SENSOR_UNAVAILABLE;
}

qebResult_t _joxExGetDeviceInfo(Context& ctx, qebDeviceInfo_s& info) {
  return SENSOR_CALL(ctx, joxDeviceInfoGet, &info);
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExDeviceSuspend(joxExContext_t* hJoxEx, uint32_t suspendArg) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  // A suspended sensor is set up anew when it resumes, and so would lose what the scripts of a series left in it.
  QEB_CHECK(refuseWhileHeldByTests(call, *hJoxEx));
  const joxExDeviceState_t state = hJoxEx->deviceState;
  if (state == JOXEX_DEVICE_SUSPENDED) {
    return call.warn(QEB_RESULT_OK, "Device is already suspended. Skip device repeated suspend\n");
  }
  if (state == JOXEX_DEVICE_POWERED_OFF) {
    return call.warn(QEB_RESULT_OK, "Device is powered off. Skipping device suspend\n");
  }
  if (isRecovering(state)) {
    return call.warn(QEB_RESULT_SENSOR_NOT_READY_FOR_USE,
                     "Device is in malfunction processing. Skipping device suspend\n");
  }

  const pal::Lock lock{hJoxEx->deviceLock};
  joxDeviceSuspend(hJoxEx->device, suspendArg);
  hJoxEx->deviceState = JOXEX_DEVICE_SUSPENDED;
  return call.leave(QEB_RESULT_OK);
}

qebResult_t joxExDeviceDisable(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  QEB_CHECK(refuseWhileHeldByTests(call, *hJoxEx));
  const joxExDeviceState_t state = hJoxEx->deviceState;
  // One switched off as another owner's is looked at again, unless the client keeps it off.
  if (state == JOXEX_DEVICE_POWERED_OFF && !hJoxEx->ownerNamed) {
    return call.warn(QEB_RESULT_OK, "Device is already disable. Skip device disabling\n");
  }
  if (isRecovering(state) || !disableUnlessRecovering(*hJoxEx)) {
    return call.warn(QEB_RESULT_SENSOR_NOT_READY_FOR_USE,
                     "Device is in malfunction processing. Skipping device disabling\n");
  }
  return call.leave(QEB_RESULT_OK);
}

qebResult_t joxExDeviceEnable(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  QEB_CHECK(refuseWhileHeldByTests(call, *hJoxEx));
  Context& ctx = *hJoxEx;
  const joxExDeviceState_t state = ctx.deviceState;
  if (isRecovering(state)) {
    return call.warn(QEB_RESULT_SENSOR_NOT_READY_FOR_USE,
                     "Device is in malfunction processing. Skipping device enabling\n");
  }
  if (state != JOXEX_DEVICE_POWERED_OFF) {
    return call.warn(QEB_RESULT_OK, "Device is already enabled. Skip device enabling\n");
  }

  pal::Lock lock{ctx.deviceLock};
  QEB_TRY(call, joxDeviceEnable(ctx.device));
  return call.leave(_joxExHandleDeviceFailure(ctx, _joxExDeviceInit(ctx, lock, Remount::kYes)));
}

qebResult_t joxExDeviceGetState(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return call.leave(SENSOR_CALL(*hJoxEx, joxDeviceGetState));
}

qebResult_t joxExGetDeviceInfo(joxExContext_t* hJoxEx, qebDeviceInfo_s* info) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (info == nullptr) return call.leave(QEB_RESULT_GEN_BAD_PARAM);
  return call.leave(_joxExGetDeviceInfo(*hJoxEx, *info));
}
