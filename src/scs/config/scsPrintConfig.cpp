// Choosing and making print configurations.
#include "scs/config/scsPrintConfig.h"

#include <algorithm>

#include "dliUtil/dliLine.h"
#include "pal/os/palSettings.h"
#include "scs/config/scsParamEntry.h"
#include "scs/config/scsVariants.h"
#include "scs/device/scsSubsystem.h"

using namespace scs;

namespace {

constexpr uint32_t kFullBitDepth = 8;

constexpr pal::Setting kSwipeSpeed{pal::kKeySensor, "swipeSpeed", 25};
constexpr pal::Setting kBitDepth{pal::kKeySensor, "bitDepth", kFullBitDepth};
constexpr pal::Setting kUseInterruptEndpoint{pal::kKeyRoot, "useInterruptEndpoint", 1};

uint32_t defaultSoClock(const scsSensorDevice_t& device) {
  if (device.productFamily != SCS_PRODUCT_FAMILY_PELLORY) return 18;
  return isOneOf(device.flexId, {226, 253}) ? 12 : 24;
}

bool isFor(const scsPrintConfig_t& config, uint32_t flexId) {
  const uint32_t madeFor = config.items[SCS_PRINT_CFG_FLEX_ID];
  return madeFor == SCS_PRINT_CFG_ANY || madeFor == flexId;
}

qebResult_t findList(pal::Log& log, scsSensorDevice_t* device, scsConfigType_t type, const void** list,
                     const char* noOutput) {
  if (device == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");
  if (list == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, noOutput);
  *list = scsSensorFindConfigByType(device, type);
  return log.leave(QEB_RESULT_OK);
}

bool admits(uint32_t key, uint32_t value) { return key == SCS_PRINT_CFG_ANY || key == value; }

// A wildcard is worth half of an exact match.
uint32_t keyScore(uint32_t key, uint32_t value, uint32_t exact) {
  if (key == SCS_PRINT_CFG_ANY) return exact / 2;
  return key == value ? exact : 0;
}

// How well a row suits the firmware. Each part of the version outweighs all those after it.
uint32_t firmwareScore(const scsPrintConfigRow_t& row, const scsFwVersion_t& version) {
  return keyScore(row.items[SCS_PRINT_CFG_FW_MAJOR], version.major, 128) +
         keyScore(row.items[SCS_PRINT_CFG_FW_MINOR], version.minor, 32) +
         keyScore(row.items[SCS_PRINT_CFG_FW_BUILD], version.buildNumber, 8) +
         keyScore(row.items[SCS_PRINT_CFG_FW_PATCH], version.patchLevel, 2);
}

bool servesScan(const scsPrintConfigRow_t& row, uint32_t flexId, uint32_t soClock, uint32_t swipeSpeed) {
  if (!admits(row.items[SCS_PRINT_CFG_FLEX_ID], flexId)) return false;
  if (flexId == 0) return true;  // the scan that identifies the module has no clock or speed to match
  return admits(row.items[SCS_PRINT_CFG_SO_CLOCK], soClock) && admits(row.items[SCS_PRINT_CFG_SWIPE_SPEED], swipeSpeed);
}

// A configuration with the given leading items and the blocks one after the other; null without memory.
scsPrintConfig_t* makeConfig(std::span<const uint32_t> items, const scsParamBlobRef_t* blocks) {
  uint32_t length = 0;
  for (const scsParamBlobRef_t* block = blocks; block->pBlob != nullptr; ++block) length += block->length;

  auto config = pal::make<scsPrintConfig_t>();
  pal::Buffer<> params;
  if (!config || params.allocate(length) != QEB_RESULT_OK) return nullptr;

  pal::ByteWriter out{params};
  for (const scsParamBlobRef_t* block = blocks; block->pBlob != nullptr; ++block) {
    out.bytes({block->pBlob, block->length});
  }
  std::ranges::copy(items, config->items);
  config->paramLength = length;
  config->pParams = params.release();
  return config.release();
}

// The pixels at the new depth and the line header, rounded up to the 16 bytes that lines are padded to.
uint32_t lineLengthAtDepth(uint32_t lineLength, uint32_t bitDepth) {
  const uint32_t pixelBytes = (bitDepth * (lineLength - DLI_LINE_HEADER_LENGTH) + 7) / 8;
  return (pixelBytes + DLI_LINE_HEADER_LENGTH + 15) & ~15U;
}

}  // namespace

const void* scsSensorFindConfigByType(scsSensorDevice_t* pDevice, uint32_t configType) {
  if (pDevice == nullptr || pDevice->pSubsystem == nullptr) return nullptr;
  return findConfigList(*pDevice->pSubsystem, pDevice->productFamily, configType);
}

qebResult_t scsSensorFindPatchConfigList(scsSensorDevice_t* pDevice, const void** ppList) {
  pal::Trace trace{kSystemGeneral};
  return findList(trace, pDevice, SCS_CONFIG_PATCH, ppList, "Invalid patch configuration list pointer.\n");
}

qebResult_t scsSensorFindPrintConfigList(scsSensorDevice_t* pDevice, const void** ppList) {
  pal::Trace trace{kSystemGeneral};
  return findList(trace, pDevice, SCS_CONFIG_PRINT, ppList, "Invalid print configuration list pointer.\n");
}

qebResult_t scsSensorFindCalConfigList(scsSensorDevice_t* pDevice, const void** ppList) {
  pal::Trace trace{kSystemGeneral};
  return findList(trace, pDevice, SCS_CONFIG_CAL, ppList, "Invalid calibration configuration list pointer.\n");
}

qebResult_t scsSensorFindWoeConfigList(scsSensorDevice_t* pDevice, const void** ppList) {
  pal::Trace trace{kSystemGeneral};
  return findList(trace, pDevice, SCS_CONFIG_WOE, ppList, "Invalid WOE configuration list pointer.\n");
}

qebResult_t scsPelloryFindPrintConfig(scsSensorDevice_t* pDevice, uint32_t flexId, uint32_t soClock,
                                      uint32_t swipeSpeed, const scsPrintConfigRow_t* const* pList,
                                      scsPrintConfig_t** ppConfig) {
  pal::Trace trace{kSystemGeneral};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");
  if (pList == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid configuration list pointer.\n");
  if (ppConfig == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer for selected configuration.\n");
  if (!pDevice->pFwVersion) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid firmware version pointer.\n");

  const scsFwVersion_t& version = *pDevice->pFwVersion;
  const scsPrintConfigRow_t* best = nullptr;
  for (; *pList != nullptr; ++pList) {
    const scsPrintConfigRow_t& row = **pList;
    if (!servesScan(row, flexId, soClock, swipeSpeed)) continue;
    if (!admits(row.items[SCS_PRINT_CFG_FW_MAJOR], version.major)) continue;
    if (best == nullptr || firmwareScore(row, version) > firmwareScore(*best, version)) best = &row;
  }

  scsPrintConfig_t* config = nullptr;
  if (best != nullptr) {
    config = makeConfig(best->items, best->pBlobRefs);
    if (config == nullptr) return trace.outOfMemory();
  }
  *ppConfig = config;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorFindPrintConfiguration(scsSensorDevice_t* pDevice, uint32_t flexId, uint32_t soClock,
                                            uint32_t swipeSpeed, uint32_t /*bitDepth*/, scsPrintConfig_t** ppConfig) {
  pal::Trace trace{kSystemGeneral};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");
  if (ppConfig == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid print configuration pointer.\n");

  const void* list = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorFindPrintConfigList(pDevice, &list),
             "scsSensorFindPrintConfigList failed with return value %s\n");
  switch (pDevice->productFamily) {
    case SCS_PRODUCT_FAMILY_PELLORY:
      QEB_TRY_OR(trace, warn,
                 scsPelloryFindPrintConfig(pDevice, flexId, soClock, swipeSpeed,
                                           static_cast<const scsPrintConfigRow_t* const*>(list), ppConfig),
                 "scsPelloryFindPrintConfig failed with return value %s\n");
      return trace.leave(QEB_RESULT_OK);
    case SCS_PRODUCT_FAMILY_LURVIK: *ppConfig = nullptr; return trace.leave(QEB_RESULT_OK);
    default: return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Sensor product family is unknown.\n");
  }
}

void scsPelloryFreePrintConfig(scsPrintConfig_t** ppConfig) {
  if (ppConfig == nullptr) return;
  scsPrintConfig_t* config = std::exchange(*ppConfig, nullptr);
  if (!isUsable(config)) return;
  pal::deallocate(config->pParams);
  pal::destroy(config);
}

qebResult_t scsPelloryConvertPrintConfig(const scsPrintConfig_t* pSrc, uint32_t bitDepth, scsPrintConfig_t** ppConfig) {
  constexpr uint32_t kOperationLength = 14;
  constexpr uint32_t kDepthShift = 4;
  constexpr uint32_t kKeepMask = ~(0xFU << kDepthShift);

  pal::Trace trace{kSystemGeneral};
  if (!isUsable(pSrc) || ppConfig == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  const uint32_t sourceDepth = pSrc->items[SCS_PRINT_CFG_BIT_DEPTH];
  uint32_t depth = std::min(bitDepth, kFullBitDepth);
  if (depth != sourceDepth && sourceDepth != kFullBitDepth) {
    trace.warn("Source bit depth other than 8-bit not supported.\n");
    depth = sourceDepth;
  }
  const bool changes = depth != sourceDepth;

  auto config = pal::make<scsPrintConfig_t>();
  pal::Buffer<> params;
  const uint64_t length = uint64_t{pSrc->paramLength} + (changes ? kFwParamHeaderSize + kOperationLength : 0);
  if (!config || params.allocate(length) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);

  *config = *pSrc;
  pal::ByteWriter out{params};
  out.bytes({pSrc->pParams, pSrc->paramLength});
  if (changes) {
    beginRecord(out, QEBFW_PARAM_REGOP32, kOperationLength).u16(0).u32(kKeepMask).u32(0).u32(depth << kDepthShift);
    config->items[SCS_PRINT_CFG_BIT_DEPTH] = depth;
    config->items[SCS_PRINT_CFG_LINE_LENGTH] = lineLengthAtDepth(pSrc->items[SCS_PRINT_CFG_LINE_LENGTH], depth);
  }
  config->paramLength = params.size();
  config->pParams = params.release();
  *ppConfig = config.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsPelloryMergeCalConfig(const scsCalConfigRecord_t* pRecord, scsPrintConfig_t** ppConfig) {
  pal::Trace trace{kSystemGeneral};
  if (pRecord == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid calibration config pointer.\n");
  if (ppConfig == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid print configuration pointer.\n");

  scsPrintConfig_t* config = makeConfig(pRecord->items, pRecord->pBlobRefs);
  if (config == nullptr) return trace.outOfMemory();
  config->items[SCS_PRINT_CFG_BIT_DEPTH] = kFullBitDepth;
  *ppConfig = config;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorSetDefaultPrintConfiguration(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  device->soClock = pal::Setting{pal::kKeySensor, "soClock", defaultSoClock(*device)}.read();
  device->swipeSpeed = kSwipeSpeed.read();
  device->bitDepth = kBitDepth.read();
  trace.status("SO Clock: %d\n", device->soClock);
  trace.status("Swipe Speed: %d\n", device->swipeSpeed);
  trace.status("Bit Depth: %d\n", device->bitDepth);

  // One chosen while the module was taken for another, say from the zeros of a sensor that had just reset itself, would
  // fail every capture of this one.
  if (isUsable(device->pDefaultPrintConfig) && !isFor(*device->pDefaultPrintConfig, device->flexId)) {
    trace.warn("Print configuration of flex id %d dropped.\n",
               device->pDefaultPrintConfig->items[SCS_PRINT_CFG_FLEX_ID]);
    scsPelloryFreePrintConfig(&device->pDefaultPrintConfig);
  }
  if (!isUsable(device->pDefaultPrintConfig)) {
    QEB_TRY_OR(trace, warn,
               scsSensorFindPrintConfiguration(device.get(), device->flexId, device->soClock, device->swipeSpeed,
                                               device->bitDepth, &device->pDefaultPrintConfig),
               "scsSensorFindPrintConfiguration failed with return value %s\n");
    if (device->pDefaultPrintConfig == nullptr) trace.warn("No print configuration found!\n");
  }

  device->useInterruptEndpoint = kUseInterruptEndpoint.read();
  if (device->useInterruptEndpoint == 1) trace.status("Set EP3 mode\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorFindNavConfiguration(scsSensorDevice_t* pDevice, uint32_t /*flexId*/, uint32_t /*soClock*/,
                                          uint32_t /*swipeSpeed*/, uint32_t /*bitDepth*/, void** ppNavConfig) {
  pal::Trace trace{kSystemGeneral};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");
  if (ppNavConfig == nullptr)
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid navigation configuration pointer.\n");
  return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Sensor product family is unknown.\n");
}

qebResult_t scsSensorFindWoeConfiguration(scsSensorDevice_t* /*pDevice*/, void** /*ppWoeConfig*/) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}
