// Raw fingerprint data of a Pellory sensor, past the imagers.
#include <jox/joxTest.h>

#include "jox/capture/captureSession.h"
#include "jox/factory/rawCommand.h"
#include "pal/os/palTime.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsFlexId.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsPatch.h"
#include "scs/protocol/scsGetPrint.h"

using namespace jox;
using pal::Trace;

namespace {

// A transfer that is a whole number of these has no short packet to end it.
constexpr uint32_t kPacketSize = 64;
constexpr uint32_t kMaxBulkReplySize = 6498;
constexpr uint32_t kLineAverageChunkSize = 4800;
constexpr uint32_t kLineAverageTimeoutMs = 3000;

qebResult_t findLineLength(Trace& trace, scsSensor_t* sensor, scsPrintConfig_t*& config, uint32_t& lineLength) {
  QEB_TRY_OR(trace, warn, scsSensorGetDefaultPrintConfiguration(sensor, &config), "get print configuration failed\n");
  return warnOnFailure(trace,
                       scsSensorGetUint32DataFromPrintConfig(sensor, config, SCS_PRINT_CFG_LINE_LENGTH, &lineLength),
                       "scsSensorGetUint32DataFromPrintConfig failed with return value %s\n");
}

qebResult_t loadGetPrintPatch(Trace& trace, scsSensor_t* sensor) {
  return warnOnFailure(trace, scsDownloadGetPrintPatch(sensor),
                       "scsDownloadGetPrintPatch failed with return value %s\n");
}

qebResult_t postBuffer(Trace& trace, scsSensor_t* sensor, const qebBlobData_s& data) {
  return warnOnFailure(trace, scsSensorPostFingerprintBuffer(sensor, data.pData, data.length),
                       "scsSensorPostFingerprintBuffer returned: %s\n");
}

// Asks until the sensor answers with data, or the time since `waiting` began is up.
qebResult_t readLineAverage(Trace& trace, scsSensor_t* sensor, qebBlobData_s& data, const pal::Stopwatch& waiting) {
  qebResult_t result = QEB_RESULT_CAPTURE_NO_DATA_YET;
  while (result == QEB_RESULT_CAPTURE_NO_DATA_YET || result == QEB_RESULT_CAPTURE_FINGER_SETTLED) {
    const bool inTime = waiting.elapsedMs() < kLineAverageTimeoutMs;
    result = inTime ? scsSensorReadLineAvgRawFpData(sensor, &data) : QEB_RESULT_GEN_TIMEOUT;
  }
  return warnOnFailure(trace, result, "scsSensorReadLineAvgRawFpData failed with result %d\n");
}

// ---- The caller's own GET_PRINT

qebResult_t sendBulkCommand(Trace& trace, scsSensor_t* sensor, pal::Bytes command, const qebBlobData_s& data,
                            pal::Buffer<>& reply) {
  pal::ByteReader in{command};
  in.skip(sizeof(qebFwCmdId_t));
  const uint16_t lineLength = in.u16();
  if (!in.ok()) return badParameter(trace);
  pal::Buffer<> request;
  if (request.assign(command) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);

  QEB_TRY_OR(trace, warn, scsSensorSwitchToFpMode(sensor, lineLength), "joxTestSwitchToFpMode error %s\n");
  QEB_CHECK(postBuffer(trace, sensor, data));
  QEB_TRY_OR(trace, warn, scsDownloadGetPrintPatch(sensor), "scsDownloadGetPrintPatch failed with: %s\n");
  return warnOnFailure(trace, sendRaw(sensor, std::move(request), kMaxBulkReplySize, reply),
                       "scsSensorSendCommandBlob failed with return value %s\n");
}

qebResult_t getPrintBulk(Trace& trace, joxDevice_t*& hDevice, const qebBlobData_s* command, qebBlobData_s* data,
                         uint32_t mode, pal::Buffer<>& reply, const char* noReply) {
  QEB_CHECK(checkHandle(trace, hDevice));
  if (command == nullptr || data == nullptr) return nullPointerReceived(trace);
  scsSensor_t* sensor = sensorOf(hDevice);
  const scs::DeviceRef device{sensor};
  if (!device) return device.error();

  QEB_CHECK(sendBulkCommand(trace, sensor, pal::bytesOf(*command), *data, reply));
  if (!reply) return trace.error(QEB_RESULT_GEN_NULL_POINTER, noReply);
  if (const qebFwStatus_t status = statusOf(reply); status != QEBFW_STATUS_OK) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "scsSensorSendCommandBlob() reply indicates a failure (%d).\n", status);
  }

  if (mode == JOX_TEST_MODE_LINE_AVERAGE) return readLineAverage(trace, sensor, *data, pal::Stopwatch{});
  uint32_t length = 0;
  uint32_t endOfData = 0;
  const qebResult_t result = scsReadFingerprintData(sensor, data->length, &length, &endOfData);
  data->length = length;
  return result;
}

// ---- Immediate capture

qebResult_t readAveragedLines(Trace& trace, scsSensor_t* sensor, pal::MutableBytes data) {
  pal::Buffer<> buffer;
  if (buffer.allocate(kLineAverageChunkSize) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  const uint32_t wanted = data.size();
  pal::Stopwatch waiting;
  for (uint32_t copied = 0; copied < wanted;) {
    qebBlobData_s chunk = buffer.blob();
    QEB_CHECK(readLineAverage(trace, sensor, chunk, waiting));
    if (chunk.length != 0) waiting.restart();
    copied += pal::copyBytes(data.subspan(copied), pal::bytesOf(chunk));
    trace.status("FpData to copy = %d, Copied = %d, current chunk = %d\n", wanted, copied, chunk.length);
  }
  trace.status("scsSensorReadLineAvgRawFpData success returned %d\n", QEB_RESULT_OK);
  return QEB_RESULT_OK;
}

qebResult_t readPostedLines(Trace& trace, scsSensor_t* sensor, uint32_t wanted) {
  uint32_t length = 0;
  uint32_t endOfData = 0;
  const qebResult_t result = scsReadFingerprintData(sensor, wanted, &length, &endOfData);
  if (length == wanted) return result;
  trace.status("FpData not read completely, dataRead = %d. bufferSize = %d\n\n", length, wanted);
  return result != QEB_RESULT_OK ? result : QEB_RESULT_SENSOR_MALFUNCTION;
}

}  // namespace

qebResult_t joxTestGetRawScanlines(joxDevice_t* hDevice, uint32_t numLines, uint8_t* lines, uint32_t calibrationSwitch,
                                   uint32_t getPrintFlags, uint32_t* pLineLength) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (lines == nullptr || pLineLength == nullptr) return nullPointerReceived(trace);
  scsSensor_t* sensor = sensorOf(hDevice);
  scsPrintConfig_t* config = nullptr;
  uint32_t lineLength = 0;
  QEB_TRY(trace, findLineLength(trace, sensor, config, lineLength));
  if (lineLength > JOX_TEST_SCANLINE_STRIDE || numLines > UINT16_MAX) return badParameter(trace);
  if (numLines * lineLength % kPacketSize == 0) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "ERROR !!! num line * line len is multiple of 64 (%d * %d ). \n",
                       numLines, lineLength);
  }
  QEB_TRY(trace, loadGetPrintPatch(trace, sensor));

  qebBlobData_s blob{};
  const qebResult_t result = scsSensorGetCountedLinesSynch(sensor, lineLength, numLines, calibrationSwitch,
                                                           getPrintFlags, config, nullptr, &blob);
  const pal::Buffer<> captured = adopt(blob);
  QEB_TRY_OR(trace, warn, result, "scsSensorGetCountedLinesSynch failed with return value %s\n");
  pal::ByteReader in{captured};
  for (size_t line = 0; line < numLines; ++line) in.copyTo({lines + line * JOX_TEST_SCANLINE_STRIDE, lineLength});
  *pLineLength = lineLength;
  return trace.leave(in.ok() ? QEB_RESULT_OK : QEB_RESULT_SENSOR_MALFUNCTION);
}

qebResult_t joxTestGetPrintBulk(joxDevice_t* hDevice, const qebBlobData_s* command, qebBlobData_s* data,
                                qebBlobData_s* reply, uint32_t mode) {
  Trace trace{kSystemApi};
  pal::Buffer<> received;
  QEB_TRY(trace, getPrintBulk(trace, hDevice, command, data, mode, received, "cmdRep.pData is NULL.\n"));
  if (reply != nullptr && reply->length >= received.size()) pal::copyBytes(pal::bytesOf(*reply), received);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxTestGetPrintBulkSaveReqGp(joxDevice_t* hDevice, const qebBlobData_s* command, qebBlobData_s* data,
                                         qebBlobData_s* reply, uint32_t mode) {
  Trace trace{kSystemApi};
  pal::Buffer<> received;
  const qebResult_t result = getPrintBulk(trace, hDevice, command, data, mode, received, "pCmdRep->pData is NULL.\n");
  if (reply != nullptr) *reply = received.releaseBlob();
  return trace.leave(result);
}

qebResult_t joxTestGetPrintBulkFreeReply(qebBlobData_s* reply) {
  Trace trace{kSystemApi};
  if (reply == nullptr) return nullPointerReceived(trace);
  pal::deallocate(std::exchange(reply->pData, nullptr));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxTestRawCaptureInit(joxDevice_t* hDevice, joxRawCaptureInfo_t* rawInfo) {
  Trace trace{kSystemApi};
  if (hDevice == nullptr || rawInfo == nullptr) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "hDevice or rawInfo is/are null.\n");
  }
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (renewSession(*hDevice->captureCtx) == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);

  scsSensor_t* sensor = sensorOf(hDevice);
  qebDeviceInfo_s info{};
  QEB_TRY_OR(trace, error, joxDeviceInfoGet(hDevice, &info), "joxGetDeviceInfo(%d).\n");
  const dliFlexInfo_t* flex = nullptr;
  QEB_TRY(trace, findFlexInfo(trace, sensor, flex));
  rawInfo->numLines = flex->rows;
  rawInfo->lineDivisor = flex->rxRepeat;
  QEB_TRY(trace, findLineLength(trace, sensor, rawInfo->pPrintConfig, rawInfo->lineLength));
  trace.status("numLines and linelength are %d and %d.\n", rawInfo->numLines, rawInfo->lineLength);
  return loadGetPrintPatch(trace, sensor);
}

qebResult_t joxTestReadImmediateData(joxDevice_t* hDevice, uint32_t numLines, uint32_t calibrationSwitch,
                                     uint32_t getPrintFlags, uint32_t mode, const joxRawCaptureInfo_t* rawInfo,
                                     qebBlobData_s* configReply, qebBlobData_s* data) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (rawInfo == nullptr || data == nullptr) return nullPointerReceived(trace);
  *data = {};
  const bool averaged = mode == JOX_TEST_MODE_LINE_AVERAGE;
  const uint32_t divisor = averaged ? rawInfo->lineDivisor : 1;
  const uint64_t scanned = uint64_t{numLines} * rawInfo->lineLength;
  if (divisor == 0 || scanned > UINT32_MAX) return badParameter(trace);

  scsSensor_t* sensor = sensorOf(hDevice);
  const pal::ScopeExit stop{[&] { joxCaptureAbort(hDevice); }};
  pal::Buffer<> buffer;
  if (buffer.allocate(uint64_t{numLines / divisor} * rawInfo->lineLength) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  *data = buffer.releaseBlob();
  if (!averaged) QEB_TRY(trace, postBuffer(trace, sensor, *data));

  const auto lineCount = static_cast<uint16_t>(scanned % kPacketSize == 0 ? numLines + 1 : numLines);
  const uint32_t type = averaged ? QEB_GETPRINT_TYPE_LINE_AVERAGE : QEB_GETPRINT_TYPE_RAW;
  QEB_TRY_OR(trace, warn,
             scsSensorGetFingerprint(sensor, lineCount, type, calibrationSwitch, getPrintFlags, 0,
                                     rawInfo->pPrintConfig, configReply),
             "scsSensorGetFingerprint returned: %s\n");
  return trace.leave(averaged ? readAveragedLines(trace, sensor, pal::bytesOf(*data))
                              : readPostedLines(trace, sensor, data->length));
}
