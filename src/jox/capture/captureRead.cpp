// Moving one portion of fingerprint data from the sensor to the imager, or into the session's buffer.
#include <algorithm>

#include "jox/capture/captureSession.h"
#include "scs/device/scsLifecycle.h"
#include "scs/protocol/scsEventCommands.h"

using namespace jox;
using pal::Trace;

namespace {

// One call of joxCaptureReadData.
struct Read {
  joxCaptureCtx_t& ctx;
  joxCaptureSession_t& session;
  uint32_t size;
  uint32_t& status;
  pal::MutableBytes copyRoom;
  uint32_t copied = 0;
};

// Hands the first bytes of the session's buffer to the imager.
qebResult_t feedImager(Trace& trace, joxCaptureSession_t& session, qebIrSensorData_t& block) {
  block.pData = session.buffer.data();
  QEB_TRY_OR(trace, warn, session.irInterface.sensorData(session.hIr, &block),
             "pIrInterface->sensorData failed with return value %s\n");
  session.imagerDone = block.complete == 1;
  return QEB_RESULT_OK;
}

// What the imager made of a block that did not end the capture.
uint32_t fingerStatus(Trace& trace, const qebIrSensorData_t& block, uint32_t otherwise) {
  if (block.fingerSettled != 0) return JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED;
  if (block.fingerDetected != 0) return JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED;
  if (block.fingerOnSensor == 0) return otherwise;
  trace.warn("********* JOX_EVENT_CAPTURE_STATUS_FINGER_ON_SENSOR **********\n");
  return JOX_EVENT_CAPTURE_STATUS_FINGER_ON_SENSOR;
}

// ---- Pellory

// Keeps what the buffer holds, which may be the first part of an image.
qebResult_t growBuffer(Trace& trace, pal::Buffer<>& buffer, uint32_t size) {
  if (buffer.size() >= size) return QEB_RESULT_OK;
  pal::Buffer<> larger;
  if (larger.allocate(size) != QEB_RESULT_OK) return trace.outOfMemory();
  pal::copyBytes(larger, buffer);
  buffer = std::move(larger);
  return QEB_RESULT_OK;
}

// The firmware answers a read with one of these results while it has no data to give.
constexpr uint32_t statusForProgress(qebResult_t result) {
  switch (result) {
    case QEB_RESULT_CAPTURE_NO_DATA_YET: return JOX_EVENT_CAPTURE_STATUS_MORE_DATA;
    case QEB_RESULT_CAPTURE_FINGER_SETTLED: return JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED;
    case QEB_RESULT_CAPTURE_FINGER_REMOVED: return JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED;
    case QEB_RESULT_CAPTURE_FINGER_ON_SENSOR: return JOX_EVENT_CAPTURE_STATUS_FINGER_ON_SENSOR;
    case QEB_RESULT_CAPTURE_FINGER_DETECTED: return JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED;
    case QEB_RESULT_CAPTURE_DATA_READY: return JOX_EVENT_CAPTURE_STATUS_DATA_READY;
    default: return JOX_EVENT_CAPTURE_STATUS_NONE;
  }
}

// The sensor builds the image, which then comes in chunks until one is short or the buffer is full.
qebResult_t readImageChunk(Trace& trace, Read& read) {
  joxCaptureSession_t& session = read.session;
  joxCaptureXfer_t& xfer = session.xfer;
  if (xfer.chunkSize == 0) return noCapture(trace);
  qebBlobData_s chunk{};
  if (session.dataStarted) {
    QEB_CHECK(growBuffer(trace, session.buffer, read.size));
    chunk = {std::min(xfer.chunkSize, session.buffer.size() - xfer.received), session.buffer.data() + xfer.received};
  }

  if (const qebResult_t result = scsSensorReadFpData(read.ctx.sensor, &chunk); result != QEB_RESULT_OK) {
    xfer.total = xfer.received;
    read.status = statusForProgress(result);
    if (result == QEB_RESULT_CAPTURE_DATA_READY) session.dataStarted = true;
    if (read.status != JOX_EVENT_CAPTURE_STATUS_NONE) return QEB_RESULT_OK;
    return warnOnFailure(trace, result, "scsSensorReadFpData failed with return value %s\n");
  }
  if (!std::exchange(session.dataStarted, true)) {
    read.status = JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED;
    return QEB_RESULT_OK;
  }

  trace.status("scsSensorReadFpData - %d bytes of FP data is received\n", chunk.length);
  xfer.received += chunk.length;
  if (chunk.length == xfer.chunkSize && xfer.received != session.buffer.size()) {
    read.status = JOX_EVENT_CAPTURE_STATUS_MORE_DATA;
  } else {
    xfer.total = xfer.received;
    read.status = JOX_EVENT_CAPTURE_STATUS_COMPLETE;
    read.ctx.sensorCapturing = false;  // the sensor ends a capture with the last chunk of its image
  }
  return QEB_RESULT_OK;
}

qebResult_t deliverLines(Trace& trace, Read& read, uint32_t length, bool endOfData) {
  joxCaptureSession_t& session = read.session;
  read.copied = pal::copyBytes(read.copyRoom, session.buffer.span().first(length));
  qebIrSensorData_t block{};
  block.length = length;
  QEB_CHECK(feedImager(trace, session, block));

  if (session.imagerDone) {
    read.status = JOX_EVENT_CAPTURE_STATUS_COMPLETE;
    return endSensorCapture(trace, read.ctx, 0);
  }
  if (endOfData) {
    read.status = JOX_EVENT_CAPTURE_STATUS_COMPLETE;
    read.ctx.sensorCapturing = false;  // the sensor said that it had no more
    return QEB_RESULT_OK;
  }
  // A finger that rests on a swipe sensor is not worth a report.
  if (session.mode() == JOX_CAPTURE_MODE_IR_ON_HOST) block.fingerOnSensor = 0;
  read.status = fingerStatus(trace, block, JOX_EVENT_CAPTURE_STATUS_MORE_DATA);
  return QEB_RESULT_OK;
}

bool fingerHasLeft(Trace& trace, scsSensor_t* sensor) {
  trace.error("FW might not running and we got QEB_RESULT_OK result. Read EP0 status\n");
  uint8_t finger = SCS_FINGER_STATE_UNKNOWN;
  errorOnFailure(trace, scsSensorGetFingerStatus(sensor, &finger), "scsSensorGetFingerStatus failed with status: %s\n");
  trace.status("scsSensorGetFingerStatus status: %d\n", finger);
  return finger == SCS_FINGER_STATE_ABSENT;
}

// Frames come in cycles: an empty request opens one, and a short reply ends it.
qebResult_t readFrameLines(Trace& trace, Read& read) {
  joxCaptureSession_t& session = read.session;
  const bool inCycle = std::exchange(session.dataStarted, false);
  qebBlobData_s lines = inCycle ? qebBlobData_s{read.size, session.buffer.data()} : qebBlobData_s{};
  const qebResult_t result = scsSensorReadLineAvgRawFpData(read.ctx.sensor, &lines);
  if (result == QEB_RESULT_CAPTURE_NO_DATA_YET) {
    read.status = session.useEventWait ? JOX_EVENT_CAPTURE_STATUS_WAIT : JOX_EVENT_CAPTURE_STATUS_MORE_DATA;
    return QEB_RESULT_OK;
  }
  QEB_TRY_OR(trace, warn, result, "scsSensorReadLineAvgRawFpData failed with return value %s\n");
  session.dataStarted = !inCycle || lines.length == read.size;
  if (!inCycle) return QEB_RESULT_OK;

  trace.status("scsSensorReadLineAvgRawFpData - %d bytes of FP data is received\n", lines.length);
  if (lines.length == 0 && fingerHasLeft(trace, read.ctx.sensor)) {
    trace.status("Finger Absent state detected. Complete the capture\n");
    read.status = JOX_EVENT_CAPTURE_STATUS_COMPLETE;
    return QEB_RESULT_OK;
  }
  return deliverLines(trace, read, lines.length, /*endOfData=*/false);
}

qebResult_t readSwipeLines(Trace& trace, Read& read) {
  scsSensor_t* sensor = read.ctx.sensor;
  QEB_TRY_OR(trace, warn, scsSensorPostFingerprintBuffer(sensor, read.session.buffer.data(), read.size),
             "scsSensorPostFingerprintBuffer failed with return value %s\n");
  uint32_t length = 0;
  uint32_t endOfData = 0;
  QEB_TRY_OR(trace, warn, scsReadFingerprintData(sensor, read.size, &length, &endOfData),
             "scsReadFingerprintData failed with return value %s\n");
  return deliverLines(trace, read, std::min(length, read.size), endOfData != 0);
}

qebResult_t _joxCaptureReadDataPellory(Read& read) {
  Trace trace{kSystemCore};
  read.status = JOX_EVENT_CAPTURE_STATUS_NONE;
  joxCaptureSession_t& session = read.session;
  if (session.mode() == JOX_CAPTURE_MODE_IR_ON_SENSOR) return trace.leave(readImageChunk(trace, read));

  if (session.hIr == nullptr) return noCapture(trace);
  QEB_TRY(trace, growBuffer(trace, session.buffer, read.size));
  return trace.leave(session.mode() == JOX_CAPTURE_MODE_FRAMES ? readFrameLines(trace, read)
                                                               : readSwipeLines(trace, read));
}

// ---- Lurvik

qebResult_t refreshCounters(Trace& trace, joxCaptureCtx_t& ctx) {
  uint8_t transport = 0;
  QEB_TRY_OR(trace, warn, scsSensorGetCommIface(ctx.sensor, &transport),
             "scsSensorGetCommIface failed with status: %s\n");
  if (transport != PAL_TRANSPORT_SPI) return QEB_RESULT_OK;
  return warnOnFailure(trace, scsGetDeviceState(ctx.sensor, SCS_DEVICE_STATE_COUNTERS, &ctx.lastDeviceState),
                       "scsGetDeviceState failed with status: %s\n");
}

qebResult_t finishFrames(Trace& trace, Read& read) {
  read.status = JOX_EVENT_CAPTURE_STATUS_COMPLETE;
  return endSensorCapture(trace, read.ctx, 0);
}

qebResult_t deliverFrame(Trace& trace, Read& read, const qebBlobData_s& frame, uint16_t frameIndex) {
  if (read.copyRoom.size() >= frame.length) read.copied = pal::copyBytes(read.copyRoom, pal::bytesOf(frame));
  qebIrSensorData_t block{};
  block.length = frame.length;
  block.frames = 1;
  QEB_CHECK(feedImager(trace, read.session, block));
  if (read.session.imagerDone) return finishFrames(trace, read);

  read.status = fingerStatus(trace, block, JOX_EVENT_CAPTURE_STATUS_WAIT);
  // The driver counts the sensor's newest frame in one byte.
  const bool behind = read.ctx.lastDeviceState.acqNum != static_cast<uint8_t>(frameIndex);
  if (behind) read.status |= JOX_EVENT_CAPTURE_STATUS_MORE_DATA;
  return QEB_RESULT_OK;
}

qebResult_t _joxCaptureReadDataLurvik(Read& read) {
  Trace trace{kSystemCore};
  joxCaptureSession_t& session = read.session;
  const bool raw = session.mode() == JOX_CAPTURE_MODE_RAW_FRAMES;
  if (!session.buffer || (!raw && session.hIr == nullptr)) return noCapture(trace);

  qebBlobData_s frame = session.buffer.blob();
  uint32_t frameFlags = 0;
  uint16_t frameIndex = 0;
  QEB_TRY_OR(trace, warn, scsSensorFrameRead(read.ctx.sensor, &frame, &frameFlags, &frameIndex),
             "scsSensorFrameRead failed with return value %s\n");
  QEB_TRY(trace, refreshCounters(trace, read.ctx));
  if (raw) return trace.leave(QEB_RESULT_OK);
  if (session.mode() == JOX_CAPTURE_MODE_FRAMES) return trace.leave(deliverFrame(trace, read, frame, frameIndex));

  if ((frameFlags & SCS_FRAME_FLAG_LAST) == 0) {
    return trace.error(QEB_RESULT_SENSOR_MALFUNCTION, "Frame read is failed, the last frame is not received\n");
  }
  session.xfer.total = frame.length;
  return trace.leave(finishFrames(trace, read));
}

}  // namespace

qebResult_t joxCaptureReadData(joxDevice_t* hDevice, uint32_t /*option*/, uint32_t readSize, uint32_t* pStatus,
                               qebBlobData_s* pCopy) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (pStatus == nullptr) return badParameter(trace);
  joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  if (!ctx.captureSession) return noCapture(trace);

  Read read{ctx, *ctx.captureSession, readSize, *pStatus,
            pCopy != nullptr ? pal::bytesOf(*pCopy) : pal::MutableBytes{}};
  qebResult_t result = QEB_RESULT_OK;
  if (isPellory(ctx.sensor)) result = _joxCaptureReadDataPellory(read);
  if (isLurvik(ctx.sensor)) result = _joxCaptureReadDataLurvik(read);
  if (pCopy != nullptr) pCopy->length = read.copied;
  return trace.leave(result);
}
