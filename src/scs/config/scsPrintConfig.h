// Print configurations: the parameter records that one module variant needs for a scan, and their selection.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

struct scsSensor_t;
struct scsSensorDevice_t;

// The items of a print configuration. The first seven are the keys by which a row is chosen.
enum scsPrintConfigDataId_t : uint32_t {
  SCS_PRINT_CFG_FW_MAJOR = 0,
  SCS_PRINT_CFG_FW_MINOR = 1,
  SCS_PRINT_CFG_FW_BUILD = 2,
  SCS_PRINT_CFG_FW_PATCH = 3,
  SCS_PRINT_CFG_FLEX_ID = 4,
  SCS_PRINT_CFG_SO_CLOCK = 5,
  SCS_PRINT_CFG_SWIPE_SPEED = 6,
  SCS_PRINT_CFG_ITEM7 = 7,  // carried into the get-print record, never interpreted
  SCS_PRINT_CFG_LINE_LENGTH = 8,
  SCS_PRINT_CFG_ITEM9 = 9,
  SCS_PRINT_CFG_BIT_DEPTH = 10,
  SCS_PRINT_CFG_BIT_REDUCTION = 11,
  SCS_PRINT_CFG_BIT_REDUCTION_LINE_PERIOD = 12,
  SCS_PRINT_CFG_ITEM_COUNT = 13,
};

// A key with this value matches every sensor.
inline constexpr uint32_t SCS_PRINT_CFG_ANY = 0xFFFF;

// One block of parameter records. A list of blocks ends with a null `pBlob`.
struct scsParamBlobRef_t {
  uint16_t length;
  const uint8_t* pBlob;
};

struct scsPrintConfigRow_t {
  uint32_t items[SCS_PRINT_CFG_ITEM_COUNT];
  const scsParamBlobRef_t* pBlobRefs;
};

struct scsCalConfigRecord_t {
  uint32_t items[SCS_PRINT_CFG_BIT_DEPTH];  // the items before the bit depth
  uint8_t reserved[55];
  const scsParamBlobRef_t* pBlobRefs;
};

// A configuration made for one sensor; it owns `pParams`.
struct scsPrintConfig_t {
  uint32_t items[SCS_PRINT_CFG_ITEM_COUNT];
  uint32_t paramLength;
  uint8_t* pParams;
};

struct scsConfigInfo_t {
  uint32_t flexId;
  uint32_t soClock;
  uint32_t swipeSpeed;
  uint32_t bitDepth;
  uint32_t projectId;
};

namespace scs {

// The all-ones pointer. Like null it stands for "no configuration, use the device's own values", but the get-print
// command accepts it.
inline scsPrintConfig_t* noPrintConfig() {
  return reinterpret_cast<scsPrintConfig_t*>(UINTPTR_MAX);  // NOLINT(performance-no-int-to-ptr)
}

inline bool isUsable(const scsPrintConfig_t* config) { return config != nullptr && config != noPrintConfig(); }

}  // namespace scs

// The list of a `scsConfigType_t` that serves the device's product family, or null.
JOX_API const void* scsSensorFindConfigByType(scsSensorDevice_t* pDevice, uint32_t configType);

// The four lists by name. A family without such a list gets null, which is no failure.
JOX_API qebResult_t scsSensorFindPatchConfigList(scsSensorDevice_t* pDevice, const void** ppList);
JOX_API qebResult_t scsSensorFindPrintConfigList(scsSensorDevice_t* pDevice, const void** ppList);
JOX_API qebResult_t scsSensorFindCalConfigList(scsSensorDevice_t* pDevice, const void** ppList);
JOX_API qebResult_t scsSensorFindWoeConfigList(scsSensorDevice_t* pDevice, const void** ppList);

// Makes the configuration that fits the arguments and the device's firmware best; null when none fits. The caller
// frees it. `bitDepth` takes no part in the choice.
JOX_API qebResult_t scsSensorFindPrintConfiguration(scsSensorDevice_t* pDevice, uint32_t flexId, uint32_t soClock,
                                                    uint32_t swipeSpeed, uint32_t bitDepth,
                                                    scsPrintConfig_t** ppConfig);

// The same choice over one null-terminated list of rows.
JOX_API qebResult_t scsPelloryFindPrintConfig(scsSensorDevice_t* pDevice, uint32_t flexId, uint32_t soClock,
                                              uint32_t swipeSpeed, const scsPrintConfigRow_t* const* pList,
                                              scsPrintConfig_t** ppConfig);

// Frees a configuration (unless it is null or all ones) and clears the pointer.
JOX_API void scsPelloryFreePrintConfig(scsPrintConfig_t** ppConfig);

// Makes a copy of an 8-bit configuration that scans with another bit depth.
JOX_API qebResult_t scsPelloryConvertPrintConfig(const scsPrintConfig_t* pSrc, uint32_t bitDepth,
                                                 scsPrintConfig_t** ppConfig);

// Makes a print configuration from a calibration configuration record.
JOX_API qebResult_t scsPelloryMergeCalConfig(const scsCalConfigRecord_t* pRecord, scsPrintConfig_t** ppConfig);

// Reads SO clock, swipe speed, bit depth and the interrupt-endpoint mode from the settings and, the first time,
// chooses the device's default configuration.
JOX_API qebResult_t scsSensorSetDefaultPrintConfiguration(scsSensor_t* hSensor);

// The device's default configuration, which stays the device's; null before start-up has chosen one.
JOX_API qebResult_t scsSensorGetDefaultPrintConfiguration(scsSensor_t* hSensor, scsPrintConfig_t** ppConfig);

JOX_API qebResult_t scsSensorGetConfigInfo(scsSensor_t* hSensor, scsConfigInfo_t* pInfo);

// No product family has a navigation or a wake-on-event configuration: both always fail.
JOX_API qebResult_t scsSensorFindNavConfiguration(scsSensorDevice_t* pDevice, uint32_t flexId, uint32_t soClock,
                                                  uint32_t swipeSpeed, uint32_t bitDepth, void** ppNavConfig);
JOX_API qebResult_t scsSensorFindWoeConfiguration(scsSensorDevice_t* pDevice, void** ppWoeConfig);

// Frees a configuration that the caller owns, in the way of the sensor's product family.
JOX_API qebResult_t scsSensorFreePrintConfiguration(scsSensor_t* hSensor, scsPrintConfig_t** ppConfig);

// One item by its `scsPrintConfigDataId_t`. Without a configuration the device's own value is given.
JOX_API qebResult_t scsSensorGetUint32DataFromPrintConfig(scsSensor_t* hSensor, const scsPrintConfig_t* pConfig,
                                                          uint32_t dataId, uint32_t* pValue);
JOX_API qebResult_t scsSensorSetUint32DataToPrintConfig(scsSensor_t* hSensor, scsPrintConfig_t* pConfig,
                                                        uint32_t dataId, uint32_t value);

// The parameter records of a configuration, which stay the configuration's; none without a configuration.
JOX_API qebResult_t scsSensorGetPrintParamBlobFromPrintConfig(scsSensor_t* hSensor, const scsPrintConfig_t* pConfig,
                                                              uint8_t** ppParams, uint32_t* pLength);

// Replaces the parameter records with a copy of the caller's; null and 0 remove them.
JOX_API qebResult_t scsSensorSetPrintParamBlobToPrintConfig(scsSensor_t* hSensor, scsPrintConfig_t* pConfig,
                                                            const uint8_t* pParams, uint32_t length);
