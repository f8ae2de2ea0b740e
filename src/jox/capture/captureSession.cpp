#include "jox/capture/captureSession.h"

#include "qebIr/dliRT/irDliRT.h"
#include "qebIr/ifsGubrin/ifsGubrin.h"
#include "scs/device/scsLifecycle.h"

using pal::Trace;

joxCaptureSession_t::~joxCaptureSession_t() {
  if (hIr != nullptr) jox::_joxIrStop(*this);
}

namespace jox {
namespace {

constexpr uint32_t kDescriptionMarker = 2;

// Borrows from the device record, whose buffers stay as they are until the next GET_PRINT or calibration.
qebResult_t describeSensor(Trace& trace, scsSensor_t* sensor, joxCaptureSession_t& session) {
  scsPrintConfigurationData_t& description = session.description;
  QEB_TRY_OR(trace, warn, scsSensorGetFlexId(sensor, &description.flexId),
             "scsSensorGetFlexId failed with return value %s\n");
  QEB_TRY_OR(trace, warn, scsSensorGetBitReductionData(sensor, description.bitReduction),
             "scsSensorGetBitReductionData failed with return value %s\n");

  const scs::DeviceRef device{sensor};
  if (!device) return device.error();
  description.transport = device->transport;
  description.idVendor = device->idVendor;
  description.idProduct = device->idProduct;
  description.pFwVersion = device->pFwVersion.get();
  description.timeSlotTable = device->timeSlotTable;
  description.configReply = device->configReply;
  description.getPrint = device->getPrint;
  description.baselineInfo = device->baselineInfo;
  description.hCalResults = device->hCalResults;
  description.marker = kDescriptionMarker;
  description.baselineVariance = device->baselineVariance;
  return QEB_RESULT_OK;
}

qebIrOpenInfo_t openInfoFor(scsSensor_t* sensor, joxCaptureSession_t& session) {
  qebIrOpenInfo_t info{};
  info.hSensor = sensor;
  info.openFlags = QEB_IR_OPEN_CAPTURE;
  if (session.mode() == JOX_CAPTURE_MODE_IR_ON_SENSOR && isFlashless(sensor)) {
    info.openFlags |= QEB_IR_OPEN_DIRECT_IMAGE;
  }
  info.flexId = session.description.flexId;
  info.bitReduction[0] = session.description.bitReduction[0];
  info.bitReduction[1] = session.description.bitReduction[1];
  info.pBaselineInfo = &session.description.baselineInfo;
  info.pReplay = &session.description;
  info.mountOrientation = session.params.mountOrientation;
  info.printMode = session.params.getPrintOption;
  info.captureFlags = session.params.flags;
  info.captureMode = session.mode();
  return info;
}

}  // namespace

joxCaptureSession_t* renewSession(joxCaptureCtx_t& ctx) {
  ctx.captureSession.reset();
  ctx.captureSession = pal::make<joxCaptureSession_t>();
  return ctx.captureSession.get();
}

qebResult_t _joxIrStart(scsSensor_t* sensor, joxCaptureSession_t& session) {
  Trace trace{kSystemCore};
  qebIrInterface_t& imager = session.irInterface;
  if (isLurvik(sensor)) {
    QEB_TRY_OR(trace, warn, ifsGubrinStartup(&imager), "ifsGubrinStartup failed with return value %s\n");
  } else {
    QEB_TRY_OR(trace, warn, irDliRTStartup(&imager), "irDliRTStartup failed with return value %s\n");
  }
  QEB_TRY(trace, describeSensor(trace, sensor, session));
  trace.status("Sensor mount orientation %d\n", session.params.mountOrientation);

  qebIrOpenInfo_t info = openInfoFor(sensor, session);
  void* hIr = nullptr;
  if (const qebResult_t result = imager.open(&hIr, &info); result != QEB_RESULT_OK) {
    if (hIr != nullptr) imager.close(hIr);
    return warnOnFailure(trace, result, "pIrInterface->open failed with return value %s\n");
  }
  session.hIr = hIr;
  trace.status("IR opened.\n");
  return trace.leave(QEB_RESULT_OK);
}

void _joxIrStop(joxCaptureSession_t& session) {
  const Trace trace{kSystemCore};
  if (session.hIr == nullptr) return trace.warn("pCaptureCtx->hIrCtx is NULL \n");
  session.irInterface.close(std::exchange(session.hIr, nullptr));
  trace.status("IR closed.\n");
}

void dropCaptureData(joxCaptureSession_t& session) {
  _joxIrStop(session);
  session.buffer.reset();
  session.xfer = {};
}

qebResult_t stopPrint(pal::Log& log, scsSensor_t* sensor, uint32_t captureFlags) {
  const qebResult_t aborted =
      warnOnFailure(log, scsSensorAbortFingerprint(sensor), "scsSensorAbortFingerprint failed with return value %s\n");
  const qebResult_t stopped =
      (captureFlags & JOX_CAPTURE_PARAM_WAKE_ON_FINGER) == 0
          ? aborted
          : warnOnFailure(log, scsSensorFlushFpData(sensor), "scsSensorFlushFpData failed with return value %s\n");
  const qebResult_t cancelled = warnOnFailure(log, scsSensorCancelAllFingerprintBuffers(sensor),
                                              "scsSensorCancelAllFingerprintBuffers failed with return value %s\n");
  return stopped != QEB_RESULT_OK ? stopped : cancelled;
}

qebResult_t endSensorCapture(pal::Log& log, joxCaptureCtx_t& ctx, uint32_t captureFlags) {
  qebResult_t result = QEB_RESULT_OK;
  if (isPellory(ctx.sensor)) result = stopPrint(log, ctx.sensor, captureFlags);
  if (isLurvik(ctx.sensor)) {
    result = warnOnFailure(log, scsSensorFrameFinish(ctx.sensor), "scsSensorFrameFinish failed with return value %s\n");
  }
  if (result == QEB_RESULT_OK) ctx.sensorCapturing = false;
  return result;
}

qebResult_t findFlexInfo(pal::Log& log, scsSensor_t* sensor, const dliFlexInfo_t*& flex) {
  uint32_t flexId = 0;
  QEB_TRY_OR(log, warn, scsSensorGetFlexId(sensor, &flexId), "scsSensorGetFlexId failed with return value %s\n");
  flex = dliFindFlexInfo(flexId);
  if (flex == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "flex info is null for flex id %d.\n", flexId);
  return QEB_RESULT_OK;
}

}  // namespace jox
