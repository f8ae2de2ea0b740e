// From a sensor that has just been reset to one that can capture: start-up, calibration and the choice of matcher.
// All of it runs under the device lock.
#include <algorithm>

#include "joxEx/database.h"
#include "pal/os/palSettings.h"

namespace joxEx {
namespace {

constexpr pal::Setting kEivMode{pal::kKeyRoot, "eivMode", JOX_EIV_MODE_HOST};
constexpr pal::Setting<bool> kUseInterruptEndpoint{pal::kKeyRoot, "useInterruptEndpoint", true};
constexpr pal::Setting kMatcherId{pal::kKeyMatcher, "matcherID", QEB_MATCHER_ID_RIDGE};

struct IdRange {
  uint32_t first;
  uint32_t last;
};
constexpr IdRange kKnownMatcherIds[] = {{101, 103}, {201, 202}, {401, 424}, {430, 430},
                                        {432, 432}, {434, 434}, {437, 445}, {501, 501}};

void _joxExSetEivMode(Context& ctx) {
  ctx.eivMode = kEivMode.read();
  pal::Log{kSystem}.status("EIV Mode %d\n", ctx.eivMode.load());
}

qebResult_t _joxExSetMatcherId(Context& ctx) {
  pal::Trace trace{kSystem};
  qebDeviceInfo_s info{};
  QEB_TRY(trace, CORE_CALL(ctx, joxDeviceInfoGet, &info));

  const uint32_t id = kMatcherId.read();
  if (std::ranges::none_of(kKnownMatcherIds, [id](IdRange ids) { return id >= ids.first && id <= ids.last; })) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid matcher Id is provided %d\n", id);
  }
  ctx.matcherId = id;
  trace.status("Matcher Id = %d\n", id);
  return trace.leave(QEB_RESULT_OK);
}

// Keeps the present calibration in the context, for later initializations, and in the database.
void _joxExBackupCalData(Context& ctx) {
  const pal::Trace trace{kSystem};
  bool sizeKnown = false;
  const qebResult_t result = readSized(ctx.calibrationData, [&](qebBlobData_s* blob) {
    sizeKnown = blob->length != 0;
    return CORE_CALL(ctx, joxDeviceCalDataBackup, blob);
  });
  if (!ctx.calibrationData) {
    return trace.warn(sizeKnown ? "Failed to backup cal data - %d\n" : "Failed to get cal data len - %d\n", result);
  }
  if (_joxExStorageSetCommonProperty(ctx, kCalibrationBackupId, ctx.calibrationData.blob()) != QEB_RESULT_OK) {
    trace.warn("Failed to set cal data to database\n");
  }
}

// Restores the kept calibration, or measures one if none is kept.
qebResult_t applyCalibration(Context& ctx) {
  const qebBlobData_s kept = ctx.calibrationData.blob();
  return CORE_CALL(ctx, joxDeviceCalibrate, &kept);
}

void noteCalibration(Context& ctx, qebResult_t result) {
  if (result == QEB_RESULT_SENSOR_RECALIBRATE) ctx.calibrationFailed = true;
  if (result != QEB_RESULT_OK) return;
  if (ctx.calibrationData.empty()) _joxExBackupCalData(ctx);
  ctx.calibrationFailed = false;
  ctx.calibrated = true;
}

// A finger on the sensor spoils a calibration; the last good one then serves better than none.
qebResult_t calibrateOrFallBack(const pal::Log& log, Context& ctx) {
  if (ctx.calibrationFailed) ctx.calibrationData.reset();
  const qebResult_t result = applyCalibration(ctx);
  if (result != QEB_RESULT_SENSOR_RECALIBRATE || ctx.calibrationFailed || !ctx.calibrationData.empty()) return result;

  log.warn("Device calibration failed, try to use last known cal data\n");
  if (_joxExStorageGetCommonProperty(ctx, kCalibrationBackupId, ctx.calibrationData) != QEB_RESULT_OK) {
    log.warn("Failed to get cal data from database\n");
    return result;
  }
  return applyCalibration(ctx);
}

qebResult_t startSensor(pal::Log& log, Context& ctx) {
  ctx.useInterruptEndpoint = kUseInterruptEndpoint.read();
  if (ctx.pairingData.empty()) {
    // Most sensors keep their pairing themselves or in the settings, and then the database holds none.
    const qebResult_t result = _joxExStorageGetCommonProperty(ctx, kPairingDataId, ctx.pairingData);
    if (result != QEB_RESULT_OK && result != QEB_RESULT_GEN_NO_MORE_ENTRIES) {
      log.warn("Failed to get pairing data from database\n");
    }
  }
  const joxDeviceInitParams_t params{ctx.useInterruptEndpoint, ctx.eivMode, ctx.pairingData.blob()};
  QEB_TRY_OR(log, error, CORE_CALL(ctx, joxDeviceInitialize, &params), "joxDeviceInitialize failed\n");
  return QEB_RESULT_OK;
}

qebResult_t _joxExDevInitAndCalibrate(Context& ctx, Remount remount) {
  pal::Trace trace{kSystem};
  if (remount == Remount::kYes) QEB_TRY_OR(trace, error, joxDeviceRemount(ctx.device), "joxDeviceRemount failed\n");
  // A sensor without a secure session is served over the plain link, calibrated as any other.
  const qebResult_t started = startSensor(trace, ctx);
  if (started != QEB_RESULT_OK && started != QEB_RESULT_SENSOR_NO_SECURE_SESSION) return trace.leave(started);

  // A row-by-row sensor's calibration lives in the host. An area sensor keeps its own, and loses it in a reset.
  if (ctx.calibrated) {
    qebDeviceInfo_s info{};
    QEB_TRY(trace, CORE_CALL(ctx, joxDeviceInfoGet, &info));
    if ((info.capabilities & JOX_CAPABILITY_EVENTS) == 0) return trace.leave(started);
  }

  const qebResult_t result = calibrateOrFallBack(trace, ctx);
  noteCalibration(ctx, result);
  if (result != QEB_RESULT_OK) trace.error("joxDeviceCalibrate failed\n");
  // A sensor that answers counts as ready also without a calibration; its next capture tries again.
  const bool sensorFailed = result == QEB_RESULT_SENSOR_RESET || result == QEB_RESULT_SENSOR_MALFUNCTION;
  return trace.leave(sensorFailed ? result : started);
}

}  // namespace

qebResult_t _joxExDeviceInit(Context& ctx, pal::Lock& lock, Remount remount) {
  pal::Trace trace{kSystem};
  _joxExSetEivMode(ctx);
  const qebResult_t result = _joxExDevInitAndCalibrate(ctx, remount);
  // Without a secure session the sensor must still count as ready, or its ownership could never be reset.
  if (result != QEB_RESULT_OK) trace.error("_joxExDevInitAndCalibrate failed.\n");
  if (result != QEB_RESULT_OK && result != QEB_RESULT_SENSOR_NO_SECURE_SESSION) return trace.leave(result);
  QEB_TRY_OR(trace, error, _joxExSetMatcherId(ctx), "_joxExSetMatcherId failed.\n");

  // A sensor that arrived in its boot loader shows only after leaving it that its keys are lost.
  const bool keysLost = result != QEB_RESULT_OK;
  const bool keysWereLost = std::exchange(ctx.keysLost, keysLost);
  const bool isNews = !ctx.deviceReadyReported.exchange(true) || (keysLost && !keysWereLost);
  ctx.deviceState = JOXEX_DEVICE_READY;
  ctx.ownerNamed = false;  // a sensor that starts is served, whoever was named before
  lock.unlock();
  if (isNews) ctx.listener.raise(JOXEX_EVENT_DEVICE_READY, result);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calibrateAfresh(Context& ctx) {
  const qebResult_t result = withSensor(ctx, [&] {
    ctx.calibrationData.reset();
    const qebResult_t outcome = applyCalibration(ctx);
    noteCalibration(ctx, outcome);
    return outcome;
  });
  return _joxExHandleDeviceFailure(ctx, result);
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExDeviceCalibrate(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  QEB_TRY_OR(call, error, calibrateAfresh(*hJoxEx), "joxDeviceCalibrate failed with %d return value.\n");
  return call.leave(QEB_RESULT_OK);
}

qebResult_t joxExGetCalDataAvailability(joxExContext_t* hJoxEx, uint32_t* availability) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (availability == nullptr) return call.leave(QEB_RESULT_GEN_BAD_PARAM);
  *availability = 0;
  return call.leave(readEngineeringItem(*hJoxEx, JOX_ENG_DATA_TYPE_GET_CALDATA_AVAILABILITY, *availability));
}
