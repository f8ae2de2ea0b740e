// Sending GET_PRINT. Its parameter list is built in scsGetPrintList.cpp.
#include "scs/protocol/scsGetPrint.h"

#include "scs/device/scsDeviceValues.h"
#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;

namespace {

constexpr uint32_t kRequestHeaderSize = 5;

struct GetPrintOutputs {
  scsSensor_t* hSensor;
  qebBlobData_s* pCfgReplyOut;
};

// Notes in the device what imaging and the engineering data need to know about the capture.
qebResult_t recordCommand(scsGetPrintRecord_t& record, const scsGetPrintCmd_t& cmd, pal::Bytes frame) {
  if ((cmd.gpFlags & QEB_GETPRINT_PARAM_KEEP_REQUEST) != 0) {
    pal::Buffer<> copy;
    QEB_CHECK(copy.assign(frame.subspan(sizeof(qebFwCmdId_t))));
    pal::deallocate(record.pGpCmdData);
    record.gpCmdDataLen = copy.size();
    record.pGpCmdData = copy.release();
  }
  record.lineLength = cmd.lineLength;
  record.swipeSpeed = cmd.swipeSpeed;
  record.printCfgItem7 = cmd.printCfgItem7;
  record.soClock = cmd.soClock;
  record.bitDepth = cmd.bitDepth;
  return QEB_RESULT_OK;
}

bool mayGetConfigReply(const scsGetPrintCmd_t& cmd) {
  return cmd.gpType != QEB_GETPRINT_TYPE_NAVIGATION || (cmd.gpFlags & QEB_GETPRINT_PARAM_REPLY_CONFIG) != 0;
}

}  // namespace

qebResult_t scsSensorGetFingerprint(scsSensor_t* hSensor, uint16_t lineCount, uint32_t gpType, uint32_t addCalData,
                                    uint32_t gpFlags, uint32_t irOption, const scsPrintConfig_t* pPrintCfg,
                                    qebBlobData_s* pCfgReplyOut) {
  Command command{hSensor};
  QEB_CHECK(command.failure());
  scsGetPrintCmd_t cmd{};
  QEB_TRY(command, scsSensorCreateGetFingerprintParams(hSensor, lineCount, gpType, addCalData, gpFlags, irOption,
                                                       pPrintCfg, &cmd));
  const pal::ScopeExit freeList{[&] { scsSensorFreeGetFingerprintParams(&cmd); }};
  GetPrintOutputs outputs{hSensor, pCfgReplyOut};
  return command.run(SCS_CMD_GET_PRINT, &cmd, &outputs);
}

qebResult_t scsSensorSendGetFingerprint_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const DeviceRef device{hSensor};
  if (!device) return request.leave(device.error());
  const auto& cmd = request.params<scsGetPrintCmd_t>();

  qebBlobData_s blob{};
  if (const qebResult_t result = scsSensorCreateGetFingerprintCmd(&cmd, &blob);
      result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) {
    return request.warn(result, "scsSensorCreateGetFingerprintCmd failed with return value %s\n", DbgQebResult(result));
  }
  pal::Buffer<> frame;
  if (frame.allocate(blob.length) != QEB_RESULT_OK) return request.outOfMemory();
  blob = frame.blob();
  QEB_TRY_OR(request, warn, scsSensorCreateGetFingerprintCmd(&cmd, &blob),
             "scsSensorCreateGetFingerprintCmd 2nd call failed with return value %s\n");

  scsSensorUseMultipleFPBuffers(hSensor, cmd.gpFlags & QEB_GETPRINT_PARAM_MULTIPLE_BUFFERS);
  if (recordCommand(device->getPrint, cmd, frame) != QEB_RESULT_OK) return request.outOfMemory();
  scsSensorSPISwitchToFpMode(device.get(), device->fpBufferMode);

  const uint32_t replySize = kStatusSize + (mayGetConfigReply(cmd) ? commandSpec(scsIndex).replyPayload : 0);
  return request.leave(scsSend(device.get(), frame.release(), blob.length, replySize, pCmd->callback, pCmd->pUserData));
}

// The sensor is capturing whether or not its configuration reply can be kept, so nothing here fails the command.
qebResult_t scsSensorGetFingerprintCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();
  const auto& [hSensor, pCfgReplyOut] = reply.outputs<GetPrintOutputs>();
  if (pCfgReplyOut != nullptr) *pCfgReplyOut = {};
  const pal::Bytes payload = reply.rest();
  if (payload.empty()) return reply.finish();

  const qebBlobData_s configReply = pal::blobOf(payload);
  if (const qebResult_t kept = scsSensorSetConfigReply(hSensor, &configReply); kept != QEB_RESULT_OK) {
    reply.trace.warn("scsSensorSetConfigReply failed with status: %s\n", DbgQebResult(kept));
  } else if (pCfgReplyOut != nullptr) {
    reply.handOut(payload, *pCfgReplyOut);
  }
  return reply.finish();
}

qebResult_t scsSensorCreateGetFingerprintCmd(const scsGetPrintCmd_t* pCmd, qebBlobData_s* pGetPrintBlob) {
  pal::Trace trace{kSystemCommands};
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");
  if (pGetPrintBlob == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pGetPrintBlob.\n");

  uint32_t total = kRequestHeaderSize;
  for (const auto* entry = pCmd->params.first; entry != nullptr; entry = entry->next) total += entry->length;
  const pal::MutableBytes buffer = pal::bytesOf(*pGetPrintBlob);
  if (buffer.size() < total) {
    pGetPrintBlob->length = total;
    return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  }

  pal::ByteWriter out{buffer};
  out.u8(QEBFW_CMD_GET_PRINT).u16(pCmd->lineLength).u16(pCmd->lineCount);
  for (const auto* entry = pCmd->params.first; entry != nullptr; entry = entry->next) {
    out.bytes({entry->pData, entry->length});
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorFreeGetFingerprintParams(scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemCommands};
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");

  scsGetPrintParam_t* entry = std::exchange(pCmd->params, {}).first;
  while (entry != nullptr) {
    if ((entry->flags & SCS_GETPRINT_ENTRY_OWNS_DATA) != 0) pal::deallocate(entry->pData);
    pal::deallocate(std::exchange(entry, entry->next));
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorSPISwitchToFpMode(scsSensorDevice_t* pDevice, uint32_t fpBufferMode) {
  pal::Trace trace{kSystemCommands};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device handle received.\n");
  const palFpMode_t mode{.lineLength = pDevice->getPrint.lineLength, .bufferMode = fpBufferMode};
  return trace.leave(
      scsSensorSend(pDevice, QEBDRV_IOCTL_SWITCH_TO_FP_MODE, &mode, sizeof(mode), nullptr, 0, nullptr, 0));
}

qebResult_t scsSensorUseMultipleFPBuffers(scsSensor_t* hSensor, uint32_t mode) {
  if (scsSensorValidate(hSensor) == QEB_RESULT_OK) hSensor->pSensorDevice->fpBufferMode = mode;
  return QEB_RESULT_OK;
}
