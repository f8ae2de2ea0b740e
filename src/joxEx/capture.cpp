// The capture calls, and the steps that both ways to capture share.
#include "joxEx/capture.h"

#include "pal/os/palSettings.h"

namespace joxEx {
namespace {

constexpr pal::Setting<bool> kUseWof2{pal::kKeyCapture, "useWof2", false};
constexpr pal::Setting<bool> kUseLowPowerWof2{pal::kKeyCapture, "useLowPowerWof2", false};

constexpr uint32_t kLowPowerWofFlexIds[] = {0x130, 0x518, 0x17C, 0xBE1, 0xBE2};

joxExFdetectMode_t fdetectModeOfSensor(const pal::Log& log, Context& ctx) {
  qebDeviceInfo_s info{};
  if (const qebResult_t result = _joxExGetDeviceInfo(ctx, info)) {
    log.error("_joxExGetDeviceInfo(%d).\n", result);
    return JOXEX_FDETECT_POLLING;
  }

  uint32_t availability = 0;
  readEngineeringItem(ctx, JOX_ENG_DATA_TYPE_GET_CALDATA_AVAILABILITY, availability);
  if ((availability & JOX_CALDATA_WOF2) != 0) {
    log.status("WOF2 cal data available. Setting fdetectMode to (%d)\n", JOXEX_FDETECT_WOF);
  }

  if (isListed(info.flexId, kLowPowerWofFlexIds)) return JOXEX_FDETECT_LOW_POWER_WOF;
  return info.productType == JOX_PRODUCT_DUNMORROW ? JOXEX_FDETECT_POLLING : JOXEX_FDETECT_WOF;
}

void changeState(Context& ctx, joxExDeviceState_t from, joxExDeviceState_t to) {
  ctx.deviceState.compare_exchange_strong(from, to);
}

// Leaves `image` empty if processing made none.
qebResult_t _joxExGetImage(Context& ctx, qebObjects::Image& image) {
  pal::Trace trace{kSystem};
  pal::Buffer<> packed;
  const qebResult_t result = readSized(packed, [&](qebBlobData_s* blob) {
    if (blob->pData != nullptr) trace.status("joxCaptureGetImage again\n");
    return SENSOR_CALL(ctx, joxCaptureGetImage, blob);
  });
  if (result == QEB_RESULT_GEN_NOT_IMPLEMENTED || result == QEB_RESULT_GEN_NULL_POINTER) {
    return trace.warn(QEB_RESULT_OK, "Image data not provided by JOX\n");
  }
  QEB_TRY(trace, result);

  const qebBlobData_s blob = packed.blob();
  QEB_TRY_OR(trace, error, qebObjects::unpackImage(&blob, image.out()), "qebImageUnPack failed\n");
  return trace.leave(QEB_RESULT_OK);
}

// Drops a wake left over from an earlier capture.
qebResult_t beginWaiting(const pal::Log& log, Context& ctx) {
  const pal::Lock lock{ctx.cancelLock};
  if (ctx.cancelFlag) {
    log.status("Capture canceled, stop sending capture start request\n");
    return QEB_RESULT_GEN_CANCELED;
  }
  return palEventReset(ctx.callbackEvent.get());
}

// A sensor that was recovered holds nothing of the capture; one that a stop left waiting for the recovery is reset
// before the next capture may use it. Any other failure leaves the sensor at the capture, which the next one has to
// end before it starts.
qebResult_t abortIfRunning(const pal::Log& log, Context& ctx) {
  if (ctx.deviceState != JOXEX_DEVICE_CAPTURING) return QEB_RESULT_OK;
  log.status("call joxCaptureAbort\n");
  const qebResult_t result = PATIENT_CALL(ctx, joxCaptureAbort);
  markCaptureOver(ctx);
  if (result == kRecovered || result == QEB_RESULT_GEN_CANCELED) return QEB_RESULT_OK;
  if (result != QEB_RESULT_OK) log.error("joxCaptureAbort failed (%d)\n", result);
  return result;
}

// While the sensor is the recovery's, the recovery may hold the device lock for as long as a silent sensor keeps it
// waiting. The processing state is then left to the next capture's start, which renews it, or to the close.
void releaseProcessing(Context& ctx) {
  if (!isRecovering(ctx.deviceState)) CORE_CALL(ctx, joxCaptureProcessDataClean);
}

// The settings may override the mode that suits the sensor.
joxExFdetectMode_t chosenFdetectMode(joxExFdetectMode_t ofSensor) {
  if (!kUseWof2.read()) return ofSensor;
  return kUseLowPowerWof2.read() ? JOXEX_FDETECT_LOW_POWER_WOF : JOXEX_FDETECT_WOF;
}

qebResult_t captureForClient(const pal::Log& log, Context& ctx, Listener listener, uint32_t flags, Captured& captured) {
  forgetStop(ctx);
  const joxExFdetectMode_t fdetectMode = _joxExGetFdetectMode(ctx);
  log.status("Using fdetectMode - %d\n", fdetectMode);
  // A client that waits for the finger to leave is given the image that an enrollment would get.
  const Purpose purpose = (flags & JOXEX_CAPTURE_FINGER_UP_AFTER) != 0 ? Purpose::kEnroll : Purpose::kPlain;
  return _joxExCaptureImage(ctx, {listener, purpose, fdetectMode, flags}, captured);
}

}  // namespace

void forgetStop(Context& ctx) {
  const pal::Lock lock{ctx.cancelLock};
  ctx.cancelFlag = false;
}

joxExFdetectMode_t _joxExGetFdetectMode(Context& ctx) {
  pal::Trace trace{kSystem};
  return trace.leave(chosenFdetectMode(fdetectModeOfSensor(trace, ctx)));
}

qebResult_t _joxExCaptureImage(Context& ctx, const CaptureRequest& request, Captured& captured) {
  pal::Trace trace{kSystem};
  captured = {};
  ctx.recoveriesInCapture = 0;
  QEB_TRY(trace, beginWaiting(trace, ctx));
  qebDeviceInfo_s info{};
  QEB_TRY_OR(trace, error, _joxExGetDeviceInfo(ctx, info), "_joxExGetDeviceInfo(%d).\n");

  const bool eventDriven = (info.capabilities & JOX_CAPABILITY_AREA) != 0;
  const qebResult_t result =
      eventDriven ? _joxExCaptureImageImpl(ctx, request, captured) : capturePolled(ctx, request, info, captured);
  if (result == QEB_RESULT_GEN_CANCELED) trace.status("Capture canceled\n");
  const qebResult_t aborted = abortIfRunning(trace, ctx);
  if (eventDriven) releaseProcessing(ctx);
  if (result == QEB_RESULT_OK) ++ctx.imagesCaptured;
  // A stop that could not be carried out is no cancel.
  if (result == QEB_RESULT_GEN_CANCELED && aborted != QEB_RESULT_OK) return trace.leave(aborted);

  // The host's time limit and the firmware's look alike to the caller.
  if (result != QEB_RESULT_GEN_TIMEOUT && result != QEB_RESULT_CAPTURE_TIMEOUT) return trace.leave(result);
  captured = {JOXEX_CAPTURE_QUALITY, kQualityTimedOut, {}};
  return trace.leave(QEB_RESULT_CAPTURE_TIMEOUT);
}

qebResult_t injectImage(Context& ctx, qebImage_t* image) {
  pal::Log log{kSystem};
  pal::Buffer<> packed;
  bool sizeKnown = false;
  const qebResult_t result = readSized(packed, [&](qebBlobData_s* blob) {
    sizeKnown = blob->length != 0;
    return qebImagePack(image, blob);
  });
  if (result != QEB_RESULT_OK) {
    return log.error(result, sizeKnown ? "qebImagePack failed\n" : "qebImagePack(%d)\n", result);
  }

  const qebBlobData_s blob = packed.blob();
  return SENSOR_CALL(ctx, joxCaptureSetImage, &blob);
}

qebResult_t DataReader::read(bool continues, uint32_t size, uint32_t& status) {
  pal::Log log{kSystem};
  if (!keepRaw_) return PATIENT_CALL(ctx_, joxCaptureReadData, continues, size, &status, nullptr);

  if (!portion_ && portion_.allocate(kMaxReadSize) != QEB_RESULT_OK) return log.outOfMemory();
  qebBlobData_s copy = portion_.blob();
  QEB_CHECK(PATIENT_CALL(ctx_, joxCaptureReadData, continues, size, &status, &copy));
  if (copy.length == 0) return QEB_RESULT_OK;

  auto block = pal::make<RawBlock>();
  if (!block || block->data.assign(pal::bytesOf(copy)) != QEB_RESULT_OK) return log.outOfMemory();
  rawDataList_.append(std::move(block));
  return QEB_RESULT_OK;
}

void DataReader::saveRawData(uint32_t index, Purpose purpose) {
  if (!keepRaw_) return;
  if (const qebResult_t result = _joxExBqsSaveFile(ctx_, index, purpose, rawDataList_)) {
    pal::Log{kSystem}.error("_joxExBqsSaveFile failed, result code is %d\n", result);
  }
  _joxExBqsSaveReleaseRawData(rawDataList_);
}

void markCapturing(Context& ctx) { changeState(ctx, JOXEX_DEVICE_READY, JOXEX_DEVICE_CAPTURING); }
void markCaptureOver(Context& ctx) { changeState(ctx, JOXEX_DEVICE_CAPTURING, JOXEX_DEVICE_READY); }

qebResult_t waitForWake(Context& ctx, uint32_t timeoutMs) {
  // The wake of a stop may have been used up by an earlier wait; its flag has not.
  if (ctx.cancelFlag) return QEB_RESULT_GEN_CANCELED;
  return unlessCanceled(ctx, palEventWaitFor(ctx.callbackEvent.get(), timeoutMs));
}

qebResult_t waitForDataReady(Context& ctx, uint32_t timeoutMs) {
  QEB_CHECK(PATIENT_CALL(ctx, joxDeviceEnableCallback, JOX_EVENT_TYPE_FINGER, joxEventHandler, &ctx));
  if (const qebResult_t result = waitForWake(ctx, timeoutMs)) {
    CORE_CALL(ctx, joxDeviceDisableCallback, JOX_EVENT_TYPE_FINGER);
    return result;
  }
  if (const uint32_t failure = ctx.lastEventData) {
    pal::Log{kSystem}.error("Finger status event handler returns failure(%d)\n", failure);
  }
  return QEB_RESULT_OK;
}

qebResult_t readFingerEvent(Context& ctx, uint8_t& change) {
  joxCallbackData_t record{JOX_EVENT_TYPE_FINGER, 0, 0};
  return PATIENT_CALL(ctx, joxDeviceGetCallbackData, &change, &record);
}

qebResult_t collectImage(Context& ctx, uint32_t quality, uint32_t index, Purpose purpose, Captured& captured) {
  pal::Log log{kSystem};
  QEB_TRY_OR(log, error, _joxExGetImage(ctx, captured.image), "_joxExGetImage failed\n");
  captured.kind = captured.image ? JOXEX_CAPTURE_IMAGE : JOXEX_CAPTURE_QUALITY;
  captured.quality = captured.image ? captured.image->quality : quality;
  if (captured.image && ctx.image.saveEnabled) _joxExBmpSaveFile(ctx, index, purpose, captured.image.get());
  markCaptureOver(ctx);
  return QEB_RESULT_OK;
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExCaptureImage(joxExContext_t* hJoxEx, joxExCallback_t callback, void* callbackCtx,
                              joxExCaptureResult_t* result, uint32_t flags) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  // Without a record to take it, the image would be captured only to be dropped.
  if (result == nullptr) return call.error(QEB_RESULT_GEN_NULL_POINTER, "Null pointer received.\n");
  Captured captured;
  const qebResult_t outcome = captureForClient(call, *hJoxEx, {callback, callbackCtx}, flags, captured);
  *result = captured.release();
  forgetFileName(hJoxEx->bqs);
  forgetFileName(hJoxEx->image);
  return call.leave(outcome);
}

qebResult_t joxExFingerCoverageTest(joxExContext_t* hJoxEx, joxExCallback_t callback, void* callbackCtx,
                                    uint32_t flags) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  const Listener listener{callback, callbackCtx};
  Captured captured;
  qebResult_t result = captureForClient(call, *hJoxEx, listener, flags, captured);
  if (result != QEB_RESULT_OK) call.error("joxExFingerCoverageTest failed result = %d \n", result);
  if (!captured.image) {
    listener.raise(JOXEX_EVENT_FINGER_COVERAGE, result);
    return call.leave(result);
  }

  uint8_t coverage = 0;
  result = qebImageGetCoverage(captured.image.get(), &coverage);
  call.status("  result = %d coverage = %d \n", result, coverage);
  listener.send(JOXEX_EVENT_FINGER_COVERAGE, coverage, result);
  return call.leave(result);
}

qebResult_t joxExStopCapture(joxExContext_t* hJoxEx) {
  Call trace{hJoxEx, Call::kBeside};
  QEB_CHECK(trace.admission());
  const pal::Lock lock{hJoxEx->cancelLock};
  hJoxEx->cancelFlag = true;
  // A capture may be waiting for the recovery instead. Any other waiter takes this for the end of an earlier one.
  if (hJoxEx->hRecoveryComplete) palEventSet(hJoxEx->hRecoveryComplete.get());
  return trace.leave(palEventSet(hJoxEx->callbackEvent.get()));
}

qebResult_t joxExGetFdetectMode(joxExContext_t* hJoxEx, uint32_t* mode) {
  Call trace{hJoxEx, Call::kBeside};
  QEB_CHECK(trace.admission());
  if (mode == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Null pointer received.\n");
  // This call may have to resume the sensor beside a guarded one. If that fails, the recovery has to own the sensor
  // before the other call gets at it; a sensor that is back is told of with the lock free. A failure to resume
  // leaves the mode of a sensor that cannot be asked.
  if (const qebResult_t failure = resumeBesideGuardedCall(*hJoxEx)) {
    trace.error("The sensor could not be resumed (%d).\n", failure);
    *mode = chosenFdetectMode(JOXEX_FDETECT_POLLING);
    return trace.leave(QEB_RESULT_OK);
  }
  const pal::Lock lock{hJoxEx->deviceLock};
  *mode = _joxExGetFdetectMode(*hJoxEx);
  return trace.leave(QEB_RESULT_OK);
}
