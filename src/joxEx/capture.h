// Waiting for a finger and making an image of it.
#pragma once

#include <jox/joxCapture.h>

#include <algorithm>

#include "joxEx/device.h"
#include "joxEx/diagnostics.h"
#include "pal/os/palMemory.h"
#include "qebObjects/qebObjects.h"

namespace joxEx {

// The quality word of a capture whose data did not come in time.
inline constexpr uint32_t kQualityTimedOut = 0x20;

struct CaptureRequest {
  Listener listener;
  Purpose purpose;
  joxExFdetectMode_t fdetectMode;
  uint32_t flags;  // JOXEX_CAPTURE_FINGER_UP_*

  bool wantsFingerUpBefore() const { return (flags & JOXEX_CAPTURE_FINGER_UP_BEFORE) != 0; }
  bool wantsFingerUpAfter() const { return (flags & JOXEX_CAPTURE_FINGER_UP_AFTER) != 0; }
};

// What a capture came to. The core holds the same image, for the matcher.
struct Captured {
  joxExCaptureKind_t kind = JOXEX_CAPTURE_NOTHING;
  uint32_t quality = 0;
  qebObjects::Image image;

  joxExCaptureResult_t view() const { return {kind, image ? reinterpret_cast<uintptr_t>(image.get()) : quality}; }
  // Gives the image to the client, who gives it back to joxExBufferFree.
  joxExCaptureResult_t release() {
    const joxExCaptureResult_t result = view();
    pal::handOut(image.release(), pal::BlockKind::kBytes);
    return result;
  }
};

// Every call that captures begins with this, so a stop that came before it is forgotten.
void forgetStop(Context& ctx);

joxExFdetectMode_t _joxExGetFdetectMode(Context& ctx);

// One capture. QEB_RESULT_CAPTURE_TIMEOUT comes with the quality word kQualityTimedOut.
qebResult_t _joxExCaptureImage(Context& ctx, const CaptureRequest& request, Captured& captured);

inline void logCaptureFailure(const pal::Log& log, qebResult_t result) {
  log.error(result == QEB_RESULT_GEN_CANCELED ? "joxExCaptureImage canceled\n" : "joxExCaptureImage failed\n");
}

// Makes a client's image the one that the core enrolls or matches.
qebResult_t injectImage(Context& ctx, qebImage_t* image);

// ---- The two ways to capture

// For area sensors, which report through firmware events.
qebResult_t _joxExCaptureImageImpl(Context& ctx, const CaptureRequest& request, Captured& captured);
// For row-by-row sensors, which are polled or wake on a finger.
qebResult_t capturePolled(Context& ctx, const CaptureRequest& request, const qebDeviceInfo_s& info, Captured& captured);

// ---- Their common steps

inline constexpr uint32_t kMaxReadSize = 32768;
inline constexpr uint32_t kFullSensitivity = 100;

// Moves the data of one capture attempt from the sensor to the imager, and keeps a copy if a BQS file is wanted.
class DataReader {
 public:
  DataReader(Context& ctx, bool keepRaw) : ctx_{ctx}, keepRaw_{keepRaw} {}

  // Like a PATIENT_CALL of joxCaptureReadData.
  qebResult_t read(bool continues, uint32_t size, uint32_t& status);
  // Also frees the copy, before the imager needs the memory. A file that cannot be written does not fail the capture.
  void saveRawData(uint32_t index, Purpose purpose);

 private:
  Context& ctx_;
  bool keepRaw_;
  pal::Buffer<> portion_;
  RawDataList rawDataList_;
};

// An image that the sensor builds itself has no raw data.
inline bool keepsRawData(const Context& ctx, uint32_t captureMode) {
  return ctx.bqs.saveEnabled && captureMode != JOX_CAPTURE_MODE_IR_ON_SENSOR;
}

inline bool isListed(uint32_t flexId, std::span<const uint32_t> flexIds) {
  return std::ranges::find(flexIds, flexId) != flexIds.end();
}

// An image with no finger on it: the sensor's word for nothing there, or the imager's for an empty touch (which it
// gives also for that word). Such a capture is a false trigger, and is never matched.
constexpr bool isFalseTrigger(uint32_t quality) {
  return (quality & JOX_IMAGE_QUALITY_NO_FINGER) == JOX_IMAGE_QUALITY_NO_FINGER ||
         (quality & QEB_IMAGE_QUALITY_EMPTY_TOUCH) != 0;
}

// What the client has heard of the finger in one capture, over all its attempts: a false trigger that sets the capture
// off again is no news, and only a finger that leaves makes the next one news again.
struct FingerNews {
  bool detected = false;
  bool settled = false;

  void fingerLeft() { *this = {}; }
};

// These move between ready and capturing, and never over what a failure has set meanwhile.
void markCapturing(Context& ctx);
void markCaptureOver(Context& ctx);

// Waits for a wake: QEB_RESULT_OK, QEB_RESULT_GEN_TIMEOUT, or QEB_RESULT_GEN_CANCELED after a stop at any time.
qebResult_t waitForWake(Context& ctx, uint32_t timeoutMs);
// The same, with the sensor's data-ready line as the source of the wake.
qebResult_t waitForDataReady(Context& ctx, uint32_t timeoutMs);
// What the sensor had to say: joxDeviceChangeFlags_t bits. A PATIENT_CALL.
qebResult_t readFingerEvent(Context& ctx, uint8_t& change);

// Takes the processed image from the core, saves it if that is wanted, and ends the capture.
qebResult_t collectImage(Context& ctx, uint32_t quality, uint32_t index, Purpose purpose, Captured& captured);

inline qebResult_t unlessCanceled(const Context& ctx, qebResult_t result) {
  return ctx.cancelFlag ? QEB_RESULT_GEN_CANCELED : result;
}

}  // namespace joxEx
