// Reading and changing a print configuration.
#include "pal/os/palBytes.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsIdentity.h"

using namespace scs;

namespace {

// The line length of a sensor that has no configuration and has not captured yet.
constexpr uint32_t kPelloryLineLength = 140;
constexpr uint32_t kOtherLineLength = 288;

qebResult_t deviceLineLength(scsSensor_t* hSensor, uint32_t& value) {
  DeviceRef device{hSensor};
  if (!device) return device.error();
  const uint32_t fallback = device->productFamily == SCS_PRODUCT_FAMILY_PELLORY ? kPelloryLineLength : kOtherLineLength;
  value = device->lastGetPrintWord != 0 ? device->lastGetPrintWord : fallback;
  return QEB_RESULT_OK;
}

// The device's own value of an item; 0 for the items that it does not have.
uint32_t deviceItem(const scsConfigInfo_t& info, uint32_t dataId) {
  switch (dataId) {
    case SCS_PRINT_CFG_FLEX_ID: return info.flexId;
    case SCS_PRINT_CFG_SO_CLOCK: return info.soClock;
    case SCS_PRINT_CFG_SWIPE_SPEED: return info.swipeSpeed;
    case SCS_PRINT_CFG_BIT_DEPTH: return info.bitDepth;
    default: return 0;
  }
}

qebResult_t checkDataId(pal::Log& log, uint32_t dataId) {
  if (dataId < SCS_PRINT_CFG_ITEM_COUNT) return QEB_RESULT_OK;
  return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid print configuration data id: %d\n", dataId);
}

}  // namespace

qebResult_t scsSensorGetConfigInfo(scsSensor_t* hSensor, scsConfigInfo_t* pInfo) {
  pal::Trace trace{kSystemGeneral};
  if (pInfo == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid configuration info pointer.\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  *pInfo = {device->flexId, device->soClock, device->swipeSpeed, device->bitDepth, device->projectId};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetDefaultPrintConfiguration(scsSensor_t* hSensor, scsPrintConfig_t** ppConfig) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (ppConfig == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid print configuration pointer.\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  *ppConfig = device->pDefaultPrintConfig;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorFreePrintConfiguration(scsSensor_t* hSensor, scsPrintConfig_t** ppConfig) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (scsSensorIsPellory(hSensor) == 1) scsPelloryFreePrintConfig(ppConfig);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetUint32DataFromPrintConfig(scsSensor_t* hSensor, const scsPrintConfig_t* pConfig,
                                                  uint32_t dataId, uint32_t* pValue) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pValue == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid destination pointer.\n");
  QEB_CHECK(checkDataId(trace, dataId));

  if (isUsable(pConfig)) {
    *pValue = pConfig->items[dataId];
  } else if (dataId == SCS_PRINT_CFG_LINE_LENGTH) {
    QEB_TRY(trace, deviceLineLength(hSensor, *pValue));
  } else {
    scsConfigInfo_t info{};
    QEB_TRY_OR(trace, warn, scsSensorGetConfigInfo(hSensor, &info),
               "scsSensorGetConfigInfo failed with return value %s\n");
    *pValue = deviceItem(info, dataId);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorSetUint32DataToPrintConfig(scsSensor_t* hSensor, scsPrintConfig_t* pConfig, uint32_t dataId,
                                                uint32_t value) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (!isUsable(pConfig)) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid print configuration pointer.\n");
  QEB_CHECK(checkDataId(trace, dataId));
  pConfig->items[dataId] = value;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetPrintParamBlobFromPrintConfig(scsSensor_t* hSensor, const scsPrintConfig_t* pConfig,
                                                      uint8_t** ppParams, uint32_t* pLength) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (ppParams == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter blob pointer.\n");
  if (pLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter blob size pointer.\n");
  *ppParams = isUsable(pConfig) ? pConfig->pParams : nullptr;
  *pLength = isUsable(pConfig) ? pConfig->paramLength : 0;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorSetPrintParamBlobToPrintConfig(scsSensor_t* hSensor, scsPrintConfig_t* pConfig,
                                                    const uint8_t* pParams, uint32_t length) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (!isUsable(pConfig)) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid configuration pointer.\n");
  if ((pParams == nullptr) != (length == 0)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  if (pConfig->pParams != nullptr && pConfig->paramLength == length) {
    pal::copyBytes({pConfig->pParams, length}, {pParams, length});
    return trace.leave(QEB_RESULT_OK);
  }

  // The new records may be a part of the old ones, so those are freed last.
  pal::Buffer<> params;
  const qebResult_t result = length != 0 ? params.assign({pParams, length}) : QEB_RESULT_OK;
  pal::deallocate(pConfig->pParams);
  pConfig->paramLength = params.size();
  pConfig->pParams = params.release();
  return result == QEB_RESULT_OK ? trace.leave(result) : trace.outOfMemory();
}
