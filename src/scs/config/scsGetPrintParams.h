// The builders of a GET_PRINT command's parameters. Each decides from the command, the device and the settings whether
// its parameter is wanted, and appends it to the command's list. A builder that fails appends nothing.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "scs/config/qebFwParam.h"

struct scsBaselineData_t;
struct scsGetPrintCmd_t;
struct scsGetPrintParam_t;
struct scsSensorDevice_t;

// Makes an unlinked entry with `length` bytes right behind it: a copy of `pData`, or zeros when that is null.
JOX_API qebResult_t scsCreateGetprintParamEntry(const uint8_t* pData, uint32_t length, scsGetPrintParam_t** ppEntry);

// ---- Capture ----

// Appends the empty record `id`, which asks the sensor for its configuration reply.
JOX_API qebResult_t scsGetConfigReplyParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd, uint32_t id);

// Appends the calibration data blob of the device's calibration results, if there is one.
JOX_API qebResult_t scsGetCalibrationDataParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

// Appends the bandwidth-reduction record to counted captures that have not turned it off.
JOX_API qebResult_t scsGetMotionParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd, uint32_t arg);

// Fills the bandwidth-reduction data. The firmware's defaults serve every module, so the data stay zero.
JOX_API void InitBwReductionParam(uint8_t* pData);

// Appends the per-line register updates (receiver map, calibration values) that the sensor's family needs.
JOX_API qebResult_t scsGetLineUpdateParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd,
                                          const uint8_t* printParams, uint32_t printParamsLen, uint32_t cmdType);

// ---- Baseline ----

// Appends the baseline records, or writes one row of HPF offsets into the time-slot table in `pParams`, the command's
// own copy of the print configuration's records.
JOX_API qebResult_t scsGetBaselineParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd, uint8_t* pParams,
                                        uint32_t paramLength);

// Appends a whole baseline frame, for a sensor that has no flash to keep one in.
JOX_API qebResult_t scsGetBaseLineFrameParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd,
                                             const scsBaselineData_t* pSlot);

JOX_API uint32_t ConvertTo4BitBaseline(uint32_t value);

// Packs the pixels of one baseline row of `width` bytes into (width - 7) / 2 bytes, low nibble first.
JOX_API void InitOvrinBaselineData(uint8_t* pOut, const uint8_t* pRow, uint32_t width);

// ---- Fingerprint-data security ----

// Non-zero when fingerprint data of this sensor are to be encrypted.
JOX_API uint32_t scsSensorIsFpEncryptSupported(scsSensorDevice_t* pDevice);

// Inside a secure session: draws the secrets of a new capture and appends the record that hands them to the sensor.
JOX_API qebResult_t scsGetSecurityParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

// The same record in the caller's buffer. *pLength receives its size (0 for none); a null buffer only asks for that.
JOX_API qebResult_t scsGetSecurityParams(scsSensorDevice_t* pDevice, uint8_t* pBuffer, uint32_t* pLength, uint32_t sign,
                                         uint16_t lineLength);

// Decrypts the next whole cipher blocks of a capture in place and feeds them to its integrity check.
JOX_API qebResult_t scsSensorDecryptFingerprint(scsSensorDevice_t* pDevice, uint8_t* pData, uint32_t length);

// ---- Finger detection and image shaping ----

JOX_API qebResult_t scsGetFpDetectParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

// Fills the 40 data bytes of the finger-detect record for a command of type `mode`.
JOX_API void InitPelloryFdetect(scsSensorDevice_t* pDevice, uint8_t* pData, uint32_t mode, uint32_t tenMicroUnits);

// Appends the ACM and CEM control records that go with a print configuration's ACM and CEM records (null if absent).
JOX_API qebResult_t scsGetAcmCemParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd,
                                      const qebFwParam_t* pAcmConfig, const qebFwParam_t* pCemConfig);

// Fill the 48 and 28 data bytes of the two control records.
JOX_API void InitAcmControlParams(uint8_t* pData, uint32_t enable);
JOX_API void InitCemControlParams(uint8_t* pData, uint32_t cemMode);

// Adapts a command's line length to what the CEM puts out.
JOX_API void AdjustLineLen(uint32_t cemMode, const qebFwParam_t* pAcmConfig, uint16_t* pLineLength);

JOX_API qebResult_t scsGetASPParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

enum scsImageReconMode_t : uint32_t { SCS_IMAGE_RECON_SWIPE = 1, SCS_IMAGE_RECON_2D = 2 };

// Appends the image-reconstruction record, then the ASP switch. `irFlags` count in the 2-D mode only.
JOX_API qebResult_t scsGetImageReconParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd, uint32_t mode,
                                          uint32_t irFlags);

// ---- Wake on finger ----
// The functions that take a blob write their records into it. A blob that is too short gets the needed size in
// `length` and QEB_RESULT_GEN_BUFFER_TOO_SMALL; success on an empty blob means that there is no record.

// The WOF2 records; `nav` selects the defaults for navigation.
JOX_API qebResult_t scsGetWofConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam, uint32_t nav);
JOX_API qebResult_t scsGetWofConfigParam_Kelto2(scsSensorDevice_t* pDevice, qebBlobData_s* pParam);

// The purpose of WOF2 records that travel in a command of their own.
inline constexpr uint32_t SCS_WOF_PURPOSE_STANDALONE = 2;

// The WOF2 records of the device's product type, unless the settings turn WOF2 off for `purpose` (a command type).
JOX_API qebResult_t scsCreateWofParam(scsSensorDevice_t* pDevice, uint32_t purpose, qebBlobData_s* pParam);
JOX_API qebResult_t scsGetWof2Param(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

// The receivers that WOF2 listens on. A module variant without such a table has no record.
JOX_API qebResult_t scsGetWof2RxSelectConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam);
JOX_API qebResult_t scsCreateWof2RxSelectParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam);
JOX_API qebResult_t scsGetWof2RxSelectParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

// Lets the firmware restart a capture by itself; only for images built on the sensor.
JOX_API qebResult_t scsGetAutoRestartConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam);
JOX_API qebResult_t scsCreateAutoRestartParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam);
JOX_API qebResult_t scsGetAutoRestartParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

// The thresholds of the SCM detector; fails until they are calibrated.
JOX_API qebResult_t scsGetScmWofConfigParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam);
JOX_API qebResult_t scsCreateScmWofParam(scsSensorDevice_t* pDevice, qebBlobData_s* pParam);
JOX_API qebResult_t scsGetScmWofParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);

// Lets the firmware recalibrate WOF2 periodically, if the settings ask for it.
JOX_API qebResult_t scsGetWof2PeriodicCalParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd);
