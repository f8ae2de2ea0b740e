// The sensor as factory tests see it: test patches, registers, OTP, raw commands and raw captures.
#pragma once

#include <jox/joxDevice.h>

typedef struct scsOtpRomTag_t scsOtpRomTag_t;
typedef struct scsPrintConfig_t scsPrintConfig_t;

// ---- Patches, registers and raw commands

// Downloads the caller's patch, and removes the resident one.
JOX_API qebResult_t joxTestLoadPatch(joxDevice_t* hDevice, uint32_t reserved, const qebBlobData_s* patch);
JOX_API qebResult_t joxTestUnloadPatch(joxDevice_t* hDevice);

// How the firmware last started, and why it was reset.
JOX_API qebResult_t joxTestGetStartInfo(joxDevice_t* hDevice, uint8_t* startType, uint8_t* resetType,
                                        uint32_t* startStatus, uint32_t* sanityPanic, uint32_t* sanityCode);

#define JOX_TEST_VERSION_SIZE UINT32_C(80)

// The firmware version as one line of at most JOX_TEST_VERSION_SIZE bytes.
JOX_API qebResult_t joxTestGetVersion(joxDevice_t* hDevice, char* versionText);

// Read and write `width` bytes of a register.
JOX_API qebResult_t joxTestPeek(joxDevice_t* hDevice, uint32_t address, uint32_t width, uint32_t* value);
JOX_API qebResult_t joxTestPoke(joxDevice_t* hDevice, uint32_t address, uint32_t width, uint32_t value);

// Sends the bytes as a command and copies the reply, whose status word is the caller's to judge. After a failure the
// reply blob is untouched.
JOX_API qebResult_t joxTestSendCommand(joxDevice_t* hDevice, const qebBlobData_s* command, qebBlobData_s* reply);

// Tells the driver that lines of `mode` bytes follow.
JOX_API qebResult_t joxTestSwitchToFpMode(joxDevice_t* hDevice, uint32_t mode);

// ---- One-time-programmable memory
// These load the patch they need. A reply that is short, or whose status is not 0, gives QEB_RESULT_GEN_ERROR.

#define JOX_OTP_BOOT_SIZE UINT32_C(64)
#define JOX_OTP_SECTOR_SIZE UINT32_C(2048)

// Read and write boot area (`isBoot` 1) or sector 0 or 1, whole. The four results are optional.
JOX_API qebResult_t joxTestOtpReadEx(joxDevice_t* hDevice, uint32_t otpIndex, uint32_t isBoot, uint8_t* buffer);
JOX_API qebResult_t joxTestOtpWriteEx(joxDevice_t* hDevice, uint32_t otpIndex, uint32_t isBoot, uint8_t option,
                                      const uint8_t* data, uint16_t* result1, uint16_t* result2, uint16_t* result3,
                                      uint16_t* result4);

// Provision the sensor, and set its test key.
JOX_API qebResult_t joxTestSensorProvision(joxDevice_t* hDevice);
JOX_API qebResult_t joxTestSensorQCK_IV(joxDevice_t* hDevice);

typedef struct joxOtpRomTagWriteItem_t {
  uint32_t tagWord0;  // bits 4 to 7 are the kind; 2 (invalidate) and 3 (chain lock) take no tagHalf and no data
  uint32_t tagWord1;
  uint32_t tagWord2;
  uint16_t tagHalf;  // a multiple of 4
  uint8_t tagByte0;
  uint8_t tagByte1;
  uint8_t tagByte2;
  uint32_t dataLength;
  const uint8_t* pData;  // may be null
} joxOtpRomTagWriteItem_t;

// Burns tags, which may take 90 seconds.
JOX_API qebResult_t joxTestSensorOtpRomTagWrite(joxDevice_t* hDevice, uint32_t firstSwitch, uint32_t secondSwitch,
                                                uint32_t itemCount, const joxOtpRomTagWriteItem_t* items,
                                                uint16_t* pTotalPgmPulses, uint16_t* pTotalSoakPulses,
                                                uint16_t* pTotalFailed, uint16_t* pTotalProgTimeInMs);

// Finds tags. The caller frees them with scsFreeotpROMData.
JOX_API qebResult_t joxTestSensorOtpRomTagFind(joxDevice_t* hDevice, uint8_t selector, uint8_t tagType,
                                               uint8_t tagCount, uint8_t selectorFlags, uint32_t selectorWord,
                                               uint32_t* pFreeSpace, uint32_t* pnTagsFound, scsOtpRomTag_t** ppTags);

// ---- Raw captures of a sensor that delivers lines

// As `mode`: fetch line-averaged data by command, for at most three seconds. Other values read the data endpoint.
#define JOX_TEST_MODE_LINE_AVERAGE UINT32_C(3)

#define JOX_TEST_SCANLINE_STRIDE UINT32_C(420)

// Captures lines into rows of JOX_TEST_SCANLINE_STRIDE bytes. Together they may not be a multiple of 64 bytes long.
JOX_API qebResult_t joxTestGetRawScanlines(joxDevice_t* hDevice, uint32_t numLines, uint8_t* lines,
                                           uint32_t calibrationSwitch, uint32_t getPrintFlags, uint32_t* pLineLength);

// Runs the caller's GET_PRINT command and reads its data. `reply`, if given and large enough, receives the raw reply
// and keeps its length. A reply that is short, or whose status is not 0, gives QEB_RESULT_GEN_INVALID.
JOX_API qebResult_t joxTestGetPrintBulk(joxDevice_t* hDevice, const qebBlobData_s* command, qebBlobData_s* data,
                                        qebBlobData_s* reply, uint32_t mode);

// The same, but `reply` is overwritten with a new buffer, which the second function frees, also after a failure.
JOX_API qebResult_t joxTestGetPrintBulkSaveReqGp(joxDevice_t* hDevice, const qebBlobData_s* command,
                                                 qebBlobData_s* data, qebBlobData_s* reply, uint32_t mode);
JOX_API qebResult_t joxTestGetPrintBulkFreeReply(qebBlobData_s* reply);

typedef struct joxRawCaptureInfo_t {
  uint32_t lineLength;
  uint32_t numLines;               // of a frame
  uint32_t lineDivisor;            // so many lines are averaged into one
  scsPrintConfig_t* pPrintConfig;  // the device's
} joxRawCaptureInfo_t;
JOX_ASSERT_ARM_SIZE(joxRawCaptureInfo_t, 16);

// Drops the device's capture and prepares joxTestReadImmediateData.
JOX_API qebResult_t joxTestRawCaptureInit(joxDevice_t* hDevice, joxRawCaptureInfo_t* rawInfo);

// Captures lines at once. `data`, and `configReply` if given, receive new buffers, which the caller frees with
// palPrfFree also after a failure.
JOX_API qebResult_t joxTestReadImmediateData(joxDevice_t* hDevice, uint32_t numLines, uint32_t calibrationSwitch,
                                             uint32_t getPrintFlags, uint32_t mode, const joxRawCaptureInfo_t* rawInfo,
                                             qebBlobData_s* configReply, qebBlobData_s* data);
