#include "scs/protocol/scsDbCommands.h"

#include <algorithm>

#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

struct NewObject {
  uint32_t values[3];
  uint32_t length;
  const uint8_t* pData;
};

// A user or a container, by id or by its unique byte string.
struct Selection {
  uint32_t id;
  uint32_t selector;
  uint32_t uniqueLength;
  const uint8_t* pUnique;

  Field unique() const { return id == 0 ? bytes(pUnique, uniqueLength) : zeros(uniqueLength); }
};

struct SystemParam {
  Field key;
  Field value;
};

struct TextOutputs {
  uint16_t* pSize;
  char* pText;
};

// A variable part of a reply and the caller's place for it.
struct Part {
  qebBlobData_s& to;
  pal::Bytes from;
};

qebResult_t copyParts(std::initializer_list<Part> parts) {
  qebResult_t result = QEB_RESULT_OK;
  for (const auto& [to, from] : parts) {
    if (to.pData == nullptr) continue;
    if (from.size() > to.length) {
      result = QEB_RESULT_GEN_BUFFER_TOO_SMALL;
    } else {
      to.length = pal::copyBytes(pal::bytesOf(to), from);
    }
  }
  return result;
}

qebResult_t sendObjectId(Request& request) { return request.send({u16(request.params<uint32_t>())}); }

}  // namespace

// ---- The database

qebResult_t scsSensorDbInfoGet(scsSensor_t* hSensor, scsDbInfo_t* pDbInfo) {
  Command command{hSensor};
  command.require(pDbInfo != nullptr, "Invalid pDbInfo\n");
  return command.run(SCS_CMD_DB_INFO_GET, nullptr, pDbInfo);
}

qebResult_t scsSensorSendDbInfoGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorDbInfoGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();
  auto& out = reply.outputs<scsDbInfo_t>();
  const scsDbInfo_t info{.header = {reply.u16(), reply.u16()},
                         .values = {reply.u32(), reply.u32(), reply.u32(), reply.u32()},
                         .trailer = reply.u16(),
                         .entryCount = reply.u16(),
                         .entries = out.entries};
  const pal::Bytes entries = reply.bytes(info.entryCount * sizeof(uint16_t));
  if (!reply.ok()) return reply.finish();
  out = info;
  return reply.finish(copyParts({{out.entries, entries}}));
}

// ---- Objects

qebResult_t scsSensorDbObjectInfoGet(scsSensor_t* hSensor, uint32_t objectId, scsDbObjectInfo_t* pDbObjectInfo) {
  Command command{hSensor};
  command.require(pDbObjectInfo != nullptr, "Invalid pDbObjectInfo\n");
  return command.run(SCS_CMD_DB_OBJECT_INFO_GET, &objectId, pDbObjectInfo);
}

qebResult_t scsSensorSendDbObjectInfoGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendObjectId(request);
}

qebResult_t scsSensorDbObjectInfoGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();
  auto& out = reply.outputs<scsDbObjectInfo_t>();
  const scsDbObjectInfo_t info{.header = {reply.u16(), reply.u16(), reply.u16(), reply.u16()},
                               .entryCount = reply.u32(),
                               .entries = out.entries};
  const pal::Bytes entries = reply.bytes(uint64_t{info.entryCount} * sizeof(uint32_t));
  if (!reply.ok()) return reply.finish();
  out = info;
  return reply.finish(copyParts({{out.entries, entries}}));
}

qebResult_t scsSensorDbObjectDataGet(scsSensor_t* hSensor, uint32_t objectId, scsDbObject_t* pDbObject) {
  Command command{hSensor};
  command.require(pDbObject != nullptr, "Invalid pDbObject\n");
  return command.run(SCS_CMD_DB_OBJECT_DATA_GET, &objectId, pDbObject);
}

qebResult_t scsSensorSendDbObjectDataGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendObjectId(request);
}

qebResult_t scsSensorDbObjectDataGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();
  auto& out = reply.outputs<scsDbObject_t>();
  const scsDbObject_t object{
      .header = {reply.u16(), reply.u16(), reply.u16()}, .dataLength = reply.u16(), .data = out.data};
  reply.skip(2);
  const pal::Bytes data = reply.bytes(object.dataLength);
  if (!reply.ok()) return reply.finish();
  out = object;
  return reply.finish(copyParts({{out.data, data}}));
}

qebResult_t scsSensorDbObjectCreate(scsSensor_t* hSensor, uint32_t value1, uint16_t value2, uint16_t value3,
                                    uint32_t dataLength, const uint8_t* pObjectData, uint32_t* pObjectId) {
  Command command{hSensor};
  command.require(pObjectData != nullptr, "Invalid pObjectData\n");
  command.require(pObjectId != nullptr, "Invalid objectid\n");
  const NewObject object{{value1, value2, value3}, dataLength, pObjectData};
  return command.runWithFlashPatch(SCS_CMD_DB_OBJECT_CREATE, &object, pObjectId);
}

qebResult_t scsSensorSendDbObjectCreate_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [values, length, pData] = request.params<NewObject>();
  return request.send({u16(values[0]), u16(values[1]), u16(values[2]), u16(length), bytes(pData, length)});
}

qebResult_t scsSensorDbObjectCreateCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (reply.holds(2)) reply.outputs<uint32_t>() = reply.u16();
  return reply.finish();
}

qebResult_t scsSensorDbObjectRestore(scsSensor_t* hSensor, uint32_t dataLength, uint16_t value,
                                     const uint8_t* pRestoreData, uint16_t* pObjectId) {
  Command command{hSensor};
  command.require(pRestoreData != nullptr, "Invalid pRestoreData\n");
  command.require(pObjectId != nullptr, "Invalid objectid\n");
  const NewObject object{{value}, dataLength, pRestoreData};
  return command.runWithFlashPatch(SCS_CMD_DB_OBJECT_RESTORE, &object, pObjectId);
}

qebResult_t scsSensorSendDbObjectRestore_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [values, length, pData] = request.params<NewObject>();
  return request.send({u32(length), u16(values[0]), zeros(2), bytes(pData, length)});
}

qebResult_t scsSensorDbObjectRestoreCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (reply.holds(2)) reply.outputs<uint16_t>() = reply.u16();
  return reply.finish();
}

qebResult_t scsSensorDbObjectDelete(scsSensor_t* hSensor, uint32_t objectId) {
  return Command{hSensor}.runWithFlashPatch(SCS_CMD_DB_OBJECT_DELETE, &objectId);
}

qebResult_t scsSensorSendDbObjectDelete_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendObjectId(request);
}

// ---- Users

qebResult_t scsSensorDbUserInfoGet(scsSensor_t* hSensor, uint32_t userId, uint32_t selector, uint32_t uuidLength,
                                   const uint8_t* pUUIDData, scsDbUserInfo_t* pDbUserInfo) {
  Command command{hSensor};
  command.require(userId != 0 || pUUIDData != nullptr, "Invalid pUUIDData\n");
  command.require(pDbUserInfo != nullptr, "Invalid pDbUserInfo\n");
  const Selection user{userId, selector, uuidLength, pUUIDData};
  return command.run(SCS_CMD_DB_USER_INFO_GET, &user, pDbUserInfo);
}

qebResult_t scsSensorSendDbUserInfoGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& user = request.params<Selection>();
  return request.send({u16(user.id), u16(user.selector), u16(user.uniqueLength), user.unique()});
}

qebResult_t scsSensorDbUserInfoGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();
  auto& out = reply.outputs<scsDbUserInfo_t>();
  const scsDbUserInfo_t info{reply.u16(), reply.u16(), reply.u16(), reply.u16(), out.partA, out.partB, out.partC};
  const pal::Bytes partA = reply.bytes(info.countA * sizeof(uint64_t));
  const pal::Bytes partB = reply.bytes(info.countB * sizeof(uint64_t));
  const pal::Bytes partC = reply.bytes(info.lengthC);
  if (!reply.ok()) return reply.finish();
  out = info;
  return reply.finish(copyParts({{out.partA, partA}, {out.partB, partB}, {out.partC, partC}}));
}

qebResult_t scsSensorDbContainerInfoGet(scsSensor_t* hSensor, uint32_t containerId, uint32_t ucuidLength,
                                        const uint8_t* pUCUID, scsDbUserContainerInfo_t* pDbUserContainerInfo) {
  Command command{hSensor};
  command.require(containerId != 0 || pUCUID != nullptr, "Invalid pUCUID\n");
  command.require(pDbUserContainerInfo != nullptr, "Invalid pDbUserContainerInfo\n");
  const Selection container{.id = containerId, .uniqueLength = ucuidLength, .pUnique = pUCUID};
  return command.run(SCS_CMD_DB_CONTAINER_INFO_GET, &container, pDbUserContainerInfo);
}

qebResult_t scsSensorSendDbContainerInfoGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& container = request.params<Selection>();
  return request.send({u16(container.id), u16(container.uniqueLength), container.unique()});
}

qebResult_t scsSensorDbContainerInfoGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.ok()) return reply.finish();
  auto& out = reply.outputs<scsDbUserContainerInfo_t>();
  const scsDbUserContainerInfo_t info{reply.u16(), reply.u16(), reply.u16(), out.partA, out.partB};
  reply.skip(2);
  const pal::Bytes partA = reply.bytes(info.countA * sizeof(uint32_t));
  const pal::Bytes partB = reply.bytes(info.lengthB);
  if (!reply.ok()) return reply.finish();
  out = info;
  return reply.finish(copyParts({{out.partA, partA}, {out.partB, partB}}));
}

// ---- System parameters

qebResult_t scsSensorDbSystemParamGet(scsSensor_t* hSensor, const uint8_t* pKey, uint16_t keyLength,
                                      uint16_t* pValueSize, char* pValue) {
  Command command{hSensor};
  command.require(pValueSize != nullptr, "Invalid datasize\n");
  command.require(pValue != nullptr, "Invalid value buffer\n");
  const SystemParam param{bytes(pKey, keyLength)};
  TextOutputs outputs{pValueSize, pValue};
  return command.run(SCS_CMD_DB_SYSTEM_PARAM_GET, &param, &outputs);
}

qebResult_t scsSensorSendDbSystemParamGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const Field key = request.params<SystemParam>().key;
  return request.send({u16(key.size), key});
}

qebResult_t scsSensorDbSystemParamGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint16_t size = reply.u16();
  const pal::Bytes value = reply.bytes(size);
  const auto terminator = std::ranges::find(value, 0);
  if (size > SCS_DB_SYSTEM_PARAM_MAX_SIZE || (size != 0 && terminator == value.end())) reply.fail();
  if (!reply.ok()) return reply.finish();

  const auto& outputs = reply.outputs<TextOutputs>();
  *std::copy(value.begin(), terminator, outputs.pText) = '\0';
  *outputs.pSize = size;
  return reply.finish();
}

qebResult_t scsSensorDbSystemParamSet(scsSensor_t* hSensor, const uint8_t* pKey, const uint8_t* pValue,
                                      uint16_t keyLength, uint16_t valueLength) {
  const SystemParam param{bytes(pKey, keyLength), bytes(pValue, valueLength)};
  return Command{hSensor}.runWithFlashPatch(SCS_CMD_DB_SYSTEM_PARAM_SET, &param);
}

qebResult_t scsSensorSendDbSystemParamSet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& [key, value] = request.params<SystemParam>();
  return request.send({u16(key.size), u16(value.size), key, value});
}
