#include "scs/protocol/scsWofCommands.h"

#include "scs/config/scsGetPrintParams.h"
#include "scs/config/scsVariants.h"
#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

// A detector record is its header, the settings and an SO configuration whose length is one of the settings.
constexpr uint32_t kSettingsSize = 20;
constexpr uint32_t kSoLengthOffset = kFwParamHeaderSize + 14;
constexpr uint32_t kSoConfigOffset = kFwParamHeaderSize + kSettingsSize;

struct Calibration {
  const scsCalWof2Param_t& search;
  pal::Bytes record;
};

struct Configuration {
  uint32_t fingerDetectMode;
  pal::Bytes record;
};

struct StatusOutputs {
  uint8_t* pState;
  uint8_t* pEvent;
};

// What to warn when a builder's size query, or its second call, fails.
struct BuilderWarnings {
  const char* size;
  const char* data;
};

// Asks a builder for the size of its record and then for the record. A builder that has none leaves `record` empty.
qebResult_t buildRecord(Command& command, pal::Buffer<>& record, BuilderWarnings warnings, auto builder) {
  qebBlobData_s blob{};
  qebResult_t result = builder(&blob);
  if (result == QEB_RESULT_OK) return result;
  if (result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) return command.warn(result, warnings.size, DbgQebResult(result));

  if (record.allocate(blob.length) != QEB_RESULT_OK) return command.outOfMemory();
  blob = record.blob();
  result = builder(&blob);
  return result == QEB_RESULT_OK ? result : command.warn(result, warnings.data, DbgQebResult(result));
}

uint16_t soConfigLength(pal::Bytes record) {
  pal::ByteReader in{record};
  in.seek(kSoLengthOffset);
  return in.u16();
}

}  // namespace

// ---- Calibration

qebResult_t scsSensorCalWof2(scsSensor_t* hSensor, const scsCalWof2Param_t* pCalWof2Param, qebBlobData_s* pOut) {
  Command command{hSensor};
  command.require(pCalWof2Param != nullptr && pCalWof2Param->replySize >= kStatusSize, "Invalid pCalWof2Param \n");
  QEB_CHECK(command.failure());
  scsSensorDevice_t& device = command.device();
  if (!hasWof2V3(device)) return command.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);

  constexpr char kWarning[] = "Failed to create params for WOF2 calib. Result %s\n";
  pal::Buffer<> record;
  QEB_CHECK(buildRecord(command, record, {kWarning, kWarning}, [&](qebBlobData_s* blob) {
    return scsCreateWofParam(&device, SCS_WOF_PURPOSE_STANDALONE, blob);
  }));

  qebBlobData_s unwanted{};
  qebBlobData_s& out = pOut != nullptr ? *pOut : unwanted;
  if (record.empty()) {
    out.length = 0;
    return QEB_RESULT_OK;
  }
  const Calibration calibration{*pCalWof2Param, record};
  return command.run(SCS_CMD_CAL_WOF2, &calibration, &out);
}

qebResult_t scsSensorSendCalWof2V3_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [search, record] = request.params<Calibration>();
  pal::ByteReader in{record};
  const bool version3 = in.u16() == QEBFW_PARAM_WOE_WOF2_V3;
  in.seek(kSoConfigOffset);
  const pal::Bytes soConfig = in.rest();
  if (!in.ok()) return request.leave(QEB_RESULT_GEN_INVALID);

  // The caller's detector settings take the place of the record's. Any other kind of record is sent as zeros.
  std::array<uint8_t, kSettingsSize> settings{};
  if (version3) {
    pal::ByteWriter out{settings};
    out.u32(search.wof2Ctrl2).u32(search.wof2Thresh).u32(search.wof2ThreshZ1).u16(search.wof2Ctrl1);
    out.u16(soConfigLength(record)).u8(search.calFlags);
  }
  return request.send(
      {u16(search.replySize), u8(search.maxGain), u8(search.minGain), u8(search.startGain), u8(search.stepGain),
       u8(search.maxThresh), u8(search.minThresh), u8(search.pollTime), u8(search.debug), zeros(2), bytes(settings),
       version3 ? bytes(soConfig) : zeros(static_cast<uint32_t>(soConfig.size()))},
      search.replySize - kStatusSize);
}

qebResult_t scsSensorCalWof2CB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const pal::Bytes results = reply.bytes(reply.u32());
  if (result != QEB_RESULT_OK && pUserData != nullptr) reply.outputs<qebBlobData_s>().length = 0;
  if (!reply.ok()) return reply.finish();

  auto& out = reply.outputs<qebBlobData_s>();
  if (out.pData == nullptr) return reply.finish();
  if (results.size() > out.length) {
    return reply.finish(reply.trace.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Insufficient buffer size\n"));
  }
  out.length = pal::copyBytes(pal::bytesOf(out), results);
  return reply.finish();
}

// ---- Arming

qebResult_t scsSensorWofConfigure(scsSensor_t* hSensor, uint32_t fingerDetectMode) {
  Command command{hSensor};
  QEB_CHECK(command.failure());
  scsSensorDevice_t& device = command.device();
  const bool kelto2 = fwVersionOf(device).productType == kTypeKelto2;

  pal::Buffer<> record;
  QEB_CHECK(buildRecord(command, record,
                        {"scsGetWofConfigParam failed to get size with return value %s\n",
                         "scsGetWofConfigParam failed to get data with return value %s\n"},
                        [&](qebBlobData_s* blob) {
                          return kelto2 ? scsGetWofConfigParam_Kelto2(&device, blob)
                                        : scsGetWofConfigParam(&device, blob, 0);
                        }));
  const Configuration configuration{fingerDetectMode, record};
  return command.run(SCS_CMD_WOF2_CONFIGURE, &configuration);
}

qebResult_t scsSensorSendWofConfigure_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [fingerDetectMode, record] = request.params<Configuration>();
  pal::ByteReader in{record};
  in.skip(kFwParamHeaderSize);
  const pal::Bytes detector = in.bytes(kSettingsSize + soConfigLength(record));
  if (!in.ok()) return request.leave(QEB_RESULT_GEN_INVALID);
  return request.send({u8(fingerDetectMode), zeros(3), bytes(detector)});
}

qebResult_t scsSensorWofConfigureCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}

qebResult_t scsSensorWofRxSelect(scsSensor_t* hSensor) {
  Command command{hSensor};
  QEB_CHECK(command.failure());
  pal::Buffer<> record;
  QEB_CHECK(buildRecord(command, record,
                        {"scsGetWof2RxSelectConfigParam failed to get size with return value %s\n",
                         "scsGetWof2RxSelectConfigParam failed to get data with return value %s\n"},
                        [&](qebBlobData_s* blob) { return scsGetWof2RxSelectConfigParam(&command.device(), blob); }));
  if (record.empty()) return QEB_RESULT_OK;  // this module variant has no receivers to choose from
  const pal::Bytes selection = record;
  return command.run(SCS_CMD_RXSELECT, &selection);
}

qebResult_t scsSensorSendWofRxSelect_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  pal::ByteReader in{request.params<pal::Bytes>()};
  in.skip(kFwParamHeaderSize);
  return request.send({bytes(in.rest())});
}

qebResult_t scsSensorWofRxSelectCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finish();
}

// ---- State

qebResult_t scsSensorWofStatusGet(scsSensor_t* hSensor, uint8_t* pFstate, uint8_t* pFevent) {
  Command command{hSensor};
  command.require(pFstate != nullptr, "Invalid pFstate \n");
  command.require(pFevent != nullptr, "Invalid pFevent \n");
  StatusOutputs outputs{pFstate, pFevent};
  return command.run(SCS_CMD_WOF2_STATUS_GET, nullptr, &outputs);
}

qebResult_t scsSensorSendWofStatusGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorWofStatusGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (reply.remaining() < 3) return reply.finish();

  const auto& outputs = reply.outputs<StatusOutputs>();
  reply.skip(1);
  *outputs.pState = reply.u8();
  *outputs.pEvent = reply.u8();
  return reply.finish();
}

qebResult_t scsSensorAutorestartStatusGet(scsSensor_t* hSensor, uint8_t* pFFcount) {
  Command command{hSensor};
  command.require(pFFcount != nullptr, "Invalid pFFcount \n");
  return command.run(SCS_CMD_AUTORESTART_STAT_GET, nullptr, pFFcount);
}

qebResult_t scsSensorSendAutorestartStatusGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorAutorestartStatusGetCB(scsReplyData_t* pReplyData, qebResult_t result,
                                            scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (reply.remaining() != 0) reply.outputs<uint8_t>() = reply.u8();
  return reply.finish();
}
