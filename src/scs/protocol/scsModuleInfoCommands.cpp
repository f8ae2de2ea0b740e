#include "scs/protocol/scsModuleInfoCommands.h"

#include <algorithm>

#include "scs/calibration/scsCalParams.h"
#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

constexpr uint32_t kOtpTagHeaderSize = 12;
constexpr uint32_t kOtpRoomForAllTags = 4096;
constexpr uint16_t kIotaFlagReadData = 0x2;
// No item is larger than the largest flash part. A sensor must not make us allocate gigabytes.
constexpr uint32_t kIotaMaxSize = 8 * 1024 * 1024;
// Nor hold us up for hours by sending it a byte at a time. The largest item fills 128 replies.
constexpr uint32_t kIotaMaxReplies = 1024;

struct OtpQuery {
  uint8_t selector;
  uint8_t tagType;
  uint8_t tagCount;
  uint8_t selectorFlags;
  uint32_t selectorWord;
};

struct OtpOutputs {
  uint32_t* pFreeSpace;
  uint32_t* pTagsFound;
  scsOtpRomTag_t** ppTags;
};

// An item that arrives in pieces.
struct IotaTransfer {
  uint16_t type;
  uint16_t flags;
  pal::Buffer<> item;  // allocated by the first reply
  uint32_t received = 0;
};

struct IdOutputs {
  uint32_t* pCustomerId;
  uint32_t* pProjectId;
};

// Stops early, and still succeeds, when the reply turns out malformed: the reader tells.
qebResult_t readOtpTags(Reply& reply, std::span<scsOtpRomTag_t> tags) {
  for (scsOtpRomTag_t& tag : tags) {
    tag.tagWord = reply.u32();
    tag.length = reply.u16();
    tag.tagByte = reply.u8();
    reply.skip(1);
    tag.extendedTag = reply.u32();
    const pal::Bytes data = reply.bytes(tag.length);
    if (!reply.ok()) break;

    pal::Buffer<> copy;
    QEB_CHECK(copy.assign(data));
    tag.pData = copy.release();
    reply.trace.warn(" pTagHeader->length = %d \n", tag.length);
    const uint32_t padding = -tag.length % 4;
    reply.skip(std::min(padding, reply.remaining()));  // the last record need not be padded
  }
  return QEB_RESULT_OK;
}

qebResult_t handOutOtpTags(Reply& reply, uint32_t count, scsOtpRomTag_t** ppTags) {
  pal::Buffer<scsOtpRomTag_t> tags;
  QEB_CHECK(tags.allocate(count));
  const qebResult_t result = readOtpTags(reply, tags);
  if (result == QEB_RESULT_OK && reply.ok()) {
    *ppTags = tags.release();
  } else {
    scsFreeotpROMData(tags.release(), count);
  }
  return result;
}

}  // namespace

// ---- OTP tags

qebResult_t scsSensorOtpRomTagFind(scsSensor_t* hSensor, uint8_t selector, uint8_t tagType, uint8_t tagCount,
                                   uint8_t selectorFlags, uint32_t selectorWord, uint32_t* pFreeSpace,
                                   uint32_t* pTagsFound, scsOtpRomTag_t** ppTags) {
  Command command{hSensor};
  command.require(pTagsFound != nullptr, "Invalid Tags found pointer");
  command.require(pFreeSpace != nullptr, "Invalid freeSpace pointer");
  command.require(ppTags != nullptr, "Invalid tag array pointer");
  QEB_CHECK(command.failure());

  *pTagsFound = 0;
  const OtpQuery query{selector, tagType, tagCount, selectorFlags, selectorWord};
  OtpOutputs outputs{pFreeSpace, pTagsFound, ppTags};
  return command.run(SCS_CMD_OTPROM_TAG_FIND, &query, &outputs);
}

qebResult_t scsSensorSendOtpRomTagFind_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& query = request.params<OtpQuery>();
  return request.send(
      {u8(query.selector), u8(query.tagType), u8(query.tagCount), u8(query.selectorFlags), u32(query.selectorWord)},
      query.tagCount != 0 ? query.tagCount * kOtpTagHeaderSize : kOtpRoomForAllTags);
}

qebResult_t scsSensorOtpRomTagFindCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint32_t freeSpace = reply.u32();
  const uint32_t count = reply.u32();
  if (!reply.holds(uint64_t{count} * kOtpTagHeaderSize)) return reply.finish();
  reply.trace.warn(" pOtpRomTagFindReply->ntags = %u \n", count);

  const auto& outputs = reply.outputs<OtpOutputs>();
  if (count != 0 && handOutOtpTags(reply, count, outputs.ppTags) != QEB_RESULT_OK) {
    return reply.finish(reply.trace.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "Failed to allocate memory\n"));
  }
  if (reply.ok()) {
    *outputs.pFreeSpace = freeSpace;
    *outputs.pTagsFound = count;
  }
  return reply.finish();
}

// ---- Typed items

qebResult_t scsSensorIotaRead(scsSensor_t* hSensor, qebBlobData_s* pItem, uint16_t type, uint16_t flags) {
  Command command{hSensor};
  command.require(pItem != nullptr, "Invalid Iota data pointer\n");
  IotaTransfer transfer{type, static_cast<uint16_t>(flags | kIotaFlagReadData)};
  uint32_t replies = 0;
  do {
    if (++replies > kIotaMaxReplies) return QEB_RESULT_SENSOR_MALFUNCTION;
    QEB_CHECK(command.run(SCS_CMD_IOTA_FIND, &transfer, &transfer));
  } while (transfer.received < transfer.item.size());
  *pItem = {transfer.item.size(), transfer.item.release()};
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendIotaFind_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& transfer = request.params<IotaTransfer>();
  constexpr Field kNoLengthLimit = u32(0);
  return request.send({u16(transfer.type), u16(transfer.flags), zeros(4), u32(transfer.received), kNoLengthLimit});
}

qebResult_t scsSensorIotaReadCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint32_t totalLength = reply.u32();
  if (!reply.ok()) return reply.finish();

  auto& transfer = reply.outputs<IotaTransfer>();
  if (!transfer.item) {
    if (totalLength > kIotaMaxSize) reply.fail();
    if (!reply.ok()) return reply.finish();
    if (transfer.item.allocate(totalLength) != QEB_RESULT_OK) return reply.finish(reply.trace.outOfMemory());
  }
  const pal::MutableBytes missing = transfer.item.span().subspan(transfer.received);
  if (!missing.empty() && reply.remaining() == 0) reply.fail();  // asking again would never end
  transfer.received += pal::copyBytes(missing, reply.rest());
  return reply.finish();
}

// ---- Customer and project

// A reply that is cut short or damaged on the way also looks like a refusal, and would make the module another.
constexpr uint32_t kModuleIdAttempts = 3;

qebResult_t scsSensorCustidGet(scsSensor_t* hSensor, uint32_t* pCustomerId, uint32_t* pProjectId) {
  Command command{hSensor};
  command.require(pCustomerId != nullptr, "Invalid custid pointer\n");
  command.require(pProjectId != nullptr, "Invalid projid pointer\n");
  IdOutputs outputs{pCustomerId, pProjectId};
  return command.run(SCS_CMD_CUSTID_GET, nullptr, &outputs);
}

qebResult_t scs::readModuleIdsIfAny(scsSensor_t* hSensor, uint32_t& customerId, uint32_t& projectId) {
  Command command{hSensor};
  IdOutputs outputs{&customerId, &projectId};
  for (uint32_t attempt = 0; attempt < kModuleIdAttempts; ++attempt) {
    const qebResult_t result = command.run(SCS_CMD_CUSTID_GET, nullptr, &outputs);
    if (!command.answered()) return result;
    if (result == QEB_RESULT_OK) break;
  }
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendCustidGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorCustidGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.holds(8)) return reply.finish();

  const auto& outputs = reply.outputs<IdOutputs>();
  *outputs.pCustomerId = reply.u32();
  *outputs.pProjectId = reply.u32();
  return reply.finish();
}
