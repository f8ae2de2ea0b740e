#include <jox/joxEngineering.h>

#include <cstddef>
#include <iterator>

#include "jox/joxContext.h"
#include "scs/calibration/calResults.h"
#include "scs/config/qebFwParam.h"
#include "scs/config/scsConfigReply.h"
#include "scs/config/scsPrintConfig.h"

using namespace jox;
using pal::ByteWriter;
using pal::Trace;

static_assert(JOX_ENG_FW_VERSION_SIZE == sizeof(scsFwVersion_t));
static_assert(JOX_ENG_FRAME_DIMENSION_SIZE == sizeof(scsFrameDimension_t));

namespace {

constexpr char kNotImplemented[] = "Specified vendor defined operational mode not implemented(%d).\n";
constexpr char kNoPrintCmd[] = "scsSensorGetPrintCmd failed with status:\n";

constexpr uint32_t kGetPrintHeaderSize = 4;
constexpr uint32_t kDataEncoderSize = 8;
constexpr uint32_t kMinPrintConfigSize = sizeof(joxPrintConfigRecord_t) + scs::kFwParamHeaderSize;

qebResult_t _joxVendorOpParamValidate(const qebBlobData_s* input, uint32_t inputMin, const qebBlobData_s* output,
                                      uint32_t outputMin) {
  Trace trace{kSystemCore};
  if (inputMin != 0) {
    if (input == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "inputDataBlob is null\n");
    if (input->pData == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "inputDataBlob.pData is null\n");
    if (input->length < inputMin) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Provided buffer too small.\n");
  }
  if (outputMin != 0) {
    if (output == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "outputDataBlob is null\n");
    if (output->pData == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "outputDataBlob.pData is null\n");
    if (output->length < outputMin) return trace.error(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Provided buffer too small.\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t nullPointer(Trace& trace) { return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Null pointer received.\n"); }

// Cuts the blob to a record of variable size, or asks for that much.
qebResult_t fitTo(Trace& trace, qebBlobData_s& data, uint32_t size) {
  if (data.length < size) return askForRoom(trace, data, size);
  if (data.pData == nullptr && size != 0) return nullPointer(trace);
  data.length = size;
  return QEB_RESULT_OK;
}

// ---- Items of fixed size. The blob is known to be large enough, but not to be aligned.

qebResult_t _joxDeviceGetFwVersion(scsSensor_t* sensor, qebBlobData_s& data) {
  scsFwVersion_t version{};
  QEB_CHECK(scsSensorGetFwVersion(sensor, &version));
  std::memcpy(data.pData, &version, sizeof version);
  return QEB_RESULT_OK;
}

qebResult_t _joxDeviceGetFrameDimension(scsSensor_t* sensor, qebBlobData_s& data) {
  scsFrameDimension_t dimension{};
  QEB_CHECK(scsSensorFrameDimensionGet(sensor, &dimension));
  std::memcpy(data.pData, &dimension, sizeof dimension);
  return QEB_RESULT_OK;
}

qebResult_t _joxDeviceGetBitReductionData(scsSensor_t* sensor, qebBlobData_s& data) {
  uint32_t values[2] = {};
  QEB_CHECK(scsSensorGetBitReductionData(sensor, values));
  ByteWriter{pal::bytesOf(data)}.u32(values[0]).u32(values[1]);
  return QEB_RESULT_OK;
}

qebResult_t _joxDeviceGetBaselineVariance(scsSensor_t* sensor, qebBlobData_s& data) {
  uint32_t variance = 0;
  QEB_CHECK(scsSensorGetBaselineVariance(sensor, &variance));
  ByteWriter{pal::bytesOf(data)}.u32(variance);
  return QEB_RESULT_OK;
}

qebResult_t _joxDeviceGetCalDataAvailability(scsSensor_t* sensor, qebBlobData_s& data) {
  const scs::DeviceRef device{sensor};
  if (!device) return device.error();
  if (device->bWof2CalibSucceeded == 1) data.pData[0] |= JOX_CALDATA_WOF2;
  return QEB_RESULT_OK;
}

qebResult_t _joxDeviceGetFpEncoderInfo(scsSensor_t* sensor, qebBlobData_s& data) {
  Trace trace{kSystemCore};
  scsGetPrintRecord_t getPrint{};
  const qebResult_t result = scsSensorGetPrintCmd(sensor, &getPrint);
  if (result != QEB_RESULT_OK || getPrint.gpCmdDataLen <= kGetPrintHeaderSize) return trace.warn(result, kNoPrintCmd);

  const qebFwParam_t* encoder = nullptr;
  QEB_TRY_OR(trace, warn,
             scsSensorFindPrintParam(getPrint.pGpCmdData + kGetPrintHeaderSize,
                                     getPrint.gpCmdDataLen - kGetPrintHeaderSize, QEBFW_PARAM_DATA_ENCODER, &encoder),
             "Failed to find QEBFW_PARAM_DATA_ENCODER Parameter block\n");
  if (encoder == nullptr) return trace.leave(QEB_RESULT_OK);
  if (encoder->length != kDataEncoderSize) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid data encoder Parameter block\n");
  }

  pal::ByteReader in{encoder->data()};
  const joxEngFpEncoderInfo_t info{.type = in.u8(), .offset = in.u8(), .pixels = in.u16()};
  ByteWriter{pal::bytesOf(data)}.u8(info.type).u8(info.offset).u16(info.pixels);
  trace.status("fpEncoderInfo: type = %d, offset = %d, pixels = %d\n", info.type, info.offset, info.pixels);
  return trace.leave(QEB_RESULT_OK);
}

// ---- Items of variable size

qebResult_t _joxDeviceGetCalResult(scsSensor_t* sensor, qebBlobData_s& data) {
  Trace trace{kSystemCore};
  calResults_t* results = nullptr;
  uint32_t size = 0;
  QEB_TRY(trace, scsSensorGetCalibrationResults(sensor, &results));
  QEB_TRY(trace, calResultsGetAsBlob(results, &size, nullptr));
  if (size == 0) return trace.leave(QEB_RESULT_OK);

  QEB_TRY(trace, fitTo(trace, data, sizeof(joxEngCalResult_t) + size));
  ByteWriter out{pal::bytesOf(data)};
  out.seek(offsetof(joxEngCalResult_t, size));
  uint8_t* container = out.u32(size).reserve(size).data();
  return trace.leave(calResultsGetAsBlob(results, &size, container));
}

qebResult_t _joxDeviceGetTimeSlotTable(scsSensor_t* sensor, qebBlobData_s& data) {
  Trace trace{kSystemCore};
  qebBlobData_s table{};
  QEB_TRY_OR(trace, error, scsSensorGetTimeSlotTable(sensor, &table.pData, &table.length),
             "scsSensorGetTimeSlotTable failed.\n");
  // This item alone keeps a length that is larger than needed.
  const uint32_t capacity = data.length;
  QEB_TRY(trace, fitTo(trace, data, table.length));
  data.length = capacity;
  pal::copyBytes(pal::bytesOf(data), pal::bytesOf(table));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _joxDeviceGetCfgReplyData(scsSensor_t* sensor, qebBlobData_s& data) {
  Trace trace{kSystemCore};
  qebBlobData_s reply{};
  QEB_TRY_OR(trace, error, scsSensorGetCfgReplyData(sensor, &reply.pData, &reply.length),
             "scsGetConfigReplyParams failed.\n");
  QEB_TRY(trace, fitTo(trace, data, reply.length));
  pal::copyBytes(pal::bytesOf(data), pal::bytesOf(reply));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _joxDeviceGetPrintCmdDataGet(scsSensor_t* sensor, qebBlobData_s& data) {
  Trace trace{kSystemCore};
  scsGetPrintRecord_t record{};
  if (const qebResult_t result = scsSensorGetPrintCmd(sensor, &record); result != QEB_RESULT_OK) {
    return trace.warn(result, kNoPrintCmd);
  }
  const pal::Bytes request = pal::bytesOf({record.gpCmdDataLen, record.pGpCmdData});
  if (request.empty()) return trace.leave(fitTo(trace, data, 0));

  QEB_TRY(trace, fitTo(trace, data, sizeof(joxEngGetPrintCmd_t) + request.size()));
  ByteWriter out{pal::bytesOf(data)};
  out.u32(record.lineLength).u32(record.swipeSpeed).u32(record.printCfgItem7).u32(record.soClock).u32(record.bitDepth);
  out.u32(0).u32(request.size()).bytes(request);
  return trace.leave(QEB_RESULT_OK);
}

constexpr uint32_t kVariableSize = 0;

struct Item {
  qebResult_t (*get)(scsSensor_t* sensor, qebBlobData_s& data);
  uint32_t size;
  const char* statusLine;
  bool logsFailure = true;
};

// By joxEngDataType_t, from 1.
constexpr Item kItems[] = {
    {_joxDeviceGetFwVersion, JOX_ENG_FW_VERSION_SIZE, "JOX_ENG_DATA_ID_GET_FW_VERSION: result = %d.\n"},
    {_joxDeviceGetCalResult, kVariableSize, "JOX_ENG_DATA_TYPE_GET_CALIBRATION_RESULT: result = %d.\n"},
    {_joxDeviceGetTimeSlotTable, kVariableSize, "JOX_ENG_DATA_TYPE_GET_TS_TABLE Status: %d.\n", false},
    {_joxDeviceGetCfgReplyData, kVariableSize, "JOX_ENG_DATA_TYPE_GET_CFG_REPLY_DATA Status: %d.\n", false},
    {_joxDeviceGetPrintCmdDataGet, kVariableSize, "JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA Status: %d.\n", false},
    {_joxDeviceGetBitReductionData, sizeof(joxEngBitReduction_t),
     "JOX_ENG_DATA_TYPE_GET_BIT_REDUCTION_DATA: result = %d.\n"},
    {_joxDeviceGetBaselineVariance, sizeof(uint32_t), "JOX_ENG_DATA_TYPE_GET_BASELINE_VARIANCE: result = %d.\n"},
    {_joxDeviceGetFpEncoderInfo, sizeof(joxEngFpEncoderInfo_t), "JOX_ENG_DATA_TYPE_GET_FPDATA_ENCODER: result = %d.\n"},
    {_joxDeviceGetCalDataAvailability, sizeof(uint32_t), "JOX_ENG_DATA_TYPE_GET_CALDATA_AVAILABILITY: result = %d.\n"},
    {_joxDeviceGetFrameDimension, JOX_ENG_FRAME_DIMENSION_SIZE, "JOX_ENG_DATA_ID_GET_FRAME_DIMENSION: result = %d.\n"},
};

// By joxEngBaselineType_t.
constexpr scsBaselineSlot_t kBaselineSlots[] = {SCS_BASELINE_SLOT_CAPTURED, SCS_BASELINE_SLOT_FIRST,
                                                SCS_BASELINE_SLOT_PROCESSED};

// ---- Vendor operations

qebResult_t _joxDeviceGetPrintConfig(scsSensor_t* sensor, const qebBlobData_s& input, qebBlobData_s& output) {
  Trace trace{kSystemCore};
  pal::ByteReader in{pal::bytesOf(input)};
  const joxPrintConfigQuery_t query{in.u32(), in.u32(), in.u32(), in.u32(), in.u32()};
  scsPrintConfig_t* config = nullptr;
  QEB_TRY_OR(trace, warn,
             scsSensorGetPrintConfigurationDataEx(sensor, query.flexId, query.soClock, query.swipeSpeed, query.bitDepth,
                                                  &config),
             "scsSensorGetPrintConfigurationDataEx failed with return value %s\n");
  if (!scs::isUsable(config)) return trace.leave(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  const pal::ScopeExit release{[&] { scsSensorFreePrintConfiguration(sensor, &config); }};

  QEB_TRY(trace, fitTo(trace, output, sizeof(joxPrintConfigRecord_t) + config->paramLength));
  ByteWriter out{pal::bytesOf(output)};
  for (const uint32_t item : config->items) out.u32(item);
  out.u32(config->paramLength).bytes({config->pParams, config->paramLength});
  return trace.leave(QEB_RESULT_OK);
}

// No sensor has this mode; joxTestGetRawScanlines serves the purpose.
qebResult_t _joxDeviceGetRawScanline() { return QEB_RESULT_GEN_INVALID; }

}  // namespace

qebResult_t joxEngBlobDataGet(joxDevice_t* hDevice, uint32_t type, qebBlobData_s* data) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (type == 0 || type > std::size(kItems)) return trace.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, kNotImplemented, type);
  const Item& item = kItems[type - 1];
  QEB_TRY(trace, _joxVendorOpParamValidate(nullptr, 0, data, item.size));
  if (data == nullptr) return nullPointer(trace);

  const qebResult_t result = item.get(sensorOf(hDevice), *data);
  if (result == QEB_RESULT_OK || item.logsFailure) trace.status(item.statusLine, result);
  return trace.leave(result);
}

qebResult_t joxEngBaselineDataGet(joxDevice_t* hDevice, uint32_t baselineType, qebBlobData_s* data) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (data == nullptr) return nullPointer(trace);
  scsBaselineInfo_t* baselines = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorGetBaseLineInfo(sensorOf(hDevice), &baselines),
             "scsSensorGetBaseLineInfo failed with status: %s\n");
  if (baselineType >= std::size(kBaselineSlots)) {
    trace.status("Invalid baseline type.\n");
    return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  }

  const scsBaselineData_t& baseline = baselines->slots[kBaselineSlots[baselineType]];
  const pal::Bytes samples = pal::bytesOf({baseline.width * baseline.height, baseline.pData});
  if (samples.empty()) return trace.leave(fitTo(trace, *data, 0));
  QEB_TRY(trace, fitTo(trace, *data, sizeof(joxEngBaseline_t) + samples.size()));
  ByteWriter out{pal::bytesOf(*data)};
  out.u32(baseline.status).u32(baseline.width).u32(baseline.height).zeros(sizeof(joxEngBaseline_t::reserved));
  out.bytes(samples);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxVendorDefinedOperation(joxDevice_t* hDevice, uint32_t mode, const qebBlobData_s* input,
                                      qebBlobData_s* output) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (mode == JOX_VENDOR_OP_MODE_GET_PRINT_CONFIG) {
    QEB_TRY(trace, _joxVendorOpParamValidate(input, sizeof(joxPrintConfigQuery_t), output, kMinPrintConfigSize));
    const qebResult_t result = _joxDeviceGetPrintConfig(sensorOf(hDevice), *input, *output);
    trace.status("JOX_VENDOR_OP_MODE_GET_PRINT_CONFIG: result = %d.\n", result);
    return trace.leave(result);
  }
  if (mode == JOX_VENDOR_OP_MODE_GET_RAW_SCANLINE) {
    const qebResult_t result = _joxDeviceGetRawScanline();
    trace.status("JOX_VENDOR_OP_MODE_GET_RAW_SCANLINE: result = %d.\n", result);
    return trace.leave(result);
  }
  return trace.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, kNotImplemented, mode);
}

qebResult_t joxEngUsePersistentData(joxDevice_t* /*hDevice*/, uint32_t /*reserved*/, ...) {
  return Trace{kSystemApi}.leave(QEB_RESULT_OK);
}
