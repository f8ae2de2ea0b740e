// Calibration of the analog front end of a Pellory-generation sensor.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "scs/calibration/scsCalParams.h"

struct scsSensor_t;
struct scsSensorDevice_t;

// Starts a new parameter block, reads the factory data from the OTP ROM and runs all modules. `mode` is non-zero. No
// finger may be on the sensor.
JOX_API qebResult_t scsSensorCalibrate(scsSensor_t* hSensor, uint32_t mode);

// Writes the calibration into the blob. One that is too short gets the needed size in `length`.
JOX_API qebResult_t scsSensorCalResultsBackup(scsSensor_t* hSensor, qebBlobData_s* pBlob);

// Replaces the calibration by a backup of the same sensor. A rejected backup leaves the device uncalibrated.
JOX_API qebResult_t scsSensorCalResultsRestore(scsSensor_t* hSensor, const qebBlobData_s* pBlob);

// ---- The driver ----

// In the order in which they run.
enum scsCalModule_t : uint32_t {
  SCS_CAL_MODULE_CF1,
  SCS_CAL_MODULE_LNA_GAIN,
  SCS_CAL_MODULE_PGA_GAIN,
  SCS_CAL_MODULE_LNA_OFFSET,
  SCS_CAL_MODULE_PGA_OFFSET,
  SCS_CAL_MODULE_HP_ADDER,
  SCS_CAL_MODULE_HPF_BASELINE,
  SCS_CAL_MODULE_BASELINE_CHECK,
  SCS_CAL_MODULE_WOF2,
  SCS_CAL_MODULE_SCM_WOF,
  SCS_CAL_MODULE_COUNT,
};

// Runs one module, if the settings enable it and the module variant supports it.
JOX_API qebResult_t pelloryCalibrateModule(scsSensor_t* hSensor, uint32_t moduleIndex);

// Takes the receiver map from the OTP ROM, then runs the modules until one fails.
JOX_API qebResult_t pelloryCalibrateAllModules(scsSensor_t* hSensor);

// ---- Factory data in the OTP ROM ----

enum scsOtpRomArea_t : uint32_t { SCS_OTPROM_AREA_RX_MAP = 10, SCS_OTPROM_AREA_CALDATA = 14 };

enum qebFwOtpRomExTagType_t : uint32_t {
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_CF1 = 0x80000001,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_PGA_GAIN = 0x80000002,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_LNA_OFFSET = 0x80000003,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_LNA_GAIN = 0x80000004,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_PGA_OFFSET = 0x80000007,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_WOF2 = 0x80000009,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_TEMPERATURE = 0x8000000A,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_REV1_HPFBASELINE = 0x8000000C,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_SCM_WOF = 0x8000000D,
  QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_REV2_HPFBASELINE = 0x80000011,
};

// The head of every calibration record but the temperature.
struct calHeader_t {
  uint8_t flags;
  uint8_t adjValue;
  uint8_t reserved[2];
};

// Reads all records of one area; the caller frees them with scsFreeotpROMData.
JOX_API qebResult_t pelloryReadCalDataFromOTPROM(scsSensor_t* hSensor, uint32_t area, uint32_t* pTagCount,
                                                 scsOtpRomTagEntry_t** ppTags);

// Replaces the blob's buffer by a copy, which the caller frees, of the newest calibration record with the tag.
JOX_API qebResult_t pelloryFindExtendedTagInOTPROMData(scsSensor_t* hSensor, uint32_t tag, qebBlobData_s* pBlob,
                                                       uint32_t* pLocation);

// Takes the receiver map into the parameter block, if the OTP ROM has one.
JOX_API qebResult_t CheckRxMapDataInotpROM(scsSensor_t* hSensor);

// ---- One value per line ----
// These take `rows` values from the OTP ROM into the parameter block. A missing record is no failure.

JOX_API qebResult_t pelloryCalibrateCF1Module(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows);
JOX_API qebResult_t pelloryCalibrateLNAGainModule(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows);
JOX_API qebResult_t pelloryCalibratePGAGainModule(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows);
JOX_API qebResult_t pelloryCalibratePGAOffsetModule(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows);

// Measures the offsets when the OTP ROM has none, except on Kelto sensors.
JOX_API qebResult_t pelloryCalibrateLNAOffsetModule(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows);

// Always measures.
JOX_API qebResult_t pelloryCalibrateHPOffsetModule(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows);

// The measurements capture baselines and move each line's value until at most two lines saturate. Values that do not
// converge are dropped, which is no failure. Only the first measurement of a calibration does anything.
JOX_API qebResult_t pelloryDeviceCalLnaOffset(scsSensor_t* hSensor);
JOX_API qebResult_t pelloryDeviceCalHpAdderOffset(scsSensor_t* hSensor);

// ---- One high-pass-filter offset per pixel ----

enum scsHpfMethod_t : uint32_t { SCS_HPF_METHOD_OFFSET = 0, SCS_HPF_METHOD_NDM = 1 };

// Derives the offsets from one baseline, or from two when `twoStage` is 1, and checks them against the factory's
// reference lines. `pLineIdx` names the five rows of a first-revision reference.
JOX_API qebResult_t pelloryDeviceCalHpBaseline(scsSensor_t* hSensor, uint16_t scaleNum, uint16_t scaleDen,
                                               uint32_t lineLength, const uint32_t* pLineIdx, uint16_t twoStage,
                                               uint32_t threshold, uint32_t flexId, uint32_t method,
                                               uint32_t dcSubtract);

// Copy `size` reference bytes out of the first- and the second-revision record; the second also names its rows.
JOX_API qebResult_t pelloryCalibrateBaselineDatabasedOnOTP(scsSensor_t* hSensor, uint8_t* pRef, uint16_t size);
JOX_API qebResult_t GetOTPDataHPFRev2Tag(scsSensor_t* hSensor, uint8_t* pRef, uint16_t size, uint8_t* pIdx,
                                         uint16_t idxCount);

// The second stage: learns each pixel's gain from what the first guess removed (`pRaw` against `pSecond`) and rewrites
// the offsets in `pHp`.
JOX_API qebResult_t qebFindScalingFactorForHPFBaselineData(const uint8_t* pRaw, const uint8_t* pSecond, int8_t* pHp,
                                                           uint32_t height, uint32_t width, uint32_t headerLen,
                                                           uint16_t scaleNum, uint16_t scaleDen, uint32_t method);

// 1 when the offsets of the named rows, taken together, are close enough to the reference. A second-revision reference
// holds the even pixels only.
JOX_API uint32_t validateHpBaseline(const int8_t* pHp, uint32_t width, uint32_t headerLen, const int8_t* pRef,
                                    uint32_t n, uint32_t lineCount, const uint32_t* pLineIdx, uint32_t threshold,
                                    uint32_t* pVariance, uint32_t flexId, uint32_t dcSubtract, uint32_t isRev2);

// 1 when every named row of a raw baseline, scaled into offsets, is close enough to its reference line.
JOX_API uint32_t validateHpBaselineKelto(const uint8_t* pBaseline, uint32_t width, uint32_t headerLen,
                                         const int8_t* pRef, uint32_t n, uint32_t lineCount, const uint32_t* pLineIdx,
                                         uint32_t threshold, uint32_t* pVariance, uint16_t scaleNum, uint16_t scaleDen);

// ---- Wake on finger ----

// Derive the thresholds of the WOF2 and of the SCM detector from the factory's values. WOF2 thresholds that came with
// a backup stay as they are.
JOX_API qebResult_t pelloryCalibrateWof2(scsSensor_t* hSensor);
JOX_API qebResult_t pelloryCalibrateScmWof(scsSensor_t* hSensor);

// Let the firmware search gain and threshold, for zone 0 and for both zones. A search that finds nothing is no
// failure: it only leaves the device's `bWof2CalibSucceeded` at 0.
JOX_API qebResult_t pelloryDeviceCalWof2_Kelto(scsSensor_t* hSensor);
JOX_API qebResult_t pelloryDeviceCalWof2(scsSensor_t* hSensor);
