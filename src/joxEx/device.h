// How the session reaches the sensor, and what becomes of a failure there.
#pragma once

#include <jox/joxEngineering.h>

#include "joxEx/context.h"

// Each calls a core function with the device handle in front of the arguments, under the device lock.
//
// CORE_CALL        in any state of the sensor
// RAW_SENSOR_CALL  once the sensor is usable; a suspended one is resumed
// SENSOR_CALL      the same, and a failure of the sensor starts the recovery
// PATIENT_CALL     the same, and it waits for that recovery: kRecovered means "start over"
#define CORE_CALL(ctx, function, ...) \
  joxEx::callCore(ctx, #function, [&] { return function((ctx).device __VA_OPT__(, ) __VA_ARGS__); })
#define RAW_SENSOR_CALL(ctx, ...) joxEx::withSensor(ctx, [&] { return CORE_CALL(ctx, __VA_ARGS__); })
#define SENSOR_CALL(ctx, ...) joxEx::_joxExHandleDeviceFailure(ctx, RAW_SENSOR_CALL(ctx, __VA_ARGS__))
#define PATIENT_CALL(ctx, ...) joxEx::recoverFrom(ctx, RAW_SENSOR_CALL(ctx, __VA_ARGS__))

namespace joxEx {

// What a PATIENT_CALL gives when the sensor failed and is back, with nothing of what was set up in it. From a core
// call the same number means QEB_RESULT_SENSOR_RESET, a sensor that has reset itself and is not yet recovered. Never
// leaves the library.
inline constexpr qebResult_t kRecovered = QEB_RESULT_SENSOR_RESET;

constexpr bool isUsable(joxExDeviceState_t state) {
  return state == JOXEX_DEVICE_READY || state == JOXEX_DEVICE_CAPTURING;
}
constexpr bool isRecovering(joxExDeviceState_t state) {
  return state == JOXEX_DEVICE_NOT_INITIALIZED || state == JOXEX_DEVICE_MALFUNCTION;
}

// ---- State

// Brings a suspended sensor back, and refuses one that is off or being recovered.
qebResult_t _joxExDeviceResume(Context& ctx);
// Brings a suspended sensor back for a call without the guard. A failure hands the sensor to the recovery before
// another call can get at it, and gives what the client is to hear.
qebResult_t resumeBesideGuardedCall(Context& ctx);
// Starts the recovery if `result` calls for it, and gives what the client is to hear.
qebResult_t _joxExHandleDeviceFailure(Context& ctx, qebResult_t result);
// Whether a stop ends a wait for the recovery. Only a capture's may, since the stop of an earlier one is not forgotten
// before the next.
enum class Stoppable : bool { kNo, kYes };

// The same, but after a failure of the sensor it waits: kRecovered, or QEB_RESULT_SENSOR_MALFUNCTION, which also ends
// a capture whose sensor has come back more often than a sound one would need. A stoppable wait ends at a stop, with
// QEB_RESULT_GEN_CANCELED, and leaves the sensor to the recovery.
qebResult_t recoverFrom(Context& ctx, qebResult_t result, Stoppable stoppable = Stoppable::kYes);
// Switches the sensor off; it stays off until a client or a recovery switches it on again.
void _joxExDeviceDisable(Context& ctx);
// Who looks again at a sensor named as another owner's: the recovery thread on its schedule, or a request that needs
// the sensor, which is answered from the latest look where that began less than a minute ago.
enum class Looker : bool { kSchedule, kRequest };
// Starts a sensor that was switched off as another owner's once more. QEB_RESULT_OK where a handshake opened and the
// sensor is ready, else QEB_RESULT_SENSOR_UNAVAILABLE with the sensor off and still named. Takes the device lock.
qebResult_t lookAgainAtNamedOwner(Context& ctx, Looker looker);
qebResult_t _joxExGetDeviceInfo(Context& ctx, qebDeviceInfo_s& info);
// BUSY, named in the log, while a series of factory scripts holds the sensor and this is not its script's thread; a
// series that has gone kTestSeriesIdleMs without a script is ended instead, and the call goes on.
qebResult_t refuseWhileHeldByTests(pal::Log& log, Context& ctx);

// ---- Recovery

qebResult_t _joxExInitializeResetRecovery(Context& ctx);
void _joxExUnInitializeResetRecovery(Context& ctx);
// Hands the sensor to the recovery thread.
void triggerRecovery(Context& ctx, joxExDeviceState_t state);
// QEB_RESULT_OK if the sensor is ready again in time, else QEB_RESULT_SENSOR_MALFUNCTION; QEB_RESULT_GEN_CANCELED
// when a stop ends a stoppable wait.
qebResult_t _joxExWaitForRecovery(Context& ctx, Stoppable stoppable = Stoppable::kNo);
// Resets the sensor and has it initialized again; the caller then waits for the recovery.
qebResult_t restartSensor(Context& ctx);

// ---- Initialization

enum class Remount : bool { kNo, kYes };

// Makes the sensor ready. `lock` holds the device lock, and is released before the client is told.
qebResult_t _joxExDeviceInit(Context& ctx, pal::Lock& lock, Remount remount);
// Drops the kept calibration, measures a new one and backs it up.
qebResult_t calibrateAfresh(Context& ctx);

// ---- Behind the macros

void reportCoreResult(const char* function, qebResult_t result);

template <typename Work>
qebResult_t callCore(Context& ctx, const char* function, Work work) {
  const pal::Lock lock{ctx.deviceLock};
  if (lock.result() != QEB_RESULT_OK) {
    return pal::Log{kSystem}.error(lock.result(), "Failed to acquire the critical section.\n");
  }
  const qebResult_t result = work();
  reportCoreResult(function, result);
  return result;
}

// Runs `work` under the device lock with a usable sensor. A caller outside the guard may see the state change while it
// waits for the lock, hence the second look.
template <typename Work>
qebResult_t withSensor(Context& ctx, Work work) {
  for (;;) {
    QEB_CHECK(_joxExDeviceResume(ctx));
    const pal::Lock lock{ctx.deviceLock};
    if (isUsable(ctx.deviceState)) return work();
  }
}

// Fetches an engineering record of fixed size.
template <typename Record>
qebResult_t readEngineeringItem(Context& ctx, joxEngDataType_t type, Record& record) {
  qebBlobData_s blob{sizeof record, reinterpret_cast<uint8_t*>(&record)};
  return SENSOR_CALL(ctx, joxEngBlobDataGet, type, &blob);
}

}  // namespace joxEx
