// GET_PRINT, the command that starts every capture of a Pellory sensor, and its list of parameter records.
#pragma once

#include "scs/protocol/scsCommand.h"

// Values of gpType.
enum : uint32_t {
  QEB_GETPRINT_TYPE_RAW = 0,  // a number of lines, the baseline frame or baseline data
  QEB_GETPRINT_TYPE_HOST_IR = 3,
  QEB_GETPRINT_TYPE_SENSOR_IR = 4,
  QEB_GETPRINT_TYPE_NAVIGATION = 5,
  QEB_GETPRINT_TYPE_LINE_AVERAGE = 6,
};

// Bits of gpFlags.
enum : uint32_t {
  QEB_GETPRINT_PARAM_ENCRYPT = 0x4,
  QEB_GETPRINT_PARAM_SIGN = 0x8,
  QEB_GETPRINT_PARAM_REPLY_CONFIG = 0x10,
  QEB_GETPRINT_PARAM_NO_MOTION = 0x20,
  QEB_GETPRINT_PARAM_ACM = 0x40,
  QEB_GETPRINT_PARAM_MULTIPLE_BUFFERS = 0x80,
  QEB_GETPRINT_PARAM_REQUEST_BASELINEDATA = 0x400,
  QEB_GETPRINT_PARAM_SENSOR_IR = 0x800,
  QEB_GETPRINT_PARAM_CEM_1 = 0x1000,
  QEB_GETPRINT_PARAM_CEM_2 = 0x2000,
  QEB_GETPRINT_PARAM_KEEP_REQUEST = 0x4000,  // in the device's scsGetPrintRecord_t
  QEB_GETPRINT_PARAM_APPEND_BASELINEDATA = 0x8000,
  QEB_GETPRINT_PARAM_LINE_AVERAGE = 0x10000,
  QEB_GETPRINT_PARAM_NO_FINGER_DETECT = 0x20000,
  QEB_GETPRINT_PARAM_WAKE_ON_FINGER = 0x40000,
  QEB_GETPRINT_PARAM_BASELINE_FRAME = 0x80000,
  QEB_GETPRINT_PARAM_CAPTURE_CAPTURE_TILL_FU = 0x100000,
  QEB_GETPRINT_PARAM_CAPTURE_WAIT_FOR_FU = 0x200000,
  QEB_GETPRINT_PARAM_AUTO_RESTART = 0x400000,
  QEB_GETPRINT_PARAM_SCM_WAKE_ON_FINGER = 0x800000,
  QEB_GETPRINT_PARAM_IR_OPTION_40 = 0x1000000,
  QEB_GETPRINT_PARAM_MIDQUARTILE_BASED_NORMALIZE_ENABLE = 0x2000000,
  QEB_GETPRINT_PARAM_FINGER_DETECT_10US = 0x4000000,  // poll times in units of ten microseconds
};

// Bit of scsGetPrintParam_t::flags: pData is a tracked buffer of its own, freed with the entry.
inline constexpr uint16_t SCS_GETPRINT_ENTRY_OWNS_DATA = 0x1;

// One entry of the parameter list, a tracked block. It holds one or more whole parameter records.
struct scsGetPrintParam_t {
  scsGetPrintParam_t* next;
  uint16_t flags;
  uint16_t length;
  uint8_t* pData;
};

// The entries in the order they are sent. All zero is the empty list.
struct scsGetPrintParamList_t {
  scsGetPrintParam_t* first;
  scsGetPrintParam_t* last;

  // Takes the entry over and puts it at the end.
  void append(scsGetPrintParam_t* entry) {
    entry->next = nullptr;
    (last != nullptr ? last->next : first) = entry;
    last = entry;
  }
};

struct scsGetPrintCmd_t {
  uint16_t lineCount;  // 0: until the capture is stopped
  uint32_t gpType;
  uint32_t gpFlags;
  uint16_t lineLength;  // bytes
  uint32_t swipeSpeed;
  uint32_t printCfgItem7;
  uint32_t soClock;
  uint32_t bitDepth;
  scsGetPrintParamList_t params;
};

// Builds and sends the command; pPrintCfg is all ones for none. The device keeps the configuration reply, and
// pCfgReplyOut, when given, receives a copy for the caller to free (or no buffer when there is no reply).
JOX_API qebResult_t scsSensorGetFingerprint(scsSensor_t* hSensor, uint16_t lineCount, uint32_t gpType,
                                            uint32_t addCalData, uint32_t gpFlags, uint32_t irOption,
                                            const scsPrintConfig_t* pPrintCfg, qebBlobData_s* pCfgReplyOut);

// Fills pCmd with a copy of the configuration's records and all those that the flags and the sensor call for.
// After a success the caller frees the list; a failure leaves it empty.
JOX_API qebResult_t scsSensorCreateGetFingerprintParams(scsSensor_t* hSensor, uint16_t lineCount, uint32_t gpType,
                                                        uint32_t addCalData, uint32_t gpFlags, uint32_t irOption,
                                                        const scsPrintConfig_t* pPrintCfg, scsGetPrintCmd_t* pCmd);
JOX_API qebResult_t scsSensorFreeGetFingerprintParams(scsGetPrintCmd_t* pCmd);

// Writes the request into the caller's buffer. A blob that is too small receives the length it needs.
JOX_API qebResult_t scsSensorCreateGetFingerprintCmd(const scsGetPrintCmd_t* pCmd, qebBlobData_s* pGetPrintBlob);

// Tells the driver that lines of the recorded length follow.
JOX_API qebResult_t scsSensorSPISwitchToFpMode(scsSensorDevice_t* pDevice, uint32_t fpBufferMode);

// Keeps the buffer mode that the driver is told at the start of a capture.
JOX_API qebResult_t scsSensorUseMultipleFPBuffers(scsSensor_t* hSensor, uint32_t mode);

// Changes a configuration's records in place so that each line is sampled the device's rxRepeat times.
JOX_API qebResult_t scsSensorEnableLineAvg(scsSensorDevice_t* pDevice, uint8_t* pParams, uint32_t length,
                                           uint32_t useFastLineRate);

// Finds the data of the first record with the id in the command's list. pLength may be null.
JOX_API qebResult_t scsSensorGetGpParamStart(const scsGetPrintCmd_t* pCmd, uint16_t id, uint8_t** ppStrt,
                                             uint16_t* pLength);

// Finds the value of the last write to a register in the command's list, and its width in bytes.
JOX_API qebResult_t scsSensorGetLastRegSetMemLoc(const scsGetPrintCmd_t* pCmd, uint32_t address, uint8_t** ppLocation,
                                                 uint8_t* pWidth);

// Sets bit 0 in every 16-bit list write to register 0x800020B8, which two module variants need for an open-ended
// capture. Fails when the command has no such write.
JOX_API qebResult_t UpdateGpRegister(scsSensor_t* hSensor, scsGetPrintCmd_t* pCmd);
