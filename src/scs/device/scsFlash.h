// The sensor's serial flash: which part it is, and the slow operations on its partitions.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

enum scsPartitionId_t : uint8_t {
  SCS_PARTITION_HOST = 1,
  SCS_PARTITION_FW_EXT = 2,
  SCS_PARTITION_CACHED = 6,  // the device record may hold a copy
};

// The flag byte of every partition read and write.
inline constexpr uint8_t SCS_PARTITION_ACCESS_FLAG = 1;

struct scsStorageMemoryInfo_t {
  char partName[20];
  uint32_t sizeBytes;
  uint8_t deviceId;  // the electronic signature
  uint8_t manufacturerId;
  uint8_t memoryType;
  uint8_t capacityId;
  uint32_t blockSize;
  uint32_t sectorSize;  // what `eraseOpcode` erases
  uint8_t eraseOpcode;
  uint16_t storageParam;
};
static_assert(sizeof(scsStorageMemoryInfo_t) == 40);

// Asks the sensor for its flash and describes that part. An unknown part is no failure, and leaves `*pInfo` alone.
JOX_API qebResult_t scsGetStorageMemoryInfo(scsSensor_t* hSensor, scsStorageMemoryInfo_t* pInfo);

// Erases a partition and forgets what the device record knew of it.
JOX_API qebResult_t scsStoragePartitionsFormat(scsSensor_t* hSensor, uint8_t partition);

// scsSensorStoragePartWrite under time-outs that suit flash.
JOX_API qebResult_t scsStoragePartitionWrite(scsSensor_t* hSensor, uint8_t partitionId, uint8_t flag, uint32_t offset,
                                             uint32_t size, const uint8_t* pData, uint32_t* pReplyWord);
