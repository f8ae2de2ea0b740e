#include "joxEx/fingerWait.h"

#include <optional>

#include "pal/os/palTime.h"

namespace joxEx {
namespace {

constexpr uint32_t kWofStatusLimitMs = 2000;
constexpr uint32_t kWofStatusRetryMs = 5;
constexpr uint32_t kPollMs = 50;
constexpr uint32_t kFingerUpPolls = 2;
constexpr uint32_t kFrameReadSize = 4800;

// The next read goes on where this one ended.
constexpr uint32_t kStatusContinued = 0x80;

// ---- Waiting

joxWofMode_t wofKindFor(Finger awaited) {
  return awaited == Finger::kLeaves ? JOX_WOF_MODE_FINGER_UP : JOX_WOF_MODE_FINGER_DOWN;
}

// This firmware wakes only for what it was armed for, and has no status to ask for.
bool wakeIsProof(const qebDeviceInfo_s& info) { return info.fwMajor == 6 && info.fwMinor == 20; }

qebResult_t setDetector(pal::Log& log, Context& ctx, joxWofMode_t wofKind, bool lowPower) {
  QEB_TRY_OR(log, error, PATIENT_CALL(ctx, joxDeviceEnableWof, lowPower, wofKind), "joxDeviceEnableWof failed, %d\n");
  return QEB_RESULT_OK;
}

qebResult_t _joxExEnableWofCapture(Context& ctx, joxWofMode_t wofKind, bool lowPower) {
  pal::Trace trace{kSystem};
  if (lowPower && RAW_SENSOR_CALL(ctx, joxSuspendTlsSession) != QEB_RESULT_OK) {
    trace.error("joxSuspendTlsSession failed\n");
  }
  return trace.leave(setDetector(trace, ctx, wofKind, lowPower));
}

// A sensor that is still waking refuses the command. Its first refusal is logged, and not the others.
qebResult_t _joxExWofStatusGet(Context& ctx, joxWofStatus_t& status, uint32_t timeLimitMs) {
  pal::Log log{kSystem};
  const uint32_t start = palGetTickCount();
  std::optional<pal::QuietTurn> quiet;
  for (;;) {
    const qebResult_t result = withSensor(ctx, [&] { return joxCaptureGetWofStatus(ctx.device, &status); });
    const bool again = result == QEB_RESULT_SENSOR_BAD_CMD && palGetTickCount() - start < timeLimitMs;
    if (!again) quiet.reset();
    if (result == QEB_RESULT_OK) return result;
    if (result != QEB_RESULT_SENSOR_BAD_CMD) return log.error(result, "joxCaptureGetWofStatus(%d)\n", result);
    if (!again) return log.warn(result, "Wait for joxCaptureGetWofStatus is timed out\n");
    if (!quiet) {
      log.status("The sensor refuses the wake-on-finger status, and is asked again for %d ms\n", timeLimitMs);
      quiet.emplace();
    }
    palSleep(kWofStatusRetryMs);
  }
}

qebResult_t watchCapture(const pal::Log& log, Context& ctx, Finger awaited) {
  const auto fingerMask = static_cast<uint8_t>(awaited);
  for (;;) {
    uint8_t change = 0;
    QEB_CHECK(waitForDataReady(ctx, PAL_INFINITE));
    QEB_CHECK(readFingerEvent(ctx, change));
    if ((change & fingerMask) != 0) {
      log.status("fdMode(%d) cbData(%d)\n", fingerMask, change);
      return QEB_RESULT_OK;
    }
    log.status("!!!!Finger status: %d\n", change);
  }
}

qebResult_t watchDetector(pal::Log& log, Context& ctx, const qebDeviceInfo_s& info, const FingerWait& wait) {
  const auto fingerMask = static_cast<uint8_t>(wait.awaited);
  for (;;) {
    QEB_CHECK(waitForDataReady(ctx, PAL_INFINITE));
    if (wakeIsProof(info)) return QEB_RESULT_OK;

    QEB_TRY_OR(log, error, _joxExEnableDeviceSS(ctx, info.interface, false), "_joxExEnableDeviceSS failed, %d\n");
    joxWofStatus_t status{};
    QEB_CHECK(recoverFrom(ctx, _joxExWofStatusGet(ctx, status, kWofStatusLimitMs)));
    if ((status.finger & fingerMask) != 0) {
      log.status("fdMode(%d) wofStatus.fstate(%d)\n", fingerMask, status.finger);
      return QEB_RESULT_OK;
    }
    QEB_CHECK(setDetector(log, ctx, wofKindFor(wait.awaited), wait.lowPower));
    log.status("!!!!Finger status: %d\n", status.finger);
  }
}

// A recovered sensor has nothing armed, and a lost one cannot be told.
bool isStillSetUp(const Context& ctx, qebResult_t result) { return result != kRecovered && isUsable(ctx.deviceState); }

qebResult_t waitWithDetector(pal::Log& log, Context& ctx, const qebDeviceInfo_s& info, FingerWait& wait) {
  QEB_TRY_OR(log, error, _joxExEnableWofCapture(ctx, wofKindFor(wait.awaited), wait.lowPower),
             "_joxExEnableWofCapture failed, %d\n");
  if (wait.lowPower) std::exchange(wait.listener, {}).raise(JOXEX_EVENT_CAPTURE_STARTED);

  const qebResult_t result = watchDetector(log, ctx, info, wait);
  if (!isStillSetUp(ctx, result)) return result;
  const qebResult_t disarmed = _joxExEnableWofCapture(ctx, JOX_WOF_MODE_OFF, false);
  if (disarmed != QEB_RESULT_OK) log.error("_joxExEnableWofCapture failed, %d\n", disarmed);
  return firstFailure(result, disarmed);
}

qebResult_t waitWithCapture(const pal::Log& log, Context& ctx, const qebDeviceInfo_s& info, const FingerWait& wait) {
  const qebResult_t result = watchCapture(log, ctx, wait.awaited);
  if (!wait.retainMode || !isStillSetUp(ctx, result)) return result;
  const qebResult_t stopped = _joxExEnableDeviceSS(ctx, info.interface, false);
  if (stopped != QEB_RESULT_OK) log.error("_joxExEnableDeviceSS failed, %d\n", stopped);
  return firstFailure(result, stopped);
}

qebResult_t pollForFinger(const pal::Log& log, Context& ctx, bool& present) {
  for (uint32_t poll = 0; poll < kFingerUpPolls && !present; ++poll) {
    if (waitForWake(ctx, kPollMs) == QEB_RESULT_GEN_CANCELED) return QEB_RESULT_GEN_CANCELED;
    uint8_t fingerStatus = JOX_FINGER_UNKNOWN;
    QEB_CHECK(PATIENT_CALL(ctx, joxCaptureGetStatus, &fingerStatus));
    log.status("fingerStatus(%d)\n", fingerStatus);
    present = fingerStatus > JOX_FINGER_ABSENT;
  }
  return QEB_RESULT_OK;
}

// ---- Reading

// Turns the status words of one attempt into events, each at most once in the capture.
class FingerProgress {
 public:
  FingerProgress(const Listener& listener, const pal::Log& log, FingerNews& news)
      : listener_{listener}, log_{log}, news_{news} {}

  bool restedBefore() const { return onSensor_; }

  void note(uint32_t status) {
    switch (status) {
      case JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED:
        if (std::exchange(news_.detected, true)) return;
        log_.status("JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED by %d status\n", status);
        listener_.raise(JOXEX_EVENT_FINGER_DETECTED);
        return;
      case JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED:
        if (onSensor_ || std::exchange(news_.settled, true)) return;
        log_.status("JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED\n");
        listener_.raise(JOXEX_EVENT_FINGER_SETTLED);
        return;
      case JOX_EVENT_CAPTURE_STATUS_FINGER_ON_SENSOR:
        if (std::exchange(onSensor_, true)) return;
        log_.status("JOX_EVENT_CAPTURE_STATUS_FINGER_ON_SENSOR\n");
        listener_.raise(JOXEX_EVENT_FINGER_ON_SENSOR);
        return;
      case JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED:
        log_.status("JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED\n");
        news_.fingerLeft();
        listener_.raise(JOXEX_EVENT_FINGER_REMOVED);
        return;
      case JOX_EVENT_CAPTURE_STATUS_COMPLETE:
        if (onSensor_) {
          news_.fingerLeft();
          listener_.raise(JOXEX_EVENT_FINGER_REMOVED);
          return;
        }
        if (!std::exchange(news_.settled, true)) listener_.raise(JOXEX_EVENT_FINGER_SETTLED);
        return;
      default: return;
    }
  }

 private:
  const Listener& listener_;
  const pal::Log& log_;
  FingerNews& news_;
  bool onSensor_ = false;
};

// The wake only says that reading is worth another try, and so does a time-out.
qebResult_t waitForMoreData(const pal::Log& log, Context& ctx, uint32_t timeoutMs) {
  const qebResult_t result = waitForDataReady(ctx, timeoutMs);
  if (result == QEB_RESULT_GEN_TIMEOUT || result == QEB_RESULT_GEN_CANCELED) {
    log.error("Capture cancelled or timedout waiting for the event.\n");
    return QEB_RESULT_OK;
  }
  QEB_CHECK(result);
  uint8_t change = 0;
  return readFingerEvent(ctx, change);
}

qebResult_t giveUpReading(const pal::Log& log, Context& ctx, uint32_t captureMode) {
  log.warn("Wait for JOX_CAPTURE_COMPLETE is timed out\n");
  if (captureMode == JOX_CAPTURE_MODE_IR_ON_SENSOR) {
    log.status("JOX_CAPTURE_MODE_IR_ON_SENSOR\n");
    PATIENT_CALL(ctx, joxDeviceIfsStatsGet);
  }
  return QEB_RESULT_GEN_TIMEOUT;
}

}  // namespace

qebResult_t _joxExEnableDeviceSS(Context& ctx, uint8_t interface, bool enable) {
  pal::Trace trace{kSystem};
  trace.status("_joxExEnableDeviceSS, enable=%d\n", enable);
  if (interface != JOX_INTERFACE_SPI) return trace.leave(QEB_RESULT_GEN_INVALID);
  QEB_TRY_OR(trace, error, PATIENT_CALL(ctx, joxSpiEnableTidle, enable), "joxSpiEnableTidle failed\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _joxExWaitForFinger(Context& ctx, const qebDeviceInfo_s& info, FingerWait wait) {
  pal::Trace trace{kSystem};
  if (wait.lowPower && wait.retainMode) return trace.error(QEB_RESULT_GEN_INVALID_VALUE, "Operation Cancelled \n");
  if (!wait.armWof) return trace.leave(unlessCanceled(ctx, waitWithCapture(trace, ctx, info, wait)));

  qebResult_t result = kRecovered;
  while (result == kRecovered && !ctx.cancelFlag) result = waitWithDetector(trace, ctx, info, wait);
  return trace.leave(unlessCanceled(ctx, result));
}

qebResult_t _joxExWaitForFingerUp(Context& ctx, uint32_t captureMode, const Listener& listener) {
  pal::Trace trace{kSystem};
  joxCaptureParams_t params{};
  params.flags = JOX_CAPTURE_PARAM_CAPTURE_TILL_FU;
  params.mode = captureMode;
  params.fdetectSensitivity = kFullSensitivity;
  QEB_TRY(trace, PATIENT_CALL(ctx, joxCaptureStart, &params));

  bool present = false;
  qebResult_t result = pollForFinger(trace, ctx, present);
  if (result == QEB_RESULT_OK && !present) {
    QEB_TRY_OR(trace, error, PATIENT_CALL(ctx, joxCaptureAbort), "joxCaptureAbort failed (%d)\n");
    trace.status("finger is already lifted\n");
  } else if (result == QEB_RESULT_OK) {
    trace.status("Finger present on sensor, Wait for finger up\n");
    DataReader reader{ctx, false};
    FingerNews news;
    result = _joxExReadFpData(ctx, listener, {captureMode, PAL_INFINITE}, reader, news, present);
  }

  if (result != QEB_RESULT_OK && isStillSetUp(ctx, result)) {
    trace.status("call joxCaptureAbort2\n");
    PATIENT_CALL(ctx, joxCaptureAbort);
  }
  return trace.leave(unlessCanceled(ctx, result));
}

qebResult_t _joxExReadFpData(Context& ctx, const Listener& listener, const ReadPlan& plan, DataReader& reader,
                             FingerNews& news, bool& liftedOnly) {
  pal::Trace trace{kSystem};
  const bool hostPicksFrame = plan.captureMode == JOX_CAPTURE_MODE_FRAMES;
  const uint32_t start = palGetTickCount();
  FingerProgress finger{listener, trace, news};
  uint32_t status = JOX_EVENT_CAPTURE_STATUS_NONE;

  while (!ctx.cancelFlag) {
    QEB_TRY(trace, reader.read(status == kStatusContinued, hostPicksFrame ? kFrameReadSize : kMaxReadSize, status));
    finger.note(status);
    const bool fingerOnSensor = finger.restedBefore();
    liftedOnly = fingerOnSensor || status == JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED;
    if (status == JOX_EVENT_CAPTURE_STATUS_COMPLETE) return trace.leave(QEB_RESULT_OK);
    if (status == JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED) return trace.leave(PATIENT_CALL(ctx, joxCaptureAbort));

    // A finger may rest for as long as it likes.
    if (hostPicksFrame && status == JOX_EVENT_CAPTURE_STATUS_WAIT) {
      QEB_TRY(trace, waitForMoreData(trace, ctx, fingerOnSensor ? PAL_INFINITE : kPollMs));
    }
    if (!fingerOnSensor && plan.timeLimitMs != PAL_INFINITE && palGetTickCount() - start >= plan.timeLimitMs) {
      return trace.leave(unlessCanceled(ctx, giveUpReading(trace, ctx, plan.captureMode)));
    }
  }
  return trace.leave(QEB_RESULT_GEN_CANCELED);
}

}  // namespace joxEx
