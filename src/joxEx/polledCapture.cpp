// The capture of a row-by-row sensor: how each module is driven, and what is done about false triggers.
#include <optional>

#include "joxEx/fingerWait.h"
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"

namespace joxEx {
namespace {

constexpr pal::Setting kSaveTo8BitBmp{pal::kKeyDbg, "saveTo8BitBmp", 0};
constexpr pal::Setting kAutoRestartDbg{pal::kKeyDbg, "autoRestartDbg", 0};

constexpr uint32_t kReadLimitMs = 2000;
constexpr uint32_t kSensitivityStep = 10;
constexpr uint32_t kFirstFalseTriggerWaitMs = 5000;
constexpr uint32_t kFalseTriggerWaitDoublesBelowMs = 30000;
constexpr uint32_t kParamMatcher4xx = 0x20;  // a capture flag

// Modules that build the image on the sensor, whatever their firmware.
constexpr uint32_t kOnSensorFlexIds[] = {0x126, 0xB3, 0xEA, 0x121, 0xB4B, 0xB4D, 0xBE1, 0xBE2, 0x130, 0x518};
constexpr uint32_t kRetainFlexIds[] = {0x126, 0xB3, 0xEA};
constexpr uint32_t kAutoRestartFlexIds[] = {0x126, 0x121, 0xB4B, 0xB4D};  // in retain mode
constexpr uint16_t kOnSensorProductId = 0x50;
constexpr uint16_t kOnSensorVendorId = 0x6CB;
// Touch modules whose capture cannot be made to last until the finger is up.
constexpr uint32_t kTimedFlexIds[] = {0xE4, 0xED, 0x1055, 0x885, 0xB5};

// What an attempt that came to nothing gives: a false trigger, a finger that left too early, or a restart that the
// firmware asked for. No call gives this number, and it never leaves the capture.
constexpr auto kTryAgain = static_cast<qebResult_t>(0xFFFFFF01);

// Such an attempt is followed by another, and so is one that a recovery cut short.
bool startsOver(qebResult_t result) { return result == kTryAgain || result == kRecovered; }

uint32_t defaultCaptureMode(const qebDeviceInfo_s& info) {
  constexpr uint32_t kOwnedWithFlash = JOX_CAPABILITY_OWNED | JOX_CAPABILITY_FLASH;
  if (isListed(info.flexId, kOnSensorFlexIds)) return JOX_CAPTURE_MODE_IR_ON_SENSOR;
  if (info.idProduct == kOnSensorProductId && info.idVendor == kOnSensorVendorId) return JOX_CAPTURE_MODE_IR_ON_SENSOR;
  if (info.fwMajor == 6 && info.fwMinor > 9) return JOX_CAPTURE_MODE_FRAMES;
  if (info.fwMajor == 6 && info.fwMinor == 7) return JOX_CAPTURE_MODE_IR_ON_SENSOR;
  const bool ownedWithFlash = (info.capabilities & kOwnedWithFlash) == kOwnedWithFlash;
  return ownedWithFlash ? JOX_CAPTURE_MODE_IR_ON_SENSOR : JOX_CAPTURE_MODE_FRAMES;
}

qebResult_t _joxExcalOtpwo2fthresh(Context& ctx, uint32_t& threshold) {
  return SENSOR_CALL(ctx, joxCalOtpWof2ThreshGet, &threshold);
}

qebResult_t _joxExcalOtpwo2fthreshCAL(Context& ctx, uint32_t& threshold) {
  return SENSOR_CALL(ctx, joxCalOtpWof2ThreshGetCal, &threshold);
}

class PolledCapture {
 public:
  PolledCapture(Context& ctx, const CaptureRequest& request, const qebDeviceInfo_s& info, pal::Log& log)
      : ctx_{ctx},
        request_{request},
        info_{info},
        log_{log},
        useWof_{request.fdetectMode != JOXEX_FDETECT_POLLING},
        lowPower_{request.fdetectMode == JOXEX_FDETECT_LOW_POWER_WOF} {}

  qebResult_t run(Captured& captured) {
    QEB_CHECK(setUp());
    if (request_.wantsFingerUpBefore() && !endsWithFingerUp()) QEB_CHECK(clearTheSensor());

    qebResult_t result = attempt();
    while (startsOver(result)) {
      // A sensor that keeps triggering falsely, as for a wet finger or electrical noise, restarts the capture at once
      // and for as long as it lasts. The attempts after the first false trigger say only that they saw nothing.
      const bool quiet = std::exchange(lastWasFalseTrigger_, false);
      std::optional<pal::QuietTurn> repeat;
      if (quiet) repeat.emplace();
      result = attempt();
      repeat.reset();
      if (quiet && lastWasFalseTrigger_) log_.status("Processing false trigger\n");
    }
    if (falseTriggers_ > 1) {
      log_.status("%d false triggers came in this capture; only the first is logged in full\n", falseTriggers_);
    }
    QEB_CHECK(result);
    return collectImage(ctx_, quality_, 0, request_.purpose, captured);
  }

 private:
  bool isTouchSensor() const { return (info_.capabilities & JOX_CAPABILITY_TOUCH) != 0; }
  bool endsWithFingerUp() const { return isTouchSensor() && request_.wantsFingerUpAfter(); }
  bool buildsImageOnSensor() const { return params_.mode == JOX_CAPTURE_MODE_IR_ON_SENSOR; }

  // ---- Before the first attempt

  qebResult_t setUp() {
    log_.status("bEnableWOF = %d\n", useWof_);
    log_.status("bLowPowerWOF = %d\n", lowPower_);
    log_.status("fdetectMode = %d\n", request_.fdetectMode);

    params_.mode = defaultCaptureMode(info_);
    log_.status("\n captureMode = %d\n", params_.mode);
    if (ctx_.eivMode == JOX_EIV_MODE_HOST) params_.mode = pal::Setting{pal::kKeyCapture, "mode", params_.mode}.read();
    params_.mountOrientation = ctx_.mountOrientation;
    params_.packedPixels = kSaveTo8BitBmp.read();
    params_.getPrintOption = request_.purpose == Purpose::kEnroll ? 1 : 0;
    chooseFlags();

    params_.fdetectSensitivity = kFullSensitivity;
    if (!useWof_) return QEB_RESULT_OK;
    QEB_TRY_OR(log_, error, _joxExcalOtpwo2fthresh(ctx_, params_.fdetectSensitivity), "_joxExcalOtpwo2fthresh(%d).\n");
    log_.error("\n\n   calOtpWof2thresh = (0x%X).\n\n", params_.fdetectSensitivity);
    return QEB_RESULT_OK;
  }

  void chooseFlags() {
    const bool retains = request_.fdetectMode == JOXEX_FDETECT_WOF || isListed(info_.flexId, kRetainFlexIds);
    const bool restarts = retains && isListed(info_.flexId, kAutoRestartFlexIds);
    const bool autoRestart = pal::Setting<bool>{pal::kKeyCapture, "autoRestart", restarts}.read();
    retainMode_ = pal::Setting<bool>{pal::kKeyCapture, "useRetainMode", retains}.read();

    if (retainMode_ && !autoRestart) params_.flags |= JOX_CAPTURE_PARAM_FINGER_DETECT_10US;
    if (!ctx_.matcherIsNot4xx) params_.flags |= kParamMatcher4xx;
    if (useWof_) params_.flags |= JOX_CAPTURE_PARAM_NO_FINGER_DETECT;
    if (useWof_ && !lowPower_) params_.flags |= JOX_CAPTURE_PARAM_WAKE_ON_FINGER;
    if (useWof_ && autoRestart) params_.flags |= JOX_CAPTURE_PARAM_AUTO_RESTART;
    if (endsWithFingerUp() && !isListed(info_.flexId, kTimedFlexIds)) {
      params_.flags |= JOX_CAPTURE_PARAM_WAIT_FOR_FU;
      timeLimitMs_ = PAL_INFINITE;
    }
  }

  qebResult_t clearTheSensor() {
    log_.status("Check for finger presence\n");
    if (useWof_) return waitForLift();
    // If the look fails, the capture proper will say why.
    _joxExWaitForFingerUp(ctx_, params_.mode, request_.listener);
    return unlessCanceled(ctx_, QEB_RESULT_OK);
  }

  qebResult_t waitForLift() {
    QEB_TRY_OR(log_, error,
               _joxExWaitForFinger(ctx_, info_, {.awaited = Finger::kLeaves, .armWof = true, .lowPower = lowPower_}),
               "WaitForFinger is failed with return value %d\n");
    request_.listener.raise(JOXEX_EVENT_FINGER_REMOVED);
    return QEB_RESULT_OK;
  }

  // ---- One attempt

  qebResult_t attempt() {
    if (ctx_.cancelFlag) return QEB_RESULT_GEN_CANCELED;
    if (ctx_.calibrationFailed && info_.fwTarget != JOX_FW_TARGET_FPGA) QEB_CHECK(calibrateAfresh(ctx_));

    if (!lowPower_) {
      QEB_CHECK(start());
      if (!restarted_) request_.listener.raise(JOXEX_EVENT_CAPTURE_STARTED);
    }
    // From here on a new attempt is none of the client's business.
    const bool isRestart = std::exchange(restarted_, true);
    QEB_CHECK(waitForFinger(isRestart));
    if (lowPower_) QEB_CHECK(start());

    if (buildsImageOnSensor() && isRestart) log_.status("Skip raising Finger Detect event.\n");
    if (buildsImageOnSensor() && !isRestart && !std::exchange(news_.detected, true)) {
      request_.listener.raise(JOXEX_EVENT_FINGER_DETECTED);
    }

    const qebResult_t result = readAndProcess();
    if (result != QEB_RESULT_OK && result != QEB_RESULT_CAPTURE_TIMEOUT) return result;
    if (useWof_ && request_.wantsFingerUpAfter()) {
      log_.status("!!!! Waiting for finger up...\n");
      QEB_CHECK(waitForLift());
    }
    return result;
  }

  qebResult_t start() {
    if (retainMode_ && !lowPower_) {
      QEB_TRY_OR(log_, error, _joxExEnableDeviceSS(ctx_, info_.interface, true), "_joxExEnableDeviceSS failed, %d\n");
    }
    QEB_CHECK(PATIENT_CALL(ctx_, joxCaptureStart, &params_));
    markCapturing(ctx_);
    return QEB_RESULT_OK;
  }

  qebResult_t waitForFinger(bool isRestart) {
    const bool armWof = lowPower_ && !retainMode_;
    const FingerWait wait{Finger::kArrives, armWof, armWof, retainMode_, isRestart ? Listener{} : request_.listener};
    const qebResult_t result = _joxExWaitForFinger(ctx_, info_, wait);
    if (result != QEB_RESULT_SENSOR_CAPTURE_RESTART) return result;

    // The firmware itself asks for a new start.
    QEB_TRY_OR(log_, error, PATIENT_CALL(ctx_, joxCaptureAbort), "joxCaptureAbort failure.\n");
    log_.status("joxCaptureAbort success.\n");
    markCaptureOver(ctx_);
    return kTryAgain;
  }

  qebResult_t readAndProcess() {
    DataReader reader{ctx_, keepsRawData(ctx_, params_.mode)};
    bool liftedOnly = false;
    QEB_CHECK(_joxExReadFpData(ctx_, request_.listener, {params_.mode, timeLimitMs_}, reader, news_, liftedOnly));
    logAutoRestarts();
    if (liftedOnly) {
      log_.status("Finger lifted, restart capture...\n");
      markCaptureOver(ctx_);
      return kTryAgain;
    }
    reader.saveRawData(falseTriggers_, request_.purpose);

    joxCaptureResult_t processed{};
    params_.timeStamp = palGetSecondsSinceEpoch();
    QEB_CHECK(SENSOR_CALL(ctx_, joxCaptureProcessData, &params_, &processed));
    quality_ = processed.quality;
    if (!isFalseTrigger(quality_)) {
      if (!isTouchSensor() && useWof_ && request_.purpose == Purpose::kEnroll && ctx_.eivMode != JOX_EIV_MODE_SENSOR) {
        log_.status("Finger settled..\n");
        request_.listener.raise(JOXEX_EVENT_FINGER_SETTLED);
      }
      return QEB_RESULT_OK;
    }

    log_.status("Processing false trigger\n");
    lastWasFalseTrigger_ = true;
    ++falseTriggers_;
    QEB_CHECK(useWof_ ? recalibrateDetector() : desensitize());
    return kTryAgain;
  }

  void logAutoRestarts() {
    const bool counts = info_.productType == JOX_PRODUCT_DUNMORROW || info_.productType == JOX_PRODUCT_KELTO;
    if (!useWof_ || !buildsImageOnSensor() || !counts || kAutoRestartDbg.read() != 1) return;
    uint8_t falseFingers = 0;
    SENSOR_CALL(ctx_, joxCaptureGetAutoRestartStatus, &falseFingers);
    log_.status("joxCaptureGetAutoRestartStatus ffCount: %d\n", falseFingers);
  }

  // ---- After a false trigger

  qebResult_t recalibrateDetector() {
    if (info_.productType == JOX_PRODUCT_KELTO) return QEB_RESULT_OK;
    uint32_t& threshold = params_.fdetectSensitivity;
    log_.error("\n\n calOtpWof2thresh = (0x%X).  Now CAlling RECALIBRATE FALSE TRIGGER\n\n", threshold);
    QEB_TRY_OR(log_, error, _joxExcalOtpwo2fthreshCAL(ctx_, threshold), "_joxExcalOtpwo2fthreshCAL(%d).\n");
    log_.error("\n\n   _joxExcalOtpwo2fthreshCAL = (0x%X).\n\n", threshold);
    return QEB_RESULT_OK;
  }

  // What still triggers at the lowest sensitivity, such as a drop of water, is given ever more time to go away.
  qebResult_t desensitize() {
    uint32_t& sensitivity = params_.fdetectSensitivity;
    if (sensitivity >= kSensitivityStep) {
      sensitivity -= kSensitivityStep;
      log_.status("reduced sensitivity to %d\n", sensitivity);
      return QEB_RESULT_OK;
    }

    log_.status("false trigger (%d) occurred at lowest sensitivity\n", falseTriggers_);
    const qebResult_t result = waitForWake(ctx_, falseTriggerWaitMs_);
    if (result == QEB_RESULT_GEN_CANCELED) return result;
    if (result != QEB_RESULT_OK && result != QEB_RESULT_GEN_TIMEOUT) {
      return log_.error(result, "palEventWaitFor failed, result code is %d\n", result);
    }
    log_.status("reset sensitivity to 100%% after %d s\n", falseTriggerWaitMs_);
    if (falseTriggerWaitMs_ < kFalseTriggerWaitDoublesBelowMs) falseTriggerWaitMs_ *= 2;
    sensitivity = kFullSensitivity;
    return QEB_RESULT_OK;
  }

  Context& ctx_;
  const CaptureRequest& request_;
  const qebDeviceInfo_s& info_;
  pal::Log& log_;
  const bool useWof_;
  const bool lowPower_;  // the capture starts only once the detector has seen the finger
  bool retainMode_ = false;
  joxCaptureParams_t params_{};
  uint32_t timeLimitMs_ = kReadLimitMs;

  bool restarted_ = false;
  FingerNews news_;
  uint32_t quality_ = 0;
  uint32_t falseTriggers_ = 0;
  bool lastWasFalseTrigger_ = false;
  uint32_t falseTriggerWaitMs_ = kFirstFalseTriggerWaitMs;
};

}  // namespace

qebResult_t capturePolled(Context& ctx, const CaptureRequest& request, const qebDeviceInfo_s& info,
                          Captured& captured) {
  pal::Trace trace{kSystem};
  const qebResult_t result = PolledCapture{ctx, request, info, trace}.run(captured);
  if (result == QEB_RESULT_SENSOR_RECALIBRATE) ctx.calibrationFailed = true;
  return trace.leave(result);
}

}  // namespace joxEx
