// Capturing a baseline: either the frame that the firmware computes, or lines that the host averages.
#include <algorithm>

#include "dliUtil/dliLine.h"
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "scs/calibration/scsCalCommon.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsDeviceValues.h"
#include "scs/device/scsFlexId.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsPatch.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/protocol/scsFrameCommands.h"

using namespace scs;

namespace {

constexpr uint32_t kWithCalibrationData = 2;
constexpr uint32_t kBaselineFlags = QEB_GETPRINT_PARAM_REPLY_CONFIG | QEB_GETPRINT_PARAM_NO_MOTION;

// An output blob whose buffer the callee allocates.
struct ReceivedBlob : qebBlobData_s {
  ReceivedBlob() : qebBlobData_s{} {}
  ReceivedBlob(const ReceivedBlob&) = delete;
  ReceivedBlob& operator=(const ReceivedBlob&) = delete;
  ~ReceivedBlob() { pal::deallocate(pData); }
};

// Six frames, of which the first two are dropped while the front end settles; or, with repeated lines, at least two.
uint32_t linesToAcquire(const dliFlexInfo_t& flex, uint32_t rxRepeat) {
  constexpr uint32_t kSwipeLines = 100;
  constexpr uint32_t kLinesPerRow = 6;
  if (flex.rows <= 1) return kSwipeLines;
  const uint32_t linesPerRow = std::max(2 * rxRepeat, kLinesPerRow);
  return linesPerRow * flex.rows + leadingLinesOf(flex) * (linesPerRow / rxRepeat);
}

bool prefersFirmwareBaseline(const scsSensorDevice_t& device, const dliFlexInfo_t& flex,
                             const scsFwExtVersion_t& extension) {
  const scsFwVersion_t version = fwVersionOf(device);
  if (flex.rows != 1 && version.major == kPelloryFwMajor) {
    if (version.minor == 10 || version.minor == 11) return true;
    if (version.minor == 20) return false;
  }
  constexpr uint16_t kLastReleasedMajor = 254;
  return extension.major <= kLastReleasedMajor &&
         (extension.major >= 2 || (extension.major == 1 && extension.minor >= 9));
}

bool usesFirmwareBaseline(const scsSensorDevice_t& device, const dliFlexInfo_t& flex,
                          const scsFwExtVersion_t& extension) {
  if (flex.flexId == 278) return false;
  if (device.idVendor == gModuleVendorId && device.idProduct == SCS_ID_PRODUCT_PREFIXED) return true;
  return pal::Setting<bool>{pal::kKeyCapture, "useFwBaseline", prefersFirmwareBaseline(device, flex, extension)}.read();
}

qebResult_t captureLines(pal::Log& log, scsPowerUpBaselineContext_t& context) {
  constexpr uint32_t kPacketSize = 64;
  scsPrintConfig_t* config = nullptr;
  uint32_t lineLength = 0;
  QEB_TRY_OR(log, warn, scsSensorGetDefaultPrintConfiguration(context.hSensor, &config),
             "scsSensorGetDefaultPrintConfiguration returned: %s\n");
  QEB_TRY_OR(log, warn,
             scsSensorGetUint32DataFromPrintConfig(context.hSensor, config, SCS_PRINT_CFG_LINE_LENGTH, &lineLength),
             "scsSensorGetUint32DataFromPrintConfig returned: %s\n");

  // A transfer is ended by a short packet, so it must not fill its last one.
  const uint32_t lines =
      context.numLinesToAcquire + (context.numLinesToAcquire * lineLength % kPacketSize == 0 ? 1 : 0);
  ReceivedBlob reply;
  ReceivedBlob data;
  QEB_TRY_OR(
      log, warn,
      scsSensorGetCountedLinesSynch(context.hSensor, lineLength, lines, kWithCalibrationData,
                                    kBaselineFlags | QEB_GETPRINT_PARAM_REQUEST_BASELINEDATA, config, &reply, &data),
      "scsSensorGetCountedLinesSynch returned: %s\n");
  if (reply.pData != nullptr) {
    QEB_TRY_OR(log, warn, scsSensorSetConfigReply(context.hSensor, &reply), "scsSensorSetConfigReply failed: %s\n");
  }
  QEB_TRY_OR(log, warn, context.pfnProcessData(&context, data.pData, data.length),
             "failed to retrieve PowerUpBaselineData %s\n");
  return QEB_RESULT_OK;
}

qebResult_t _scsGetBaselineData(const scsSensorDevice_t& device, scsPowerUpBaselineContext_t& context) {
  pal::Trace trace{kSystemGeneral};
  scsFwExtVersion_t extension{};
  QEB_TRY_OR(trace, error, scsSensorGetFwExtVersion(context.hSensor, &extension),
             "scsSensorGetFwExtVersion returned: %s\n");
  const bool useFwBaseline = usesFirmwareBaseline(device, *context.pFlexInfo, extension);
  QEB_TRY_OR(trace, error, scsDownloadGetPrintPatch(context.hSensor), "scsDownloadGetPrintPatch returned: %s\n");
  return trace.leave(useFwBaseline ? scsPelloryGetBaselineFrame(&context) : captureLines(trace, context));
}

// ---- The firmware's frame

qebResult_t awaitFrame(pal::Log& log, scsSensor_t* hSensor) {
  constexpr uint32_t kPollIntervalMs = 20;
  constexpr uint32_t kTimeoutMs = 2000;
  for (const pal::Stopwatch stopwatch; stopwatch.elapsedMs() < kTimeoutMs; palSleep(kPollIntervalMs)) {
    qebBlobData_s nothing{};
    const qebResult_t result = scsSensorReadFpData(hSensor, &nothing);
    if (result == QEB_RESULT_CAPTURE_NO_DATA_YET || result == QEB_RESULT_CAPTURE_FINGER_SETTLED) continue;
    QEB_TRY_OR(log, warn, result, "scsSensorReadFpData failed with return value %s\n");
    return QEB_RESULT_OK;
  }
  return log.warn(QEB_RESULT_GEN_TIMEOUT, "Timeout while waiting for baseline data\n");
}

qebResult_t readFrameBytes(pal::Log& log, scsSensor_t* hSensor, pal::MutableBytes bytes) {
  constexpr size_t kChunkSize = 8192;
  while (!bytes.empty()) {
    const size_t wanted = std::min(bytes.size(), kChunkSize);
    qebBlobData_s chunk = pal::blobOf(bytes.first(wanted));
    QEB_TRY_OR(log, warn, scsSensorReadFpData(hSensor, &chunk), "scsSensorReadFpData failed with return value %s\n");
    log.status("scsSensorReadFpData: dataSize = %d\n", chunk.length);
    if (chunk.length < wanted)
      return log.warn(QEB_RESULT_SENSOR_MALFUNCTION, "insufficient fingerprint data received.\n");
    bytes = bytes.subspan(wanted);
  }
  return QEB_RESULT_OK;
}

qebResult_t readFrame(pal::Log& log, const scsPowerUpBaselineContext_t& context) {
  constexpr uint32_t kPixelsInHeader = 4;
  uint8_t header[16] = {};
  QEB_CHECK(readFrameBytes(log, context.hSensor, header));
  pal::ByteReader in{header};
  const uint32_t rows = in.u16();
  const uint32_t columns = in.u16();

  // Everyone who reads a frame baseline goes by the flex row.
  const dliFlexInfo_t& flex = *context.pFlexInfo;
  if (rows * columns < kPixelsInHeader || (flex.rows > 1 && (rows != flex.rows || columns != flex.columns))) {
    return log.warn(QEB_RESULT_SENSOR_MALFUNCTION, "Unexpected baseline frame of %d x %d pixels.\n", rows, columns);
  }

  pal::Buffer<> frame;
  if (frame.allocate(rows * columns) != QEB_RESULT_OK) return log.outOfMemory();
  pal::copyBytes(frame, std::span{header}.last(kPixelsInHeader));
  QEB_CHECK(readFrameBytes(log, context.hSensor, frame.span().subspan(kPixelsInHeader)));
  log.status("GetBaselineFrame done\n");

  const uint32_t width = DLI_LINE_HEADER_LENGTH + columns;
  pal::Buffer<> lines;
  if (lines.allocate(uint64_t{width} * rows) != QEB_RESULT_OK) return log.outOfMemory();
  pal::ByteWriter out{lines};
  for (pal::ByteReader pixels{frame}; pixels.remaining() != 0;)
    out.zeros(DLI_LINE_HEADER_LENGTH).bytes(pixels.bytes(columns));
  freeBuffers(*context.pBaselineData);
  *context.pBaselineData = {scsBaselineStatusNone, width, rows, lines.release()};
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsPelloryGetBaselineFrame(scsPowerUpBaselineContext_t* pCtx) {
  constexpr uint32_t kFlags = kBaselineFlags | QEB_GETPRINT_PARAM_NO_FINGER_DETECT | QEB_GETPRINT_PARAM_BASELINE_FRAME;
  pal::Trace trace{kSystemGeneral};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid power up baseline context pointer.\n");
  QEB_TRY(trace, scsSensorValidate(pCtx->hSensor));
  scsPrintConfig_t* config = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorGetDefaultPrintConfiguration(pCtx->hSensor, &config),
             "scsSensorGetDefaultPrintConfiguration returned: %s\n");

  ReceivedBlob reply;
  QEB_TRY_OR(
      trace, warn,
      scsSensorGetFingerprint(pCtx->hSensor, 0, QEB_GETPRINT_TYPE_RAW, kWithCalibrationData, kFlags, 0, config, &reply),
      "scsSensorGetFingerprint failed with return value %s\n");
  QEB_TRY_OR(trace, warn, scsSensorSetConfigReply(pCtx->hSensor, &reply), "scsSensorSetConfigReply failed: %s\n");
  QEB_TRY(trace, awaitFrame(trace, pCtx->hSensor));
  return trace.leave(readFrame(trace, *pCtx));
}

qebResult_t scsSensorGetBaselineData(scsSensor_t* hSensor, scsBaselineData_t* pBaselineData, uint32_t bRawBaseline) {
  pal::Trace trace{kSystemGeneral};
  if (pBaselineData == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pBaselineData is NULL.\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const dliFlexInfo_t* flex = nullptr;
  QEB_CHECK(findFlex(trace, device->flexId, flex));
  if (device->productFamily != SCS_PRODUCT_FAMILY_PELLORY) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Unknown product family %d\n", device->productFamily);
  }

  scsBaselineData_t baseline{};
  const pal::ScopeExit freeLeftovers{[&] { freeBuffers(baseline); }};
  scsPowerUpBaselineContext_t context{.hSensor = hSensor,
                                      .numLinesToAcquire = linesToAcquire(*flex, rxRepeatOf(*device)),
                                      .pBaselineData = &baseline,
                                      .pfnProcessData = scsPelloryGetBaselineData,
                                      .pFlexInfo = flex,
                                      .bRawBaseline = bRawBaseline};
  trace.status("****pCtx->numLinesToAcquire %d.\n", context.numLinesToAcquire);
  QEB_TRY_OR(trace, warn, _scsGetBaselineData(*device, context), "Failed to get baseline data.\n");
  *pBaselineData = std::exchange(baseline, {});
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsGetAndValidateBaseline(scsSensor_t* hSensor, uint32_t bFirstSlot, uint32_t /*reserved*/,
                                      uint32_t bRawBaseline) {
  pal::Trace trace{kSystemGeneral};
  scsBaselineInfo_t* info = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorGetBaseLineInfo(hSensor, &info),
             "scsSensorGetBaseLineInfo failed with status: %s\n");
  scsBaselineData_t& captured = info->slots[bFirstSlot != 0 ? SCS_BASELINE_SLOT_FIRST : SCS_BASELINE_SLOT_CAPTURED];
  scsBaselineData_t& processed = info->slots[SCS_BASELINE_SLOT_PROCESSED];

  freeBuffers(captured);
  if (const qebResult_t result = scsSensorGetBaselineData(hSensor, &captured, bRawBaseline); result != QEB_RESULT_OK) {
    // The firmware gives up on a baseline when it keeps seeing a finger.
    return trace.warn(result == QEB_RESULT_CAPTURE_TIMEOUT ? QEB_RESULT_SENSOR_BASELINE_INVALID : result,
                      "scsSensorGetBaselineData failed with status: %s\n", DbgQebResult(result));
  }

  const dliFlexInfo_t* flex = nullptr;
  QEB_CHECK(findSensorFlex(trace, hSensor, flex));
  // Until its pixels have their offsets, such a sensor's empty frame is as rough as a finger.
  const uint32_t validate = bRawBaseline == 1 && (flex->calCaps & DLI_CAL_CAP_HPF_BASELINE) != 0 ? 0 : 1;
  if (validate == 0) {
    trace.warn(
        "Baseline Validation for raw data is skipped for sensors where PxP calibration is enabled. But still status is "
        "set to scsBaselineStatusValid\n");
  }
  QEB_TRY_OR(trace, warn, scsSensorValidateAndProcessBaseLineData(hSensor, &captured, &processed, validate),
             "scsSensorValidateAndProcessBaseLineData failed with status: %s\n");
  if (processed.status != scsBaselineStatusValid || captured.status == scsBaselineStatusInvalid) {
    return trace.warn(QEB_RESULT_SENSOR_BASELINE_INVALID, "Baseline data is not valid.\n");
  }
  trace.status(" Baseline data is valid.  bValidate = %d \n", validate);
  return trace.leave(QEB_RESULT_OK);
}
