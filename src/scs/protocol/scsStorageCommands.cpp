#include "scs/protocol/scsStorageCommands.h"

#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

constexpr uint32_t kPartitionEntrySize = 12;

struct PartitionAccess {
  uint8_t partitionId;
  uint8_t flag;
  uint32_t offset;
  uint32_t size;
  const uint8_t* pData;
};

}  // namespace

// ---- The flash

qebResult_t scsSensorStorageInfoGet(scsSensor_t* hSensor, scsStorageInfo_t* pStorageInfo) {
  Command command{hSensor};
  command.require(pStorageInfo != nullptr, "Invalid pStorageInfo\n");
  return command.run(SCS_CMD_STORAGE_INFO_GET, nullptr, pStorageInfo);
}

qebResult_t scsSensorSendStorageInfoGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorStorageInfoGetCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  scsStorageInfo_t info{.manufacturerId = reply.u16(),
                        .memoryType = reply.u16(),
                        .unitSize = reply.u16(),
                        .reserved3 = reply.u16(),
                        .unitCount = reply.u16(),
                        .reserved5 = reply.u16(),
                        .partitionCount = reply.u16()};
  if (!reply.holds(info.partitionCount * kPartitionEntrySize)) return reply.finish();

  pal::Buffer<scsStoragePartEntry_t> partitions;
  if (partitions.allocate(info.partitionCount) != QEB_RESULT_OK) {
    return reply.finish(reply.trace.outOfMemory(QEB_RESULT_GEN_INVALID));
  }
  for (scsStoragePartEntry_t& entry : partitions) {
    entry = {.id = reply.u8(), .type = reply.u8(), .access = reply.u16(), .offset = reply.u32(), .size = reply.u32()};
  }
  info.pPartitions = partitions.release();
  reply.outputs<scsStorageInfo_t>() = info;
  return reply.finish();
}

// ---- Partitions

qebResult_t scsSensorStoragePartFormat(scsSensor_t* hSensor, uint8_t partitionId) {
  return Command{hSensor}.runWithFlashPatch(SCS_CMD_STORAGE_PART_FORMAT, &partitionId);
}

qebResult_t scsSensorSendStoragePartFormat_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({u8(request.params<uint8_t>())});
}

qebResult_t scsSensorStoragePartRead(scsSensor_t* hSensor, uint8_t partitionId, uint8_t flag, uint32_t offset,
                                     uint32_t size, uint32_t* pDataSize, uint8_t* pFlashData) {
  Command command{hSensor};
  command.require(pDataSize != nullptr, "Invalid datasize\n");
  command.require(pFlashData != nullptr, "Invalid pFlashData\n");
  const PartitionAccess access{partitionId, flag, offset, size};
  qebBlobData_s data{size, pFlashData};
  QEB_CHECK(command.run(SCS_CMD_STORAGE_PART_READ, &access, &data));
  *pDataSize = data.length;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendStoragePartRead_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& access = request.params<PartitionAccess>();
  return request.send({u8(access.partitionId), u8(access.flag), zeros(2), u32(access.offset), u32(access.size)},
                      access.size);
}

qebResult_t scsSensorStoragePartReadCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint32_t count = reply.u32();
  reply.skip(2);
  if (reply.ok()) reply.fill(reply.outputs<qebBlobData_s>(), count);
  return reply.finish();
}

qebResult_t scsSensorStoragePartWrite(scsSensor_t* hSensor, uint8_t partitionId, uint8_t flag, uint32_t offset,
                                      uint32_t size, const uint8_t* pWriteData, uint32_t* pReplyWord) {
  Command command{hSensor};
  command.require(pWriteData != nullptr, "Invalid pWriteData\n");
  command.require(pReplyWord != nullptr, "Invalid datasize\n");
  const PartitionAccess access{partitionId, flag, offset, size, pWriteData};
  return command.runWithFlashPatch(SCS_CMD_STORAGE_PART_WRITE, &access, pReplyWord);
}

qebResult_t scsSensorSendStoragePartWrite_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& access = request.params<PartitionAccess>();
  return request.send({u8(access.partitionId), u8(access.flag), zeros(2), u32(access.offset), u32(access.size),
                       bytes(access.pData, access.size)});
}

qebResult_t scsSensorStoragePartWriteCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (reply.holds(4)) reply.outputs<uint32_t>() = reply.u32();
  return reply.finish();
}

// ---- The firmware extension

qebResult_t scsSensorStorageFWPartValidate(scsSensor_t* hSensor, const uint8_t* pSignatureData, uint8_t partitionId,
                                           uint8_t flag, uint16_t signatureLength) {
  Command command{hSensor};
  command.require(pSignatureData != nullptr, "Invalid pSignatureData\n");
  const PartitionAccess access{
      .partitionId = partitionId, .flag = flag, .size = signatureLength, .pData = pSignatureData};
  return command.run(SCS_CMD_STORAGE_FWPART_VALIDATE, &access);
}

qebResult_t scsSensorSendStorageFWPartValidate_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  const auto& access = request.params<PartitionAccess>();
  return request.send({u8(access.partitionId), u8(access.flag), u16(access.size), bytes(access.pData, access.size)});
}

qebResult_t scsSensorStorageFWPartInfoGet(scsSensor_t* hSensor, uint8_t partitionId, scsFwPartInfo_t* pFwPartInfo) {
  Command command{hSensor};
  command.require(pFwPartInfo != nullptr, "Invalid pFwPartInfo\n");
  return command.run(SCS_CMD_STORAGE_FWPART_INFO_GET, &partitionId, pFwPartInfo);
}

qebResult_t scsSensorSendStorageFWPartInfoGet_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({u8(request.params<uint8_t>())});
}

qebResult_t scsSensorStorageFWPartInfoGetCB(scsReplyData_t* pReplyData, qebResult_t result,
                                            scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  const uint16_t major = reply.u16();
  const uint16_t minor = reply.u16();
  const uint32_t entryCount = reply.u16();
  const uint32_t build = reply.u32();
  const pal::Bytes entries = reply.bytes(entryCount * SCS_FWPART_ENTRY_SIZE);
  if (!reply.ok()) return reply.finish();

  auto& info = reply.outputs<scsFwPartInfo_t>();
  info.major = major;
  info.minor = minor;
  info.build = build;
  info.entryCount = entryCount;
  if (info.pEntries == nullptr) return reply.finish();
  if (entries.size() > info.entryBytes) return reply.finish(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  info.entryBytes = pal::copyBytes({info.pEntries, info.entryBytes}, entries);
  return reply.finish();
}
