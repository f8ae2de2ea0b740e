// The capture of an area sensor, which tells of fingers and frames through its data-ready line.
#include <optional>

#include "joxEx/capture.h"
#include "pal/os/palSettings.h"

namespace joxEx {
namespace {

constexpr pal::Setting kCaptureMode{pal::kKeyCapture, "mode", JOX_CAPTURE_MODE_IR_ON_SENSOR};
constexpr uint32_t kMaxEventsPerRead = 32;

qebResult_t _joxExWaitForCb(Context& ctx, uint8_t& change) {
  qebResult_t result = waitForDataReady(ctx, PAL_INFINITE);
  if (result == QEB_RESULT_OK) result = readFingerEvent(ctx, change);
  return unlessCanceled(ctx, result);
}

// Waits for one of the accepted changes. One that is neither accepted nor ignored means that the sensor is out of step.
qebResult_t _joxExWaitForCbStatus(Context& ctx, uint8_t acceptMask, uint8_t ignoreMask, uint8_t& change) {
  pal::Log log{kSystem};
  for (;;) {
    QEB_TRY_OR(log, warn, _joxExWaitForCb(ctx, change), "_joxExWaitForCb() failed(%d)\n");
    if ((change & acceptMask) != 0) return QEB_RESULT_OK;
    if (change != 0 && (change & ignoreMask) == 0) return recoverFrom(ctx, QEB_RESULT_SENSOR_MALFUNCTION);
  }
}

// Hands each batch of firmware events to `isLifted` until that is satisfied.
template <typename IsLifted>
qebResult_t readEventsUntil(Context& ctx, uint32_t batchSize, IsLifted& isLifted) {
  uint32_t pending = 0;
  while (!ctx.cancelFlag) {
    uint8_t change = 0;
    if (pending == 0) QEB_CHECK(_joxExWaitForCbStatus(ctx, JOX_CHANGE_EVENT, 0, change));

    joxDeviceEvent_t events[kMaxEventsPerRead]{};
    uint32_t count = batchSize;
    QEB_CHECK(PATIENT_CALL(ctx, joxDeviceEventReadData, events, &count, &pending));
    if (count != 0 && isLifted(std::span<const joxDeviceEvent_t>{events, count})) return QEB_RESULT_OK;
  }
  return QEB_RESULT_GEN_CANCELED;
}

// The sensor reports the finger's present state as soon as events are switched on.
template <typename IsLifted>
qebResult_t waitForLift(Context& ctx, pal::Bytes eventTypes, uint32_t batchSize, IsLifted isLifted) {
  qebResult_t result = kRecovered;
  while (result == kRecovered && !ctx.cancelFlag) {
    result = PATIENT_CALL(ctx, joxDeviceEventConfigure, eventTypes.data(), static_cast<uint32_t>(eventTypes.size()));
    if (result != QEB_RESULT_OK) continue;
    result = readEventsUntil(ctx, batchSize, isLifted);
    if (result == kRecovered) continue;

    // A sensor that had to be recovered reports no events either.
    const qebResult_t switchedOff = PATIENT_CALL(ctx, joxDeviceEventConfigure, nullptr, 0);
    if (switchedOff != kRecovered) result = firstFailure(result, switchedOff);
  }
  return unlessCanceled(ctx, result);
}

bool isFingerUp(const joxDeviceEvent_t& event) { return event.type == JOX_DEVICE_EVENT_FINGER_UP; }

qebResult_t _joxExCheckForFingerPresence(Context& ctx, const Listener& listener) {
  pal::Trace trace{kSystem};
  static constexpr uint8_t kTypes[] = {JOX_DEVICE_EVENT_FINGER_DOWN, JOX_DEVICE_EVENT_FINGER_UP};
  bool reported = false;
  return trace.leave(waitForLift(ctx, kTypes, kMaxEventsPerRead, [&](std::span<const joxDeviceEvent_t> events) {
    if (reported || std::ranges::any_of(events, isFingerUp)) return true;
    listener.raise(JOXEX_EVENT_FINGER_ON_SENSOR);
    reported = true;
    return false;
  }));
}

qebResult_t _joxExCheckForFingerUp(Context& ctx) {
  pal::Trace trace{kSystem};
  static constexpr uint8_t kTypes[] = {JOX_DEVICE_EVENT_FINGER_UP};
  return trace.leave(waitForLift(ctx, kTypes, 1, [&](std::span<const joxDeviceEvent_t> events) {
    if (!isFingerUp(events.front())) {
      trace.error("Unexpected event is received %d.\n", events.front().type);
      return false;
    }
    trace.status("JOX_EVENT_TYPE_FINGERUP !\n");
    return true;
  }));
}

// Raises the events that `news` has not told yet.
qebResult_t _joxExReadFpDataImpl(Context& ctx, const Listener& listener, DataReader& reader, FingerNews& news) {
  pal::Trace trace{kSystem};
  constexpr uint8_t kNoNewFrame = JOX_CHANGE_FINGER_ABSENT | JOX_CHANGE_FINGER_DETECTED | JOX_CHANGE_EVENT;
  bool settledNow = false;
  while (!ctx.cancelFlag) {
    uint32_t status = 0;
    QEB_TRY(trace, reader.read(false, kMaxReadSize, status));

    if ((status & JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED) != 0 && !std::exchange(news.detected, true)) {
      trace.status("JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED by %d status\n", status);
      listener.raise(JOXEX_EVENT_FINGER_DETECTED);
    }
    if (status == JOX_EVENT_CAPTURE_STATUS_COMPLETE) {
      if (!std::exchange(news.settled, true)) listener.raise(JOXEX_EVENT_FINGER_SETTLED);
      return trace.leave(QEB_RESULT_OK);
    }
    if ((status & JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED) != 0 && !std::exchange(settledNow, true)) {
      trace.status("JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED\n");
      if (!std::exchange(news.settled, true)) listener.raise(JOXEX_EVENT_FINGER_SETTLED);
    } else if ((status & JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED) != 0) {
      trace.status("JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED\n");
      news.fingerLeft();
      listener.raise(JOXEX_EVENT_FINGER_REMOVED);
      QEB_TRY(trace, PATIENT_CALL(ctx, joxCaptureAbort));
    }

    if ((status & JOX_EVENT_CAPTURE_STATUS_MORE_DATA) != 0) continue;
    uint8_t change = 0;
    QEB_TRY_OR(trace, warn, _joxExWaitForCbStatus(ctx, JOX_CHANGE_ACQUISITION, kNoNewFrame, change),
               "_joxExWaitForCbStatus() failed(%d)\n");
  }
  return trace.leave(QEB_RESULT_GEN_CANCELED);
}

// The attempts of one capture. The client hears of its start and of the finger once, however many there are.
class EventCapture {
 public:
  EventCapture(Context& ctx, const CaptureRequest& request, pal::Log& log) : ctx_{ctx}, request_{request}, log_{log} {
    params_.mountOrientation = ctx.mountOrientation;
    params_.mode = kCaptureMode.read();
    log.status("Capture Mode %d\n", params_.mode);
  }

  // Gives the quality word of the first attempt that saw a finger. A sensor that keeps triggering falsely, as for a
  // wet finger or electrical noise, restarts the capture at once and for as long as it lasts: the attempts after the
  // first false trigger say only that they saw nothing.
  qebResult_t run(uint32_t& quality) {
    for (;;) {
      std::optional<pal::QuietTurn> repeat;
      if (falseTriggers_ != 0) repeat.emplace();
      const qebResult_t result = attempt(quality);
      repeat.reset();
      if (result == kRecovered) continue;
      if (result != QEB_RESULT_OK || !isFalseTrigger(quality)) {
        if (falseTriggers_ > 1) {
          log_.status("%d false triggers came in this capture; only the first is logged in full\n", falseTriggers_);
        }
        return result;
      }
      log_.status("Processing false trigger\n");
      ++falseTriggers_;
    }
  }

 private:
  // A start whose command or reply the link lost waits for the recovery, and the capture starts over, as it does
  // after a failure later in the attempt.
  qebResult_t attempt(uint32_t& quality) {
    QEB_CHECK(PATIENT_CALL(ctx_, joxCaptureStart, &params_));
    markCapturing(ctx_);
    if (!std::exchange(started_, true)) request_.listener.raise(JOXEX_EVENT_CAPTURE_STARTED);
    QEB_CHECK(waitForFrame());

    DataReader reader{ctx_, keepsRawData(ctx_, params_.mode)};
    QEB_CHECK(_joxExReadFpDataImpl(ctx_, request_.listener, reader, news_));
    reader.saveRawData(falseTriggers_, request_.purpose);

    joxCaptureResult_t processed{};
    QEB_CHECK(SENSOR_CALL(ctx_, joxCaptureProcessData, &params_, &processed));
    quality = processed.quality;
    return QEB_RESULT_OK;
  }

  qebResult_t waitForFrame() {
    constexpr uint8_t kAccepted = JOX_CHANGE_FINGER_DETECTED | JOX_CHANGE_ACQUISITION;
    constexpr uint8_t kIgnored = JOX_CHANGE_FINGER_ABSENT | JOX_CHANGE_EVENT;
    // With several frames it is the imager that detects the finger.
    const bool sensorDetects = params_.mode == JOX_CAPTURE_MODE_IR_ON_SENSOR;
    uint8_t change = 0;
    while ((change & JOX_CHANGE_ACQUISITION) == 0) {
      QEB_TRY_OR(log_, error, _joxExWaitForCbStatus(ctx_, kAccepted, kIgnored, change),
                 "_joxExWaitForCbStatus() failed(%d)\n");
      if (sensorDetects && (change & JOX_CHANGE_FINGER_DETECTED) != 0 && !std::exchange(news_.detected, true)) {
        request_.listener.raise(JOXEX_EVENT_FINGER_DETECTED);
      }
    }
    return QEB_RESULT_OK;
  }

  Context& ctx_;
  const CaptureRequest& request_;
  pal::Log& log_;
  joxCaptureParams_t params_{};
  uint32_t falseTriggers_ = 0;
  bool started_ = false;
  FingerNews news_;
};

}  // namespace

qebResult_t _joxExCaptureImageImpl(Context& ctx, const CaptureRequest& request, Captured& captured) {
  pal::Trace trace{kSystem};
  EventCapture capture{ctx, request, trace};
  if (request.wantsFingerUpBefore()) {
    QEB_TRY_OR(trace, error, _joxExCheckForFingerPresence(ctx, request.listener),
               "_joxExCheckForFingerPresence failed (%d)\n");
  }

  uint32_t quality = 0;
  QEB_TRY(trace, capture.run(quality));

  if (request.wantsFingerUpAfter()) {
    trace.status("!!!! Waiting for finger up...\n");
    QEB_TRY_OR(trace, error, _joxExCheckForFingerUp(ctx), "_joxExCheckForFingerUp failed(%d)\n");
    request.listener.raise(JOXEX_EVENT_FINGER_REMOVED);
  }
  return trace.leave(collectImage(ctx, quality, 0, request.purpose, captured));
}

}  // namespace joxEx
