#include "scs/protocol/scsMatchCommands.h"

#include <algorithm>

#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

constexpr uint8_t kNothingFollows = 219;  // in place of the marker of statistics or debug information
constexpr uint32_t kStatisticsRoom = 16;
constexpr uint32_t kDebugInfoSize = 8 + sizeof(scsStatusDbgInfo_t::data);

struct AuthStart {
  uint32_t params[5];
  Field addData;
};

struct AuthDataQuery {
  uint32_t sessionId;
  uint32_t dataType;
  Field paramData;
};

struct EnrollStart {
  uint32_t sessionId;
  uint32_t enrollParam;
};

// Both the parameters and the outputs of a status query.
struct StatusQuery {
  uint32_t sessionId;
  uint16_t* pStatus;
  uint16_t* pParam;
  scsMocStatInfo_t* pStatistics;
  scsStatusDbgInfo_t* pDebugInfo;
};

// ---- The items of an authentication's result

enum ResultTag : uint16_t {
  kTagUserObject = 1,
  kTagScore = 2,
  kTagTemplateId = 3,
  kTagTuid = 4,
  kTagPek = 5,
  kTagIgnored = 6,
  kTagTimeInfo = 7,
  kTagTemplateObject = 8,
};

struct ResultItem {
  ResultTag tag;
  uint16_t length;
  const char* wrongLength;
};

constexpr ResultItem kResultItems[] = {
    {kTagUserObject, 4, "Unexpected data len(%d) for userObj TAG\n"},
    {kTagScore, 4, "Unexpected data len(%d) for score TAG\n"},
    {kTagTemplateId, 2, "Unexpected data len(%d) for templateId TAG\n"},
    {kTagTuid, SCS_AUTH_KEY_SIZE, "Unexpected data len(%d) for TUID TAG\n"},
    {kTagPek, SCS_AUTH_KEY_SIZE, "Unexpected data len(%d) for PEK TAG\n"},
    {kTagTimeInfo, 16, "Unexpected data len(%d) for TIME INFO TAG\n"},
    {kTagTemplateObject, 2, "Unexpected data len(%d) for templateObj TAG\n"},
};

struct AuthResult {
  uint8_t* pPek;
  uint8_t* pTuid;
  uint32_t pekSize;
  uint32_t tuidSize;
  uint32_t userObjectId;
  uint32_t score;
  uint16_t templateId;
  uint16_t templateObjectId;
};

void storeItem(AuthResult& result, uint16_t tag, pal::Bytes data, const pal::Log& log) {
  pal::ByteReader in{data};
  switch (tag) {
    case kTagUserObject: result.userObjectId = in.u32(); break;
    case kTagScore: result.score = in.u32(); break;
    case kTagTemplateId: result.templateId = in.u16(); break;
    case kTagTuid: result.tuidSize = pal::copyBytes({result.pTuid, SCS_AUTH_KEY_SIZE}, data); break;
    case kTagPek: result.pekSize = pal::copyBytes({result.pPek, SCS_AUTH_KEY_SIZE}, data); break;
    case kTagTimeInfo: {
      const uint32_t extractionMs = in.u32();
      in.skip(4);
      log.warn("Feature Extraction: %d ms; Matching: %d ms\n", extractionMs, in.u32());
      break;
    }
    case kTagTemplateObject: result.templateObjectId = in.u16(); break;
    case kTagIgnored: break;
    default: log.error("Unexpected TAG id(%d)\n", tag);
  }
}

void readResultItems(pal::ByteReader in, AuthResult& result, const pal::Log& log) {
  while (in.remaining() != 0) {
    const uint16_t tag = in.u16();
    const uint16_t length = in.u16();
    if (!in.ok()) return log.error("No enough data for tag header.\n");
    const pal::Bytes data = in.bytes(length);
    if (!in.ok()) return log.error("No enough data for tag data.\n");

    for (const ResultItem& item : kResultItems) {
      if (item.tag == tag && item.length != length) return log.error(item.wrongLength, length);
    }
    storeItem(result, tag, data, log);
  }
}

// ---- The records of a template update

enum UpdateRecordType : uint16_t { kRecordTemplate = 0, kRecordEnrollmentStatus = 1, kRecordExtraData = 3 };

constexpr uint32_t kUpdateHeaderSize = 56;
static_assert(SCS_TEMPLATE_RECORD_MAX_SIZE + kUpdateHeaderSize == SCS_TEMPLATE_MAX_SIZE);

struct UpdateOutputs {
  pal::MutableBytes updatedTemplate;
  pal::MutableBytes status;
  pal::MutableBytes extra;
  uint32_t templateSize;
  uint32_t statusSize;
  uint32_t extraSize;
};

void readUpdateRecords(pal::Bytes area, UpdateOutputs& outputs) {
  pal::ByteReader in{area};
  while (in.remaining() != 0) {
    const pal::Bytes fromHeader = area.subspan(in.position());
    const uint16_t type = in.u16();
    const uint16_t length = in.u16();
    in.skip(kUpdateHeaderSize - 4);
    const pal::Bytes data = in.bytes(length);
    if (!in.ok()) return;

    if (type == kRecordTemplate) {
      outputs.templateSize = pal::copyBytes(outputs.updatedTemplate, fromHeader.first(kUpdateHeaderSize + length));
    } else if (type == kRecordEnrollmentStatus) {
      outputs.statusSize = pal::copyBytes(outputs.status, data);
    } else if (type == kRecordExtraData) {
      outputs.extraSize = pal::copyBytes(outputs.extra, data);
    }
  }
}

// The bytes that a 16-bit length announces, as far as the reply holds them.
pal::Bytes announcedArea(Reply& reply, uint32_t limit = UINT16_MAX) {
  const uint32_t announced = reply.u16();
  return reply.bytes(std::min({announced, reply.remaining(), limit}));
}

qebResult_t sendSessionId(Request& request) { return request.send({u32(request.params<uint32_t>())}); }

qebResult_t takeSessionId(Reply& reply) {
  if (reply.holds(4)) reply.outputs<uint32_t>() = reply.u32();
  return reply.finish();
}

}  // namespace

// ---- Authentication

qebResult_t scsSensorAuthSessionStart(scsSensor_t* hSensor, uint8_t param1, uint32_t param2, uint32_t param3,
                                      uint32_t param4, uint16_t param5, uint32_t addDataLength, const uint8_t* pAddData,
                                      uint32_t* pSessionId) {
  Command command{hSensor};
  command.require(pAddData != nullptr || addDataLength == 0, "Invalid pAddData \n");
  command.require(pSessionId != nullptr, "Invalid pSessionId \n");
  const AuthStart start{{param1, param2, param3, param4, param5}, bytes(pAddData, addDataLength)};
  return command.run(SCS_CMD_AUTH_SESSION_START, &start, pSessionId);
}

qebResult_t scsSensorSendAuthSessionStart_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [params, addData] = request.params<AuthStart>();
  return request.send(
      {u8(params[0]), u8(params[1]), u16(params[2]), u16(params[3]), u16(params[4]), u32(addData.size), addData});
}

qebResult_t scsSensorAuthSessionStartCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  return takeSessionId(reply);
}

qebResult_t scsSensorAuthSessionStatusGet(scsSensor_t* hSensor, uint32_t withStatistics, uint32_t sessionId,
                                          uint16_t* pSessionStatus, uint16_t* pParam, scsMocStatInfo_t* pMocStatInfo) {
  Command command{hSensor};
  command.require(pSessionStatus != nullptr, "Invalid pSessionStatus \n");
  command.require(pParam != nullptr, "Invalid pParam \n");
  command.require(withStatistics == 0 || pMocStatInfo != nullptr, "Invalid pMocStatInfo \n");
  StatusQuery query{sessionId, pSessionStatus, pParam, withStatistics != 0 ? pMocStatInfo : nullptr};
  return command.run(SCS_CMD_AUTH_SESSION_STATUS_GET, &query, &query);
}

qebResult_t scsSensorSendAuthSessionStatusGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& query = request.params<StatusQuery>();
  return request.send({u32(query.sessionId)}, query.pStatistics != nullptr ? kStatisticsRoom : 0);
}

qebResult_t scsSensorAuthSessionStatusGetCB(scsReplyData_t* pReplyData, qebResult_t result,
                                            scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint16_t status = reply.u16();
  const uint16_t param = reply.u16();
  const bool hasStatistics = reply.u8() != kNothingFollows;
  if (!reply.ok()) return reply.finish();

  const auto& query = reply.outputs<StatusQuery>();
  if (hasStatistics && query.pStatistics != nullptr) {
    if (!reply.holds(sizeof(scsMocStatInfo_t))) return reply.finish();
    for (uint16_t& value : query.pStatistics->values) value = reply.u16();
  }
  *query.pStatus = status;
  *query.pParam = param;
  return reply.finish();
}

qebResult_t scsSensorAuthSessionResultGet(scsSensor_t* hSensor, uint32_t sessionId, uint32_t* pUsrObjId,
                                          uint32_t* pScore, uint32_t* pMatcherRetCode, uint32_t* pPekSize,
                                          uint16_t* pTemplateIndex, uint16_t* pTemplateId, uint8_t* pPek,
                                          uint32_t* pTuidSize, uint8_t* pTuid, uint16_t* pTemplateObjId) {
  Command command{hSensor};
  command.require(pUsrObjId != nullptr, "Invalid pUsrObjId \n");
  command.require(pScore != nullptr, "Invalid pScore \n");
  command.require(pMatcherRetCode != nullptr, "Invalid pMatcherRetCode \n");
  command.require(pPekSize != nullptr, "Invalid pPekSize \n");
  command.require(pTemplateIndex != nullptr, "Invalid pTemplateIndex \n");
  command.require(pTemplateId != nullptr, "Invalid pTemplateId \n");
  command.require(pPek != nullptr, "Invalid pPek \n");
  command.require(pTuidSize != nullptr, "Invalid pTuidSize \n");
  command.require(pTuid != nullptr, "Invalid pTuid \n");
  command.require(pTemplateObjId != nullptr, "Invalid pTemplateObjId \n");
  AuthResult result{pPek, pTuid};
  QEB_CHECK(command.run(SCS_CMD_AUTH_SESSION_RESULT_GET, &sessionId, &result));

  *pUsrObjId = result.userObjectId;
  *pScore = result.score;
  *pPekSize = result.pekSize;
  *pTemplateId = result.templateId;
  *pTuidSize = result.tuidSize;
  *pTemplateObjId = result.templateObjectId;
  // No item carries these two.
  *pMatcherRetCode = 0;
  *pTemplateIndex = 0;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendAuthSessionResultGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendSessionId(request);
}

qebResult_t scsSensorAuthSessionResultGetCB(scsReplyData_t* pReplyData, qebResult_t result,
                                            scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (result != QEB_RESULT_OK) reply.trace.warn("AuthSessionResultGet failed = %d\n", result);
  const pal::Bytes items = announcedArea(reply);
  if (reply.ok()) readResultItems(pal::ByteReader{items}, reply.outputs<AuthResult>(), reply.trace);
  return reply.finish();
}

qebResult_t scsSensorAuthSessionDataGet(scsSensor_t* hSensor, uint32_t sessionId, uint32_t dataType,
                                        uint16_t paramLength, const uint8_t* pParamData, uint16_t* pAuthDataSize,
                                        uint8_t* pAuthData) {
  Command command{hSensor};
  command.require(pParamData != nullptr || paramLength == 0, "Invalid pParamData \n");
  command.require(pAuthDataSize != nullptr, "Invalid pAuthDataDize \n");
  command.require(pAuthData != nullptr, "Invalid pAuthData \n");
  const AuthDataQuery query{sessionId, dataType, bytes(pParamData, paramLength)};
  qebBlobData_s answer{SCS_AUTH_DATA_MAX_SIZE, pAuthData};
  QEB_CHECK(command.run(SCS_CMD_AUTH_SESSION_DATA_GET, &query, &answer));
  *pAuthDataSize = static_cast<uint16_t>(answer.length);
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendAuthSessionDataGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& query = request.params<AuthDataQuery>();
  return request.send({u32(query.sessionId), u16(query.dataType), u16(query.paramData.size), query.paramData});
}

// Data of type 64 hold a word that callers read in host order, which is the sensor's on every supported processor.
qebResult_t scsSensorAuthSessionDataGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finishWithCountedBytes();
}

qebResult_t scsSensorAuthSessionFinish(scsSensor_t* hSensor, uint32_t sessionId) {
  return Command{hSensor}.run(SCS_CMD_AUTH_SESSION_FINISH, &sessionId);
}

qebResult_t scsSensorSendAuthSessionFinish_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendSessionId(request);
}

// ---- Enrollment

qebResult_t scsSensorEnrollSessionStart(scsSensor_t* hSensor, uint32_t enrollParam, uint32_t* pSessionId) {
  Command command{hSensor};
  command.require(pSessionId != nullptr, "Invalid pSessionId \n");
  QEB_CHECK(command.failure());
  const EnrollStart start{*pSessionId, enrollParam};
  return command.run(SCS_CMD_ENROLL_SESSION_START, &start, pSessionId);
}

qebResult_t scsSensorSendEnrollSessionStart_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& start = request.params<EnrollStart>();
  return request.send({u32(start.sessionId), u8(start.enrollParam), zeros(3)});
}

qebResult_t scsSensorEnrollSessionStartCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  return takeSessionId(reply);
}

qebResult_t scsSensorEnrollSessionStatusGet(scsSensor_t* hSensor, uint16_t* pSessionStatus, uint16_t* pParam,
                                            scsStatusDbgInfo_t* pStatusDbgInfo) {
  Command command{hSensor};
  command.require(pSessionStatus != nullptr, "Invalid pSessionStatus \n");
  command.require(pParam != nullptr, "Invalid pParam \n");
  command.require(pStatusDbgInfo != nullptr, "Invalid pStatusDbgInfo \n");
  StatusQuery query{.pStatus = pSessionStatus, .pParam = pParam, .pDebugInfo = pStatusDbgInfo};
  return command.run(SCS_CMD_ENROLL_SESSION_STATUS_GET, nullptr, &query);
}

qebResult_t scsSensorSendEnrollSessionStatusGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorEnrollSessionStatusGetCB(scsReplyData_t* pReplyData, qebResult_t result,
                                              scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint16_t status = reply.u16();
  const uint16_t param = reply.u16();
  const bool hasDebugInfo = reply.u8() != kNothingFollows;
  pal::ByteReader debug{reply.bytes(hasDebugInfo ? kDebugInfoSize : 0)};  // when empty, it reads as zeros
  if (!reply.ok()) return reply.finish();

  const auto& query = reply.outputs<StatusQuery>();
  *query.pStatus = status;
  *query.pParam = param;
  scsStatusDbgInfo_t& info = *query.pDebugInfo;
  info.valueA = debug.u32();
  info.valueB = debug.u32();
  info.dataLength = static_cast<uint16_t>(pal::copyBytes(info.data, debug.rest()));
  return reply.finish();
}

qebResult_t scsSensorEnrollSessionFinish(scsSensor_t* hSensor, uint32_t sessionId) {
  return Command{hSensor}.run(SCS_CMD_ENROLL_SESSION_FINISH, &sessionId);
}

qebResult_t scsSensorSendEnrollSessionFinish_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendSessionId(request);
}

// ---- Templates

qebResult_t scsSensorTemplateUpdate(scsSensor_t* hSensor, uint16_t inTemplLength, const uint8_t* pInTemplData,
                                    uint16_t* pOutTemplDataSize, uint8_t* pOutTemplData,
                                    uint16_t* pEnrollmentStatusSize, uint8_t* pEnrollmentStatus,
                                    uint32_t* pExtraDataSize, uint8_t* pExtraData) {
  Command command{hSensor};
  command.require(pInTemplData != nullptr, "Invalid pInTemplData \n");
  command.require(pOutTemplDataSize != nullptr, "Invalid pOutTemplDataSize \n");
  command.require(pOutTemplData != nullptr, "Invalid pOutTemplData \n");
  command.require(pEnrollmentStatus != nullptr, "Invalid pEnrollmentStatus \n");
  command.require(pEnrollmentStatusSize != nullptr, "Invalid pEnrollmentStatusSize \n");
  const Field input = bytes(pInTemplData, inTemplLength);
  UpdateOutputs outputs{pal::bytesOf({SCS_TEMPLATE_MAX_SIZE, pOutTemplData}),
                        pal::bytesOf({SCS_TEMPLATE_RECORD_MAX_SIZE, pEnrollmentStatus}),
                        pal::bytesOf({SCS_TEMPLATE_RECORD_MAX_SIZE, pExtraData})};
  QEB_CHECK(command.run(SCS_CMD_TEMPLATE_UPDATE, &input, &outputs));

  *pOutTemplDataSize = static_cast<uint16_t>(outputs.templateSize);
  *pEnrollmentStatusSize = static_cast<uint16_t>(outputs.statusSize);
  if (pExtraDataSize != nullptr) *pExtraDataSize = outputs.extraSize;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendTemplateUpdate_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({request.params<Field>()});
}

qebResult_t scsSensorTemplateUpdateCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  // Within this limit every whole record fits the caller's buffers.
  const pal::Bytes records = announcedArea(reply, SCS_TEMPLATE_MAX_SIZE);
  if (reply.ok()) readUpdateRecords(records, reply.outputs<UpdateOutputs>());
  return reply.finish();
}
