#include "scs/protocol/scsCommand.h"

#include "pal/spi/palSensor.h"
#include "scs/protocol/scsCodec.h"
#include "scs/security/scsTLS.h"
#include "scs/security/tlsRecord.h"

namespace {

void noteRequest(scsSensorDevice_t& device, pal::Bytes request, const pal::Log& log) {
  pal::ByteReader in{request};
  const uint8_t commandId = in.u8();
  if (commandId == QEBFW_CMD_GET_FINGER_STATUS) return;  // polled too often to be logged

  if (scsTLSIsCloseAlertSent(&device) != 0) {
    log.status("CMD SEND: %s\n", "ALERT_CLOSE_SESSION");
  } else {
    scsLogCmdId_CmdSend(commandId);
  }
  if (commandId == QEBFW_CMD_GET_PRINT) device.lastGetPrintWord = in.u16();
}

qebResult_t transfer(const scsSensorDevice_t& device, const qebBlobData_s& request, qebBlobData_s& reply) {
  if (device.idProduct != SCS_ID_PRODUCT_PREFIXED) return palSensorSendCmdData(device.hPalSensor, &request, &reply);

  pal::Buffer<> prefixed;
  if (prefixed.allocate(uint64_t{sizeof(reply.length)} + request.length) != QEB_RESULT_OK) {
    return pal::Log{scs::kSystemDevice}.outOfMemory();
  }
  pal::ByteWriter{prefixed}.u32(reply.length).bytes(pal::bytesOf(request));
  const qebBlobData_s frame = prefixed.blob();
  return palSensorSendCmdData(device.hPalSensor, &frame, &reply);
}

// The firmware refuses a command whose value it cannot take with this status, before it acts on it.
constexpr qebFwStatus_t kInvalidValue = 0x0404;

// A command in clear carries nothing by which the sensor could tell a bit that the link flipped from one that the host
// set, and a flipped id or value is mostly refused as invalid. Such a command is sent once more, unchanged: the link's
// damage is gone then, and a value that the host did get wrong is refused again, which is the answer. A handshake step
// and an alert are never sent twice; the handshake judges its own records.
bool mayBeSpoiledOnTheWay(uint8_t commandId, const qebBlobData_s& reply) {
  if (commandId == QEBFW_CMD_TLS_HANDSHAKE || commandId == TLS_CONTENT_ALERT) return false;
  pal::ByteReader in{pal::bytesOf(reply)};
  const qebFwStatus_t status = in.u16();
  return in.ok() && status == kInvalidValue;
}

// Status words that read as the results of a sensor that reset itself and of a failed link.
constexpr qebFwStatus_t kResetStatus = 0x00C9;
constexpr qebFwStatus_t kFailureStatus = 0x00CA;
static_assert(kResetStatus == QEB_RESULT_SENSOR_RESET && kFailureStatus == QEB_RESULT_SENSOR_MALFUNCTION);

thread_local uint32_t tLinkStatusesSeen = 0;

// A handshake step and an alert answer with bare records, which have no status word.
void noteLinkStatus(uint8_t commandId, const qebBlobData_s& reply) {
  if (commandId == QEBFW_CMD_TLS_HANDSHAKE || commandId == TLS_CONTENT_ALERT) return;
  pal::ByteReader in{pal::bytesOf(reply)};
  const qebFwStatus_t status = in.u16();
  if (in.ok() && (status == kResetStatus || status == kFailureStatus)) ++tLinkStatusesSeen;
}

// One transfer of the request and, when a reply came, its decryption.
qebResult_t exchange(scsSensorDevice_t& device, const qebBlobData_s& request, qebBlobData_s& reply,
                     const pal::Trace& trace) {
  if (const qebResult_t result = transfer(device, request, reply); result != QEB_RESULT_OK) return result;
  if (reply.length == 0) return QEB_RESULT_OK;
  if (const qebResult_t result = scsTLSDecrypt(&device, reply.pData, &reply.length); result != QEB_RESULT_OK) {
    if (result == QEB_RESULT_SENSOR_MALFUNCTION) scsTLSSessionClose(&device, 0);
    trace.error("SSL decryption failed with result 0x%08x\n", result);
    return result;
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsSensorSendCommand(scsSensor_t* hSensor, scsCmdBlock_t* pCmd) {
  pal::Trace trace{scs::kSystemDevice};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Command buffer is NULL\n");

  const scs::DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const scsCmdEncoderFn_t encoder = pCmd->scsIndex < gScsCmdList.size() ? gScsCmdList[pCmd->scsIndex] : nullptr;
  if (encoder == nullptr) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  return trace.leave(encoder(hSensor, pCmd, pCmd->scsIndex));
}

uint8_t* scsSensorCommandAlloc_V4(uint8_t commandId, uint32_t length) {
  auto* pRequest = static_cast<uint8_t*>(pal::allocate(length));
  if (pRequest == nullptr) {
    pal::Log{scs::kSystemCommands}.outOfMemory();
  } else if (length != 0) {
    pRequest[0] = commandId;
  }
  return pRequest;
}

qebResult_t scsSend(scsSensorDevice_t* pDevice, uint8_t* pRequest, uint32_t requestLength, uint32_t replySize,
                    scsReplyCallback_t callback, scsCmdUserData_t* pUserData) {
  pal::Trace trace{scs::kSystemDevice};
  qebBlobData_s request{requestLength, pRequest};
  qebBlobData_s reply{replySize, nullptr};
  const pal::ScopeExit freeBoth{[&] {
    pal::deallocate(request.pData);
    pal::deallocate(reply.pData);
  }};

  if (const qebResult_t result = scsSendCmd(pDevice, &request, &reply); result != QEB_RESULT_OK) {
    // A sensor that has reset itself has lost its patch.
    if (result == QEB_RESULT_SENSOR_RESET && pDevice->pPatchInfoCache) *pDevice->pPatchInfoCache = {};
    return trace.error(result, "Failed to send command. Result= %d\n", result);
  }
  if (pDevice->parseReply == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "No function specified to parse the replies from the driver\n");
  }
  pDevice->parseReply(request.pData, reply.pData, reply.length, callback, pUserData);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSendCmd(scsSensorDevice_t* pDevice, qebBlobData_s* pRequest, qebBlobData_s* pReply) {
  pal::Trace trace{scs::kSystemDevice};
  if (pReply == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid reply buffer.\n");
  pReply->pData = nullptr;
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device handle received.\n");
  if (pRequest == nullptr || pal::bytesOf(*pRequest).empty()) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid command buffer.\n");
  }

  const uint8_t commandId = pRequest->pData[0];
  noteRequest(*pDevice, pal::bytesOf(*pRequest), trace);
  const uint8_t* const written = pRequest->pData;
  QEB_TRY(trace, scsTLSEncrypt(pDevice, &pRequest->pData, &pRequest->length, pReply));
  const bool inClear = pRequest->pData == written;  // a protected request is a new record in a buffer of its own

  const uint32_t replySize = pReply->length;
  pReply->pData = static_cast<uint8_t*>(pal::allocate(replySize));
  if (pReply->pData == nullptr) return trace.outOfMemory();
  QEB_TRY(trace, exchange(*pDevice, *pRequest, *pReply, trace));
  if (inClear && mayBeSpoiledOnTheWay(commandId, *pReply)) {
    trace.warn("The sensor refused command 0x%02X as an invalid value: it is sent once more\n", commandId);
    pReply->length = replySize;
    QEB_TRY(trace, exchange(*pDevice, *pRequest, *pReply, trace));
  }
  if (pReply->length == 0) return trace.leave(QEB_RESULT_OK);
  noteLinkStatus(commandId, *pReply);

  pRequest->pData[0] = commandId;  // the parser needs it, and the buffer may hold a protected record by now
  scsLogCmdID_CmdReply(commandId);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorSendCommandBlob(scsSensor_t* hSensor, qebBlobData_s* pCommand, qebBlobData_s* pReply) {
  pal::Trace trace{scs::kSystemDevice};
  if (pCommand == nullptr || pCommand->pData == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid command buffer.\n");
  }
  if (pReply == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid reply buffer.\n");

  const scs::DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  return trace.leave(scsSendCmd(device.get(), pCommand, pReply));
}

uint32_t scsSensorLinkStatusesSeen() { return tLinkStatusesSeen; }

qebResult_t scsSensorParseReply_V4(const uint8_t* pRequest, uint8_t* pReply, uint32_t replyLength,
                                   scsReplyCallback_t callback, scsCmdUserData_t* pUserData) {
  pal::Trace trace{scs::kSystemDevice};
  if (pRequest == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid request buffer pointer.\n");
  if (pReply == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid reply buffer pointer.\n");
  if (callback == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid callback pointer.\n");

  pal::ByteReader in{{pReply, replyLength}};
  const qebFwStatus_t status = replyLength >= scs::kStatusSize ? in.u16() : QEBFW_STATUS_MISSING;
  if (status != QEBFW_STATUS_OK) trace.status("FW cmd failed with %X status:\n", status);

  scsReplyData_t replyData{};
  if (pRequest[0] == QEBFW_CMD_TLS_HANDSHAKE) {
    replyData = {replyLength, pReply};  // bare records, without a status word
  } else if (replyLength > scs::kStatusSize) {
    replyData = {in.remaining(), pReply + in.position()};
  }
  callback(&replyData, scsSensorStatusToQebResult_V4(status), pUserData);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGenericCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return scs::Reply{pReplyData, result, pUserData}.finish();
}

qebResult_t scsSensorSend(scsSensorDevice_t* pDevice, qebDrvIoctlCode_t code, const void* pIn, uint32_t inLength,
                          void* pOut, uint32_t outLength, uint32_t* pWritten, uint32_t reserved) {
  pal::Trace trace{scs::kSystemDevice};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device handle received.\n");
  return trace.leave(palSensorSend(pDevice->hPalSensor, code, pIn, inLength, pOut, outLength, pWritten, reserved));
}
