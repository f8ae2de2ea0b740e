// Values that several modules share through the device record, and the snapshot of the capture configuration.
#pragma once

#include <cstdint>

#include "scs/protocol/scsFrameCommands.h"
#include "scs/scsSensor.h"

// How the sensor is configured for capture, for diagnostics. Zero it before its first use.
struct scsPrintConfigurationData_t {
  uint32_t timestamp;  // seconds since the epoch
  uint32_t flexId;
  uint32_t transport;
  uint32_t idVendor;
  uint32_t idProduct;
  scsFwVersion_t* pFwVersion;      // owned; null when the device has none
  qebBlobData_s timeSlotTable;     // lies inside `configReply`
  qebBlobData_s configReply;       // owned
  scsGetPrintRecord_t getPrint;    // owns its command bytes
  scsBaselineInfo_t baselineInfo;  // a deep copy
  calResults_t* hCalResults;       // the device's own container, not a copy
  uint32_t bitReduction[2];
  uint32_t marker;
  uint32_t baselineVariance;
  scsFrameDimension_t frameDimension;  // of a Lurvik sensor; the capture fills it in
};

JOX_API qebResult_t scsSensorGetBaselineVariance(scsSensor_t* hSensor, uint32_t* pVariance);
JOX_API qebResult_t scsSensorSetBaselineVariance(scsSensor_t* hSensor, uint32_t variance);

// Sets the finger-detect sensitivity in percent or, once WOF2 is calibrated, the WOF2 threshold in its place.
JOX_API qebResult_t scsSensorSetFdetectSensitivity(scsSensor_t* hSensor, uint32_t sensitivity);

// Reads the WOF2 threshold. The setter writes both it and the finger-detect sensitivity, uncapped.
JOX_API qebResult_t scsSensorGetFdetectSensitivityWOF2(scsSensor_t* hSensor, uint32_t* pSensitivity);
JOX_API qebResult_t scsSensorSetFdetectSensitivityWOF2(scsSensor_t* hSensor, uint32_t sensitivity);

// Notes that a recalibration was requested.
JOX_API qebResult_t scsSensorSetRecalibrationStatus(scsSensor_t* hSensor);

// The calibration-results container, which the device record frees with itself.
JOX_API qebResult_t scsSensorGetCalibrationResults(scsSensor_t* hSensor, calResults_t** phCalResults);
JOX_API qebResult_t scsSensorSetCalibrationResults(scsSensor_t* hSensor, calResults_t* hCalResults);

// The host storage context; the getter answers null when there is none or the device cannot be acquired.
JOX_API qebResult_t scsSetStorageInfo(scsSensor_t* hSensor, scsHostStorage_t* pStorage);
JOX_API scsHostStorage_t* scsGetStorageInfo(scsSensor_t* hSensor);

// Keeps a copy of a configuration reply and locates its time-slot table. A null reply drops the kept one.
JOX_API qebResult_t scsSensorSetConfigReply(scsSensor_t* hSensor, const qebBlobData_s* pReply);

// Copies the record of the last GET_PRINT. Its command bytes stay the device's.
JOX_API qebResult_t scsSensorGetPrintCmd(scsSensor_t* hSensor, scsGetPrintRecord_t* pRecord);

// Reads the two bit-reduction items of the default print configuration.
JOX_API qebResult_t scsSensorGetBitReductionData(scsSensor_t* hSensor, uint32_t* values);

// Takes a snapshot, reusing the buffers of an earlier one where they fit. A failure leaves the record empty.
JOX_API qebResult_t scsSensorGetPrintConfigurationData(scsSensor_t* hSensor, scsPrintConfigurationData_t* pData);
JOX_API qebResult_t scsSensorFreePrintConfigurationData(scsPrintConfigurationData_t* pData);

// Finds the print configuration that fits the arguments. Free it with scsSensorFreePrintConfiguration.
JOX_API qebResult_t scsSensorGetPrintConfigurationDataEx(scsSensor_t* hSensor, uint32_t flexId, uint32_t soClock,
                                                         uint32_t swipeSpeed, uint32_t bitDepth,
                                                         scsPrintConfig_t** ppConfig);
