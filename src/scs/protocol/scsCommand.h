// The path of every firmware command, all on the caller's thread:
//
//   wrapper -> scsSensorSendCommand -> encoder -> scsSend -> scsSendCmd -> secure channel -> driver
//                                                        `-> scsSensorParseReply_V4 -> reply callback
//
// The wrappers are in the other headers of this folder. Unless one says otherwise it returns the failure of the
// transfer or else the mapped firmware status, and writes its outputs only on success. A successful reply that is
// shorter than its fields, or announces more than it or the caller's buffer holds, counts as a malfunction.
#pragma once

#include <array>

#include "pal/spi/qebDrvIoctl.h"
#include "scs/protocol/qebFwCommand.h"
#include "scs/scsSensor.h"

// The slots of gScsCmdList.
enum scsCmdIndex_t : uint32_t {
  SCS_CMD_NONE,
  SCS_CMD_GET_VERSION,
  SCS_CMD_RESET,
  SCS_CMD_GET_STARTINFO,
  SCS_CMD_PEEK,
  SCS_CMD_POKE,
  SCS_CMD_GPIO,
  SCS_CMD_PATCH,
  SCS_CMD_UNLOAD_PATCH,
  SCS_CMD_GET_PRINT,
  SCS_CMD_STOP_PRINT,
  SCS_CMD_GET_FINGER_STATUS,
  SCS_CMD_READ_FPDATA,
  SCS_CMD_GET_NAV_STATUS,
  SCS_CMD_TIDLE_SET,
  SCS_CMD_IFS_STATS_GET,
  SCS_CMD_TAKE_OWNERSHIP,
  SCS_CMD_RESET_OWNERSHIP,
  SCS_CMD_GET_CERTIFICATE,
  SCS_CMD_SECURE_WRAP,
  SCS_CMD_STORAGE_INFO_GET,
  SCS_CMD_STORAGE_PART_FORMAT,
  SCS_CMD_STORAGE_PART_READ,
  SCS_CMD_STORAGE_PART_WRITE,
  SCS_CMD_STORAGE_FWPART_VALIDATE,
  SCS_CMD_STORAGE_FWPART_INFO_GET,
  SCS_CMD_DB_INFO_GET,
  SCS_CMD_DB_OBJECT_CREATE,
  SCS_CMD_DB_OBJECT_DELETE,
  SCS_CMD_DB_OBJECT_INFO_GET,
  SCS_CMD_DB_OBJECT_DATA_GET,
  SCS_CMD_DB_OBJECT_RESTORE,
  SCS_CMD_DB_USER_INFO_GET,
  SCS_CMD_DB_SYSTEM_PARAM_GET,
  SCS_CMD_DB_SYSTEM_PARAM_SET,
  SCS_CMD_DB_CONTAINER_INFO_GET,
  SCS_CMD_AUTH_SESSION_START,
  SCS_CMD_AUTH_SESSION_FINISH,
  SCS_CMD_AUTH_SESSION_STATUS_GET,
  SCS_CMD_AUTH_SESSION_RESULT_GET,
  SCS_CMD_AUTH_SESSION_DATA_GET,
  SCS_CMD_ENROLL_SESSION_START,
  SCS_CMD_ENROLL_SESSION_FINISH,
  SCS_CMD_ENROLL_SESSION_STATUS_GET,
  SCS_CMD_TEMPLATE_UPDATE,
  SCS_CMD_OTPROM_TAG_FIND,
  SCS_CMD_APP_REQUEST,
  SCS_CMD_WOF2_CONFIGURE,
  SCS_CMD_WOF2_STATUS_GET,
  SCS_CMD_READ_RAW_FPDATA,
  SCS_CMD_CAL_WOF2,
  SCS_CMD_RXSELECT,
  SCS_CMD_AUTORESTART_STAT_GET,
  SCS_CMD_CUSTID_GET,
  SCS_CMD_FLUSH_FPDATA,
  SCS_CMD_GET_NAV_STATUS_V2,
  SCS_CMD_FRAME_READ,
  SCS_CMD_FRAME_ACQ,
  SCS_CMD_FRAME_FINISH,
  SCS_CMD_FRAME_DIMENSION_GET,
  SCS_CMD_EVENT_CONFIG,
  SCS_CMD_EVENT_READ,
  SCS_CMD_LNA_BASELINE_GET,
  SCS_CMD_BOOTLDR_PATCH,
  SCS_CMD_FRAME_STREAM,
  SCS_CMD_IOTA_FIND,
  SCS_CMD_COUNT,
};
static_assert(SCS_CMD_COUNT == 66);

// A reply without its status word. pData is null when there is no payload.
struct scsReplyData_t {
  uint32_t payloadLen;
  uint8_t* pData;
};

// What a reply callback fills in.
struct scsCmdUserData_t {
  qebResult_t result;
  palEvent_t* hEvent;  // set by the callback
  void* pOutputs;      // the command's own record
};

// One command on its way to the encoder.
struct scsCmdBlock_t {
  uint32_t scsIndex;
  scsReplyCallback_t callback;
  scsCmdUserData_t* pUserData;
  const void* pParams;  // the command's own record
};

// An encoder builds the request of a block and sends it. It returns the result of the transfer.
using scsCmdEncoder_t = qebResult_t(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex);
using scsCmdEncoderFn_t = scsCmdEncoder_t*;

// The encoder of each slot; null for an empty one.
extern const std::array<scsCmdEncoderFn_t, SCS_CMD_COUNT> gScsCmdList;

// Runs the encoder of the block's slot under a device reference. When it succeeds the block's callback has run.
JOX_API qebResult_t scsSensorSendCommand(scsSensor_t* hSensor, scsCmdBlock_t* pCmd);

// A tracked, zero-filled request of `length` bytes that starts with the id; null when memory runs out.
JOX_API uint8_t* scsSensorCommandAlloc_V4(uint8_t commandId, uint32_t length);

// Exchanges a request, which it frees, for a reply of at most replySize bytes and hands that to the callback.
// The result is that of the transfer, whatever the firmware answered.
JOX_API qebResult_t scsSend(scsSensorDevice_t* pDevice, uint8_t* pRequest, uint32_t requestLength, uint32_t replySize,
                            scsReplyCallback_t callback, scsCmdUserData_t* pUserData);

// The transfer itself, protected while a session is established. The request must be a tracked buffer, as a protected
// record may replace it. pReply brings the largest length expected and receives a new buffer and the length received.
// The caller frees both buffers, also after a failure.
JOX_API qebResult_t scsSendCmd(scsSensorDevice_t* pDevice, qebBlobData_s* pRequest, qebBlobData_s* pReply);

// scsSendCmd under a device reference, for engineering commands. The reply keeps its status word.
JOX_API qebResult_t scsSensorSendCommandBlob(scsSensor_t* hSensor, qebBlobData_s* pCommand, qebBlobData_s* pReply);

// How many replies this thread has received whose status word is the number of a reset of the sensor or a failure
// of the link (0x00C9, 0x00CA). The firmware statuses that the library knows have other numbers, so such a reply
// tells of a sensor that lost its state or of a reply spoiled on its way. An engineering caller, which gets the status
// word as it came, reads the count around its work to tell that from the unit's own answer.
JOX_API uint32_t scsSensorLinkStatusesSeen();

// Splits a reply into status and payload and calls back with the payload and the mapped status.
JOX_API qebResult_t scsSensorParseReply_V4(const uint8_t* pRequest, uint8_t* pReply, uint32_t replyLength,
                                           scsReplyCallback_t callback, scsCmdUserData_t* pUserData);

// The reply callback of commands that answer with a status only.
JOX_API qebResult_t scsSensorGenericCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData);

// Passes a request that is no firmware command to the driver.
JOX_API qebResult_t scsSensorSend(scsSensorDevice_t* pDevice, qebDrvIoctlCode_t code, const void* pIn,
                                  uint32_t inLength, void* pOut, uint32_t outLength, uint32_t* pWritten,
                                  uint32_t reserved);
