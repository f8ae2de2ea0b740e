#include "scs/device/scsDeviceValues.h"

#include <algorithm>

#include "pal/os/palBytes.h"
#include "pal/os/palTime.h"
#include "scs/calibration/scsBaseline.h"
#include "scs/config/scsConfigReply.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/deviceAccess.h"

using namespace scs;

namespace {

constexpr uint32_t kSnapshotMarker = 2;

// Makes an owned buffer a copy of `source`, in place when it has the right length already.
qebResult_t copyInto(uint8_t*& pData, uint32_t& length, pal::Bytes source) {
  if (pData == nullptr || length != source.size()) {
    pal::deallocate(pData);
    pData = static_cast<uint8_t*>(pal::allocate(source.size()));
    length = source.size();
    if (pData == nullptr) return pal::Log{kSystemGeneral}.outOfMemory();
  }
  pal::copyBytes({pData, length}, source);
  return QEB_RESULT_OK;
}

qebResult_t snapshotVersion(const scsSensorDevice_t& device, scsFwVersion_t*& pCopy) {
  if (!device.pFwVersion) {
    pal::destroy(std::exchange(pCopy, nullptr));
    return QEB_RESULT_OK;
  }
  if (pCopy == nullptr) pCopy = pal::make<scsFwVersion_t>().release();
  if (pCopy == nullptr) return pal::Log{kSystemGeneral}.outOfMemory();
  *pCopy = *device.pFwVersion;
  return QEB_RESULT_OK;
}

qebResult_t snapshotGetPrint(const scsGetPrintRecord_t& record, scsGetPrintRecord_t& copy) {
  if (record.pGpCmdData == nullptr) return QEB_RESULT_OK;
  QEB_CHECK(copyInto(copy.pGpCmdData, copy.gpCmdDataLen, {record.pGpCmdData, record.gpCmdDataLen}));
  uint8_t* const ownBytes = copy.pGpCmdData;
  copy = record;
  copy.pGpCmdData = ownBytes;
  return QEB_RESULT_OK;
}

qebResult_t takeSnapshot(scsSensor_t* hSensor, scsSensorDevice_t& device, scsPrintConfigurationData_t& data) {
  data.timestamp = palGetSecondsSinceEpoch();
  data.flexId = device.flexId;
  data.transport = device.transport;
  data.idVendor = device.idVendor;
  data.idProduct = device.idProduct;
  data.hCalResults = device.hCalResults;
  data.baselineVariance = device.baselineVariance;
  data.marker = kSnapshotMarker;

  QEB_CHECK(snapshotVersion(device, data.pFwVersion));
  QEB_CHECK(snapshotGetPrint(device.getPrint, data.getPrint));
  if (device.configReply.pData != nullptr) {
    QEB_CHECK(copyInto(data.configReply.pData, data.configReply.length, pal::bytesOf(device.configReply)));
    QEB_CHECK(scsFindTsTblInConfigReply(&device, &data.configReply, &data.timeSlotTable));
  }
  scsFreeBaseLineInfo(&data.baselineInfo);
  QEB_CHECK(scsCloneBaseLineInfo(&device.baselineInfo, &data.baselineInfo));
  return scsSensorGetBitReductionData(hSensor, data.bitReduction);
}

}  // namespace

qebResult_t scsSensorGetBaselineVariance(scsSensor_t* hSensor, uint32_t* pVariance) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::baselineVariance, pVariance, "pVariance is null.\n");
}

qebResult_t scsSensorSetBaselineVariance(scsSensor_t* hSensor, uint32_t variance) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) { device.baselineVariance = variance; });
}

qebResult_t scsSensorSetFdetectSensitivity(scsSensor_t* hSensor, uint32_t sensitivity) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    if (device.bWof2CalibSucceeded == 1) {
      device.wof2_thresh = sensitivity;
    } else {
      device.fdetectSensitivity = std::min(sensitivity, SCS_FULL_SENSITIVITY);
    }
  });
}

qebResult_t scsSensorGetFdetectSensitivityWOF2(scsSensor_t* hSensor, uint32_t* pSensitivity) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, readMember(trace, hSensor, &scsSensorDevice_t::wof2_thresh, pSensitivity, "pSensitivity is null.\n"));
  trace.error(" *pSensitivity = (0x%X).\n", *pSensitivity);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorSetFdetectSensitivityWOF2(scsSensor_t* hSensor, uint32_t sensitivity) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    device.fdetectSensitivity = sensitivity;
    device.wof2_thresh = sensitivity;
  });
}

qebResult_t scsSensorSetRecalibrationStatus(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [](scsSensorDevice_t& device) { device.recalibrationStatus = 1; });
}

qebResult_t scsSensorGetCalibrationResults(scsSensor_t* hSensor, calResults_t** phCalResults) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::hCalResults, phCalResults, "Invalid hCalResults pointer.\n");
}

qebResult_t scsSensorSetCalibrationResults(scsSensor_t* hSensor, calResults_t* hCalResults) {
  pal::Trace trace{kSystemGeneral};
  if (hCalResults == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid hCalResults pointer.\n");
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) { device.hCalResults = hCalResults; });
}

qebResult_t scsSetStorageInfo(scsSensor_t* hSensor, scsHostStorage_t* pStorage) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) { device.pHostStorage = pStorage; });
}

scsHostStorage_t* scsGetStorageInfo(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  DeviceRef device{hSensor};
  return trace.leave(device ? device->pHostStorage : nullptr);
}

qebResult_t scsSensorSetConfigReply(scsSensor_t* hSensor, const qebBlobData_s* pReply) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](scsSensorDevice_t& device) {
    if (pReply == nullptr) {
      device.timeSlotTable = {};
      pal::deallocate(std::exchange(device.configReply, {}).pData);
      return QEB_RESULT_OK;
    }
    if (device.productFamily != SCS_PRODUCT_FAMILY_PELLORY) {
      return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Unknown sensor product family.\n");
    }
    return scsPelloryParseConfigReply(&device, pReply);
  });
}

qebResult_t scsSensorGetPrintCmd(scsSensor_t* hSensor, scsGetPrintRecord_t* pRecord) {
  pal::Trace trace{kSystemGeneral};
  return readMember(trace, hSensor, &scsSensorDevice_t::getPrint, pRecord, "Invalid GetPrint command pointer.\n");
}

qebResult_t scsSensorGetBitReductionData(scsSensor_t* hSensor, uint32_t* values) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (values == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid bit reduction data pointer.\n");

  scsPrintConfig_t* config = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorGetDefaultPrintConfiguration(hSensor, &config),
             "scsSensorGetDefaultPrintConfiguration failed with: %s\n");
  QEB_TRY_OR(trace, warn,
             scsSensorGetUint32DataFromPrintConfig(hSensor, config, SCS_PRINT_CFG_BIT_REDUCTION, &values[0]),
             "scsSensorGetUint32DataFromPrintConfig failed with: %s\n");
  QEB_TRY_OR(
      trace, warn,
      scsSensorGetUint32DataFromPrintConfig(hSensor, config, SCS_PRINT_CFG_BIT_REDUCTION_LINE_PERIOD, &values[1]),
      "scsSensorGetDefaultBitReductionLinePeriod failed with: %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetPrintConfigurationData(scsSensor_t* hSensor, scsPrintConfigurationData_t* pData) {
  pal::Trace trace{kSystemGeneral};
  if (pData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor print configuration pointer.\n");

  const qebResult_t result =
      withDevice(trace, hSensor, [&](scsSensorDevice_t& device) { return takeSnapshot(hSensor, device, *pData); });
  if (result != QEB_RESULT_OK) scsSensorFreePrintConfigurationData(pData);
  return result;
}

qebResult_t scsSensorFreePrintConfigurationData(scsPrintConfigurationData_t* pData) {
  pal::Trace trace{kSystemGeneral};
  if (pData == nullptr) return trace.leave(QEB_RESULT_OK);

  pal::destroy(pData->pFwVersion);
  pal::deallocate(pData->getPrint.pGpCmdData);
  pal::deallocate(pData->configReply.pData);
  const qebResult_t result = scsFreeBaseLineInfo(&pData->baselineInfo);
  *pData = {};
  return trace.leave(result);
}

qebResult_t scsSensorGetPrintConfigurationDataEx(scsSensor_t* hSensor, uint32_t flexId, uint32_t soClock,
                                                 uint32_t swipeSpeed, uint32_t bitDepth, scsPrintConfig_t** ppConfig) {
  pal::Trace trace{kSystemGeneral};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  QEB_TRY_OR(trace, warn,
             scsSensorFindPrintConfiguration(device.get(), flexId, soClock, swipeSpeed, bitDepth, ppConfig),
             "scsSensorFindPrintConfiguration failed with return value %s\n");
  return trace.leave(QEB_RESULT_OK);
}
