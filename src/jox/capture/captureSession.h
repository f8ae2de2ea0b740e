// What the steps of a capture share.
#pragma once

#include "dliUtil/dliFlexInfo.h"
#include "jox/joxContext.h"

namespace jox {

// Drops the device's session, image and all, and installs an empty one. Null if there is no memory.
joxCaptureSession_t* renewSession(joxCaptureCtx_t& ctx);

// The image of the last capture, or null.
inline qebImage_t* imageOf(const joxCaptureCtx_t& ctx) {
  return ctx.captureSession ? ctx.captureSession->image.get() : nullptr;
}

// Opens the imager of the sensor's generation, and closes it.
qebResult_t _joxIrStart(scsSensor_t* sensor, joxCaptureSession_t& session);
void _joxIrStop(joxCaptureSession_t& session);

// Closes the imager and forgets the data read so far. The image stays.
void dropCaptureData(joxCaptureSession_t& session);

// Ends the running GET_PRINT and drops the data that the driver holds of it. A capture that woke on a finger is
// flushed in between, and the flush is what counts: a sensor that was asleep may miss the stop.
qebResult_t stopPrint(pal::Log& log, scsSensor_t* sensor, uint32_t captureFlags = 0);

// Ends the capture that the sensor is at, of either generation. Only an end that the sensor confirms frees the next
// capture of what it may hold.
qebResult_t endSensorCapture(pal::Log& log, joxCaptureCtx_t& ctx, uint32_t captureFlags);

// The row of the flex table that describes the sensor's module.
qebResult_t findFlexInfo(pal::Log& log, scsSensor_t* sensor, const dliFlexInfo_t*& flex);

// The answer of an operation that finds no capture to work on.
inline qebResult_t noCapture(pal::Log& log) {
  return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Capture was not started !\n");
}

}  // namespace jox
