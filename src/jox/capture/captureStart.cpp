// Arming the sensor for a capture, and calling it off.
#include "jox/capture/captureSession.h"
#include "qebIr/ifsGubrin/ifsGubrinFrame.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsPatch.h"
#include "scs/protocol/scsGetPrint.h"

using namespace jox;
using pal::Trace;

namespace {

constexpr uint32_t kTransferChunkSize = 8192;
constexpr uint32_t kAddCalibrationData = 2;

// ---- Pellory: GET_PRINT

struct GetPrintRequest {
  uint32_t type = QEB_GETPRINT_TYPE_HOST_IR;
  uint32_t flags = QEB_GETPRINT_PARAM_APPEND_BASELINEDATA | QEB_GETPRINT_PARAM_KEEP_REQUEST |
                   QEB_GETPRINT_PARAM_MULTIPLE_BUFFERS | QEB_GETPRINT_PARAM_NO_MOTION | QEB_GETPRINT_PARAM_REPLY_CONFIG;
};

struct FlagPair {
  uint32_t capture;
  uint32_t getPrint;
};

constexpr FlagPair kFlagPairs[] = {
    {JOX_CAPTURE_PARAM_NO_FINGER_DETECT, QEB_GETPRINT_PARAM_NO_FINGER_DETECT},
    {JOX_CAPTURE_PARAM_WAKE_ON_FINGER, QEB_GETPRINT_PARAM_WAKE_ON_FINGER},
    {JOX_CAPTURE_PARAM_WAIT_FOR_FU, QEB_GETPRINT_PARAM_CAPTURE_WAIT_FOR_FU},
    {JOX_CAPTURE_PARAM_CAPTURE_TILL_FU, QEB_GETPRINT_PARAM_CAPTURE_CAPTURE_TILL_FU},
    {JOX_CAPTURE_PARAM_AUTO_RESTART, QEB_GETPRINT_PARAM_AUTO_RESTART},
    {JOX_CAPTURE_PARAM_IR_OPTION_40, QEB_GETPRINT_PARAM_IR_OPTION_40},
    {JOX_CAPTURE_PARAM_FINGER_DETECT_10US, QEB_GETPRINT_PARAM_FINGER_DETECT_10US},
};

// An FPGA has no analog front end, and so no baseline.
qebResult_t requireBaseline(Trace& trace, scsSensor_t* sensor, const scsFwVersion_t& version) {
  if (version.target == SCS_FW_TARGET_FPGA) return QEB_RESULT_OK;
  scsBaselineInfo_t* baselines = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorGetBaseLineInfo(sensor, &baselines),
             "scsSensorGetBaseLineInfo failed with status: %s\n");
  if (baselines->slots[SCS_BASELINE_SLOT_PROCESSED].status != scsBaselineStatusValid) {
    return trace.warn(QEB_RESULT_SENSOR_RECALIBRATE, "Invalid baseline data\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t loadCapturePatch(Trace& trace, scsSensor_t* sensor, uint16_t mode) {
  if (mode == JOX_CAPTURE_MODE_IR_ON_SENSOR) {
    return warnOnFailure(trace, scsDownloadImgReconPatch(sensor),
                         "scsDownload Image Recon Patch failed with return value %s\n");
  }
  return warnOnFailure(trace, scsDownloadGetPrintPatch(sensor),
                       "scsDownload Get Print Patch failed with return value %s\n");
}

qebResult_t chooseEventWait(Trace& trace, scsSensor_t* sensor, uint8_t productType, joxCaptureSession_t& session) {
  uint8_t transport = 0;
  QEB_CHECK(scsSensorGetCommIface(sensor, &transport));
  const bool kelto = productType == scs::kTypeKelto || productType == scs::kTypeKelto2;
  session.useEventWait = kelto && transport == PAL_TRANSPORT_SPI;
  if (session.useEventWait) trace.status("Product is Kelto SPI\n");
  return QEB_RESULT_OK;
}

qebResult_t applyMode(Trace& trace, uint16_t mode, GetPrintRequest& request) {
  switch (mode) {
    case JOX_CAPTURE_MODE_IR_ON_HOST: return QEB_RESULT_OK;
    case JOX_CAPTURE_MODE_IR_ON_SENSOR:
      request.type = QEB_GETPRINT_TYPE_SENSOR_IR;
      request.flags |= QEB_GETPRINT_PARAM_SENSOR_IR | QEB_GETPRINT_PARAM_ACM;
      return QEB_RESULT_OK;
    case JOX_CAPTURE_MODE_FRAMES:
      request.type = QEB_GETPRINT_TYPE_LINE_AVERAGE;
      request.flags |= QEB_GETPRINT_PARAM_LINE_AVERAGE;
      return QEB_RESULT_OK;
    default: return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid capture mode param is provided %d\n", mode);
  }
}

qebResult_t applyFlags(Trace& trace, uint32_t captureFlags, const dliFlexInfo_t& flex, GetPrintRequest& request) {
  constexpr uint32_t kExclusive = JOX_CAPTURE_PARAM_WAIT_FOR_FU | JOX_CAPTURE_PARAM_CAPTURE_TILL_FU;
  if ((captureFlags & kExclusive) == kExclusive) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM,
                      "Invalid parameters passed. Both JOX_CAPTURE_PARAM_WAIT_FOR_FU and "
                      "JOX_CAPTURE_PARAM_CAPTURE_TILL_FU passed \n");
  }
  for (const FlagPair& pair : kFlagPairs) {
    if ((captureFlags & pair.capture) != 0) request.flags |= pair.getPrint;
  }
  if (flex.midQuartileNormalize == 1) {
    request.flags |= QEB_GETPRINT_PARAM_MIDQUARTILE_BASED_NORMALIZE_ENABLE;
    trace.status("Passing QEB_GETPRINT_PARAM_MIDQUARTILE_BASED_NORMALIZE_ENABLE in getPrintFlags \n");
  } else {
    trace.status("Disabling QEB_GETPRINT_PARAM_MIDQUARTILE_BASED_NORMALIZE_ENABLE in getPrintFlags \n");
  }
  return QEB_RESULT_OK;
}

qebResult_t sendGetPrint(Trace& trace, joxCaptureCtx_t& ctx, const GetPrintRequest& request,
                         const scsPrintConfig_t* config) {
  scsSensor_t* sensor = ctx.sensor;
  joxCaptureSession_t& session = *ctx.captureSession;
  qebBlobData_s reply{};
  const pal::ScopeExit freeReply{[&] { pal::deallocate(reply.pData); }};
  // A request whose reply is lost may still have started the sensor.
  ctx.sensorCapturing = true;
  QEB_TRY_OR(trace, warn,
             scsSensorGetFingerprint(sensor, 0, request.type, kAddCalibrationData, request.flags,
                                     session.params.getPrintOption, config, &reply),
             "scsSensorGetFingerprint failed with return value %s\n");

  pal::ScopeExit stop{[&] { endSensorCapture(trace, ctx, 0); }};
  QEB_TRY_OR(trace, warn, scsSensorSetConfigReply(sensor, &reply), "scsSensorSetConfigReply failed: %s\n");
  // Without flash the sensor has no room for a baseline, so the host has to finish its image.
  if (session.mode() != JOX_CAPTURE_MODE_IR_ON_SENSOR || isFlashless(sensor)) {
    QEB_TRY_OR(trace, warn, _joxIrStart(sensor, session), "_joxIrStart failed: %s\n");
  }
  stop.dismiss();
  return QEB_RESULT_OK;
}

qebResult_t _joxCaptureStartPellory(joxCaptureCtx_t& ctx) {
  Trace trace{kSystemCore};
  scsSensor_t* sensor = ctx.sensor;
  joxCaptureSession_t& session = *ctx.captureSession;

  scsFwVersion_t version{};
  QEB_TRY(trace, scsSensorGetFwVersion(sensor, &version));
  QEB_TRY(trace, requireBaseline(trace, sensor, version));
  QEB_TRY_OR(trace, warn, scsSensorSetFdetectSensitivity(sensor, session.params.fdetectSensitivity),
             "scsSensorSetFdetectSensitivity failed with return value %s\n");
  scsPrintConfig_t* config = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorGetDefaultPrintConfiguration(sensor, &config),
             "scsSensorGetDefaultPrintConfiguration failed with return value %s\n");
  if (config == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pGetPrintConfig is NULL\n");
  const dliFlexInfo_t* flex = nullptr;
  QEB_TRY(trace, findFlexInfo(trace, sensor, flex));

  // A swipe sensor has no frames to choose from.
  if (session.mode() == JOX_CAPTURE_MODE_FRAMES && flex->rows == 1) session.params.mode = JOX_CAPTURE_MODE_IR_ON_HOST;
  QEB_TRY(trace, loadCapturePatch(trace, sensor, session.mode()));
  if (session.mode() == JOX_CAPTURE_MODE_IR_ON_SENSOR) session.xfer.chunkSize = kTransferChunkSize;
  if (session.mode() == JOX_CAPTURE_MODE_FRAMES) {
    QEB_TRY(trace, chooseEventWait(trace, sensor, version.productType, session));
  }

  GetPrintRequest request;
  QEB_TRY(trace, applyMode(trace, session.mode(), request));
  QEB_TRY(trace, applyFlags(trace, session.params.flags, *flex, request));
  return trace.leave(sendGetPrint(trace, ctx, request, config));
}

// ---- Lurvik: frame acquisition

struct Acquisition {
  uint16_t captureMode;
  uint32_t flags;
  uint32_t frameMode;
  uint16_t frameCount;  // 0: until it is finished
  bool usesImager;
};

constexpr Acquisition kAcquisitions[] = {
    {JOX_CAPTURE_MODE_IR_ON_SENSOR, 0, SCS_FRAME_MODE_SELECTED, 1, true},
    {JOX_CAPTURE_MODE_FRAMES, SCS_FRAME_ACQ_CONTINUOUS, SCS_FRAME_MODE_ON_FINGER, 0, true},
    {JOX_CAPTURE_MODE_RAW_FRAMES, SCS_FRAME_ACQ_CONTINUOUS, SCS_FRAME_MODE_IMMEDIATE, 0, false},
};

const Acquisition* findAcquisition(uint16_t captureMode) {
  for (const Acquisition& acquisition : kAcquisitions) {
    if (acquisition.captureMode == captureMode) return &acquisition;
  }
  return nullptr;
}

qebResult_t _joxCaptureStartLurvik(joxCaptureCtx_t& ctx) {
  Trace trace{kSystemCore};
  joxCaptureSession_t& session = *ctx.captureSession;
  scsFrameDimension_t& dimension = session.description.frameDimension;
  QEB_TRY_OR(trace, warn, scsSensorFrameDimensionGet(ctx.sensor, &dimension),
             "scsSensorFrameDimensionGet failed with return value %s\n");
  const Acquisition* acquisition = findAcquisition(session.mode());
  if (acquisition == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Unexpected capture mode %d\n", session.mode());
  }

  // The imager would refuse these dimensions too, but only after they had been trusted with an allocation.
  if (acquisition->usesImager && !ifsGubrin::hasUsableWindow(dimension)) return trace.leave(QEB_RESULT_GEN_INVALID);
  if (session.buffer.allocate(ifsGubrin::rawFrameSize(dimension)) != QEB_RESULT_OK) return trace.outOfMemory();

  ctx.lastDeviceState.acqNum = 0;
  ctx.sensorCapturing = true;
  QEB_TRY_OR(trace, warn,
             scsSensorFrameAcquire(ctx.sensor, acquisition->flags, acquisition->frameMode, acquisition->frameCount),
             "scsSensorFrameAcquire failed with return value %s\n");
  if (!acquisition->usesImager) return trace.leave(QEB_RESULT_OK);

  const qebResult_t result = _joxIrStart(ctx.sensor, session);
  if (result != QEB_RESULT_OK) endSensorCapture(trace, ctx, 0);
  return warnOnFailure(trace, result, "_joxIrStart failed: %s\n");
}

}  // namespace

qebResult_t joxCaptureStart(joxDevice_t* hDevice, const joxCaptureParams_t* params) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (params == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  // The sensor may still hold the data of a capture whose end it never confirmed, a finger that has gone since among
  // them. That capture is ended first, or this one does not start; its image is not kept either way.
  if (ctx.sensorCapturing) {
    const uint32_t flags = ctx.captureSession ? ctx.captureSession->params.flags : 0;
    ctx.captureSession.reset();
    QEB_TRY_OR(trace, warn, endSensorCapture(trace, ctx, flags), "The last capture could not be ended: %s\n");
  }
  joxCaptureSession_t* session = renewSession(ctx);
  if (session == nullptr) return trace.outOfMemory();
  session->params = *params;
  if (isPellory(ctx.sensor)) return trace.leave(_joxCaptureStartPellory(ctx));
  if (isLurvik(ctx.sensor)) return trace.leave(_joxCaptureStartLurvik(ctx));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxCaptureAbort(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  if (!ctx.captureSession && !ctx.sensorCapturing) return trace.warn(QEB_RESULT_OK, "Capture was not started !\n");

  const qebResult_t result = endSensorCapture(trace, ctx, ctx.captureSession ? ctx.captureSession->params.flags : 0);
  if (ctx.captureSession) dropCaptureData(*ctx.captureSession);
  return trace.leave(result);
}
