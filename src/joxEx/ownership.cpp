// Pairing, unpairing and the firmware update: procedures that the core advances step by step, and after which the
// sensor has to start again.
#include "joxEx/database.h"

namespace joxEx {
namespace {

// A procedure goes into the boot loader and out again. A sensor that keeps asking for restarts is getting nowhere.
constexpr uint32_t kMaxRestarts = 8;
// Each restart between steps is tried this often before the procedure fails.
constexpr uint32_t kRestartTries = 2;

struct Procedure {
  const char* stepFailed;
  const char* sensorLost;
  // A failed pairing is followed by another, or by the plain link, which both need the sensor as the recovery that
  // the failure started leaves it.
  bool awaitsRecovery = false;
};
constexpr Procedure kPairing{"joxSecurityDoPair failed\n", "Host-Sensor pairing is failed due to sensor remove.\n",
                             true};
// So is a failed give-up, whose answer may have been lost with the ownership given up all the same.
constexpr Procedure kUnpairing{"joxSecurityUnPair failed.\n", "Reset recovery is failed due to sensor remove.\n", true};
// And a failed update, after which the start asks the sensor what it runs, and pairs it.
constexpr Procedure kUpdate{"joxDeviceUpdateProcess failed\n", "Device update is failed due to sensor remove.\n", true};

// Has the recovery thread bring the sensor up in whatever state the procedure left it, also after a failure, and waits
// for it.
qebResult_t restartAfter(pal::Log& log, Context& ctx, const Procedure& procedure, qebResult_t result) {
  if (result == QEB_RESULT_SENSOR_UNAVAILABLE) return log.leave(result);  // it is to stay switched off
  // A malfunction has the thread at work already.
  if (result == QEB_RESULT_SENSOR_MALFUNCTION && !procedure.awaitsRecovery) return log.leave(result);
  if (result != QEB_RESULT_SENSOR_MALFUNCTION) {
    if (const qebResult_t failure = restartSensor(ctx)) return log.leave(firstFailure(result, failure));
  }
  if (const qebResult_t failure = _joxExWaitForRecovery(ctx)) return log.error(failure, procedure.sensorLost);
  return log.leave(result);
}

// What a lost or spoiled transfer gives, or a sensor that still reports the reset.
bool spoiledByTheLink(qebResult_t result) {
  return result == QEB_RESULT_SENSOR_MALFUNCTION || result == QEB_RESULT_SENSOR_RESET;
}

qebResult_t resetAndRemount(pal::Log& log, Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  QEB_TRY_OR(log, error, joxDeviceHardReset(ctx.device), "joxDeviceHardReset failed.\n");
  QEB_TRY_OR(log, error, joxDeviceRemount(ctx.device), "joxDeviceRemount failed\n");
  return QEB_RESULT_OK;
}

// The sensor has entered or left its boot loader. A reset whose command the link lost, or a remount whose reply it
// lost, is made again, and the procedure goes on where it was. One that fails twice hands the sensor to the recovery,
// which brings it up before anything else is asked of it.
qebResult_t restartBetweenSteps(pal::Log& log, Context& ctx) {
  qebResult_t result = resetAndRemount(log, ctx);
  for (uint32_t retry = 1; retry < kRestartTries && spoiledByTheLink(result); ++retry) {
    log.warn("The sensor is restarted once more (%d).\n", result);
    result = resetAndRemount(log, ctx);
  }
  return _joxExHandleDeviceFailure(ctx, result);
}

// Calls step(state, previousData, newData), and hands what it wrote to the next. A step may ask once for room.
template <typename Step>
qebResult_t takeStep(Step& step, uint8_t& state, pal::Buffer<>& carried) {
  const qebBlobData_s previousData = carried.blob();
  pal::Buffer<> newData;
  QEB_CHECK(readSized(
      newData, [&](qebBlobData_s* blob) { return step(&state, &previousData, blob); },
      QEB_RESULT_GEN_BUFFER_TOO_SMALL));
  carried = std::move(newData);
  return QEB_RESULT_OK;
}

// Takes steps until the core is done, passes what the last one wrote to `conclude`, and restarts the sensor; the first
// step gets `carried` as it comes. A failure restarts the sensor too.
template <typename Step, typename Conclude>
qebResult_t run(pal::Log& log, Context& ctx, const Procedure& procedure, Step step, Conclude conclude,
                pal::Buffer<> carried = {}) {
  uint32_t restarts = 0;
  for (uint8_t state = JOX_STEP_NONE; state != JOX_STEP_DONE;) {
    qebResult_t failure = takeStep(step, state, carried);
    if (failure == QEB_RESULT_OK && state == JOX_STEP_RESTART_SENSOR) {
      failure = ++restarts > kMaxRestarts ? _joxExHandleDeviceFailure(ctx, QEB_RESULT_SENSOR_MALFUNCTION)
                                          : restartBetweenSteps(log, ctx);
    }
    if (failure != QEB_RESULT_OK) {
      log.error(procedure.stepFailed);
      return restartAfter(log, ctx, procedure, failure);
    }
  }
  return restartAfter(log, ctx, procedure, conclude(carried));
}

// Whether a sensor that the recovery has just brought up reports itself unowned. Before that, or where its state
// cannot be read, nothing is known.
bool isUnownedNow(Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  qebDeviceInfo_s info{};
  return ctx.deviceState == JOXEX_DEVICE_READY && CORE_CALL(ctx, joxDeviceInfoGet, &info) == QEB_RESULT_OK &&
         (info.capabilities & JOX_CAPABILITY_OWNED) == 0;
}

// The context that starts a pairing from its first step, whatever an earlier one that was cut short left in the core.
pal::Buffer<> fromTheFirstStep() {
  pal::Buffer<> context;
  if (context.allocate(sizeof(uint32_t)) == QEB_RESULT_OK) pal::ByteWriter{context}.u32(0);
  return context;
}

}  // namespace
}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExSecuritySetOwner(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  Context& ctx = *hJoxEx;
  const auto step = [&](auto*... arguments) { return SENSOR_CALL(ctx, joxSecurityDoPair, arguments...); };
  const auto keepPairingData = [&](pal::Buffer<>& pairingData) {
    const pal::Lock lock{ctx.deviceLock};
    ctx.pairingData = std::move(pairingData);
    if (ctx.pairingData &&
        _joxExStorageSetCommonProperty(ctx, kPairingDataId, ctx.pairingData.blob()) != QEB_RESULT_OK) {
      call.warn("Failed to set pairing data to database\n");
    }
    call.status("Host-Sensor Pairing done. Need to reset sensor and bring to initialized state\n");
    return QEB_RESULT_OK;
  };
  return run(call, ctx, kPairing, step, keepPairingData, fromTheFirstStep());
}

qebResult_t joxExSecurityResetOwner(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  Context& ctx = *hJoxEx;
  const auto step = [&](uint8_t* state, auto*, auto*) { return SENSOR_CALL(ctx, joxSecurityUnPair, state); };
  const auto dropPairingData = [&](pal::Buffer<>&) {
    const pal::Lock lock{ctx.deviceLock};
    ctx.pairingData.reset();
    const qebResult_t result = _joxExDeleteCommonProperty(ctx, kPairingDataId);
    if (result != QEB_RESULT_OK) call.error("Failed to remove Host-Senso pairing data from DB.\n");
    call.status("Host-Sensor UnPairing done. Need to reset sensor and bring to initialized state\n");
    return result;
  };
  const qebResult_t result = run(call, ctx, kUnpairing, step, dropPairingData);
  // A reply lost on the link fails the give-up that the sensor carried out: its own account, read afresh by the
  // recovery that the failure started, tells whether it did.
  if (result == QEB_RESULT_OK || !isUnownedNow(ctx)) return result;
  call.warn("The sensor has given up its ownership, though the answer was lost (%d).\n", result);
  pal::Buffer<> none;
  return call.leave(dropPairingData(none));
}

qebResult_t joxExSecurityGetSensorCertificate(joxExContext_t* hJoxEx, joxSensorCertificate_t* certificate) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (certificate == nullptr) return call.warn(QEB_RESULT_GEN_BAD_PARAM, "Null pointer.\n");
  return call.leave(SENSOR_CALL(*hJoxEx, joxSecurityGetSensorCertificate, certificate));
}

qebResult_t joxExDeviceUpdate(joxExContext_t* hJoxEx, const void* reserved1, const void* reserved2) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  Context& ctx = *hJoxEx;
  uint32_t flags = 0;
  if (const qebResult_t failure = SENSOR_CALL(ctx, joxDeviceUpdateInit, reserved1, reserved2, &flags)) {
    call.error("joxDeviceUpdateInit failed %d\n", failure);
    return restartAfter(call, ctx, kUpdate, failure);
  }
  if (flags == 0) return call.error(QEB_RESULT_OK, "Device is up to date\n");

  const auto step = [&](auto*... arguments) { return SENSOR_CALL(ctx, joxDeviceUpdateProcess, arguments...); };
  return run(call, ctx, kUpdate, step, [&](pal::Buffer<>&) {
    call.status("Device FW and Configurations update is done. Need to reset sensor and bring to initialized state\n");
    return QEB_RESULT_OK;
  });
}
