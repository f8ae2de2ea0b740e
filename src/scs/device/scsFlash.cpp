#include "scs/device/scsFlash.h"

#include "scs/device/deviceAccess.h"
#include "scs/device/scsPipeTimeouts.h"
#include "scs/protocol/scsStorageCommands.h"

using namespace scs;

namespace {

constexpr uint32_t kFlashTimeoutMs = 10000;
constexpr uint32_t kKiB = 1024;
constexpr uint8_t kBlockErase = 0xD8;
constexpr uint8_t kSectorErase = 0x20;

// clang-format off
constexpr scsStorageMemoryInfo_t tmpflashIDs[] = {
    // name         size         device maker type  code  block      sector     erase
    {"M25P05-A",      64 * kKiB, 0x05,  0x20, 0x20, 0x10, 32 * kKiB, 32 * kKiB, kBlockErase,  4},
    {"M25P10-A",     128 * kKiB, 0x10,  0x20, 0x20, 0x11, 32 * kKiB, 32 * kKiB, kBlockErase,  4},
    {"M25P20",       256 * kKiB, 0x11,  0x20, 0x20, 0x12, 64 * kKiB, 64 * kKiB, kBlockErase,  4},
    {"M25P40",       512 * kKiB, 0x12,  0x20, 0x20, 0x13, 64 * kKiB, 64 * kKiB, kBlockErase,  4},
    {"M25P80",      1024 * kKiB, 0x13,  0x20, 0x20, 0x14, 64 * kKiB, 64 * kKiB, kBlockErase,  4},
    {"M25P16",      2048 * kKiB, 0x14,  0x20, 0x20, 0x15, 64 * kKiB, 64 * kKiB, kBlockErase,  4},
    {"M25P32",      4096 * kKiB, 0x15,  0x20, 0x20, 0x16, 64 * kKiB, 64 * kKiB, kBlockErase,  4},
    {"M25P64",      8192 * kKiB, 0x16,  0x20, 0x20, 0x17, 64 * kKiB, 64 * kKiB, kBlockErase,  4},
    {"SST25VF040B",  512 * kKiB, 0x8D,  0xBF, 0x25, 0x8D, 64 * kKiB, 64 * kKiB, kBlockErase,  4},
    {"W25X10A",      128 * kKiB, 0x10,  0xEF, 0x30, 0x11, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
    {"W25X20A",      256 * kKiB, 0x11,  0xEF, 0x30, 0x12, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
    {"W25X40A",      512 * kKiB, 0x12,  0xEF, 0x30, 0x13, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
    {"W25X80A",     1024 * kKiB, 0x13,  0xEF, 0x30, 0x14, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
    {"W25Q40B",      512 * kKiB, 0x12,  0xEF, 0x40, 0x13, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
    {"W25Q80B",     1024 * kKiB, 0x13,  0xEF, 0x40, 0x14, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
    {"MX25L4006E",   512 * kKiB, 0x12,  0xC2, 0x20, 0x13, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
    {"EN25Q40",      512 * kKiB, 0x12,  0x1C, 0x30, 0x13, 64 * kKiB,  4 * kKiB, kSectorErase, 4},
};
// clang-format on

}  // namespace

qebResult_t scsGetStorageMemoryInfo(scsSensor_t* hSensor, scsStorageMemoryInfo_t* pInfo) {
  pal::Trace trace{kSystemGeneral};
  if (pInfo == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  scsStorageInfo_t flash{};
  QEB_TRY(trace, scsSensorStorageInfoGet(hSensor, &flash));
  pal::deallocate(flash.pPartitions);

  for (const scsStorageMemoryInfo_t& part : tmpflashIDs) {
    if (part.manufacturerId == flash.manufacturerId && part.memoryType == flash.memoryType &&
        part.sizeBytes == uint32_t{flash.unitSize} * flash.unitCount) {
      *pInfo = part;
      break;
    }
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsStoragePartitionsFormat(scsSensor_t* hSensor, uint8_t partition) {
  pal::Trace trace{kSystemGeneral};
  const LongTimeouts timeouts{hSensor, kFlashTimeoutMs};
  if (!timeouts) return trace.leave(timeouts.error());
  QEB_TRY_OR(trace, warn, scsSensorStoragePartFormat(hSensor, partition), "Format of partition failed\n");

  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    if (partition == SCS_PARTITION_FW_EXT) {
      device.pFwExtVersion.reset();
      device.bFwExtExists = 0;
    }
    if (partition == SCS_PARTITION_CACHED) device.cachedPartitionData.reset();
  });
}

qebResult_t scsStoragePartitionWrite(scsSensor_t* hSensor, uint8_t partitionId, uint8_t flag, uint32_t offset,
                                     uint32_t size, const uint8_t* pData, uint32_t* pReplyWord) {
  pal::Trace trace{kSystemGeneral};
  const LongTimeouts timeouts{hSensor, kFlashTimeoutMs};
  if (!timeouts) return trace.leave(timeouts.error());
  QEB_TRY_OR(trace, warn, scsSensorStoragePartWrite(hSensor, partitionId, flag, offset, size, pData, pReplyWord),
             "scsSensorStoragePartWrite failed with return value %s\n");
  return trace.leave(QEB_RESULT_OK);
}
