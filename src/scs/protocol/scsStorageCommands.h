// The partitions of the sensor's serial flash.
#pragma once

#include "scs/protocol/scsCommand.h"

struct scsStoragePartEntry_t {
  uint8_t id;
  uint8_t type;
  uint16_t access;
  uint32_t offset;
  uint32_t size;
};
static_assert(sizeof(scsStoragePartEntry_t) == 12);

struct scsStorageInfo_t {
  uint16_t manufacturerId;
  uint16_t memoryType;
  uint16_t unitSize;  // times unitCount: the size of the flash in bytes
  uint16_t reserved3;
  uint16_t unitCount;
  uint16_t reserved5;
  uint32_t partitionCount;
  scsStoragePartEntry_t* pPartitions;  // the caller frees it, also when it is empty
};

inline constexpr uint32_t SCS_FWPART_ENTRY_SIZE = 12;

// The description of a firmware extension.
struct scsFwPartInfo_t {
  uint16_t major;
  uint16_t minor;
  uint32_t build;
  uint32_t entryCount;  // of modules
  uint32_t entryBytes;  // in: the capacity of pEntries; out: the bytes copied
  uint8_t* pEntries;    // the caller's; null asks for the fields above only
};

// Describes the flash and its partitions.
JOX_API qebResult_t scsSensorStorageInfoGet(scsSensor_t* hSensor, scsStorageInfo_t* pStorageInfo);

// Reads up to `size` bytes of a partition and tells how many it got.
JOX_API qebResult_t scsSensorStoragePartRead(scsSensor_t* hSensor, uint8_t partitionId, uint8_t flag, uint32_t offset,
                                             uint32_t size, uint32_t* pDataSize, uint8_t* pFlashData);

// Erase and write a partition. Both load the flash patch for the command and unload it afterwards.
JOX_API qebResult_t scsSensorStoragePartFormat(scsSensor_t* hSensor, uint8_t partitionId);
JOX_API qebResult_t scsSensorStoragePartWrite(scsSensor_t* hSensor, uint8_t partitionId, uint8_t flag, uint32_t offset,
                                              uint32_t size, const uint8_t* pWriteData, uint32_t* pReplyWord);

// Has the sensor check the signature of a firmware extension that was just written.
JOX_API qebResult_t scsSensorStorageFWPartValidate(scsSensor_t* hSensor, const uint8_t* pSignatureData,
                                                   uint8_t partitionId, uint8_t flag, uint16_t signatureLength);

// Describes the firmware extension in a partition. Too small a buffer for the entries fails, with the rest filled in.
JOX_API qebResult_t scsSensorStorageFWPartInfoGet(scsSensor_t* hSensor, uint8_t partitionId,
                                                  scsFwPartInfo_t* pFwPartInfo);
