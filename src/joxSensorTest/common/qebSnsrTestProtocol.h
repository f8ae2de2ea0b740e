// What the two engines say to each other: a request names the setups of one step, and the reply holds the step's bin
// and a stream of records. Both are little-endian bytes without pointers.
#pragma once

#include <jox/qebTypes.h>

#include "joxSensorTest/common/qebSnsrTestBins.h"

// ---- The request

enum qebSnsrTestOption_t : uint32_t {
  QEB_SNSR_TEST_STOP_ON_FAIL = 0x10,
};

enum qebSnsrTestDatalogOption_t : uint32_t {
  QEB_SNSR_TEST_LOG_LIMITS = 0x0001,      // a line for each value that is compared
  QEB_SNSR_TEST_LOG_DATA_ONLY = 0x0002,   // and for each that is only reported
  QEB_SNSR_TEST_LOG_DETAILS = 0x0004,     // raw replies, the OTP image, commands, calculation blocks
  QEB_SNSR_TEST_LOG_CALCULATED = 0x0008,  // calculated frames
  QEB_SNSR_TEST_LOG_FRAMES = 0x0010,      // raw and processed frames
  QEB_SNSR_TEST_LOG_TIME = 0x0020,
  QEB_SNSR_TEST_LOG_FILE = 0x0040,
  QEB_SNSR_TEST_LOG_APPEND = 0x0080,
  QEB_SNSR_TEST_LOG_KEEP_FILE = 0x0200,  // a run without a file leaves the last one alone
  QEB_SNSR_TEST_LOG_RAW_VALUES = 0x0400,
  QEB_SNSR_TEST_LOG_BIN_TABLE = 0x0800,
  QEB_SNSR_TEST_LOG_IMAGES = 0x1000,
  QEB_SNSR_TEST_LOG_SETUPS = 0x2000,
  QEB_SNSR_TEST_LOG_SCRIPT_LIST = 0x4000,
};

// A setup id is group * 0x10000 + index. These belong to no module variant.
enum qebSnsrTestSetupId_t : uint32_t {
  QEB_SNSR_TEST_SETUP_END = 0,
  QEB_SNSR_TEST_SETUP_CLEAR_CTX = 0x10000,
  QEB_SNSR_TEST_SETUP_SENSOR_INFO = 0x80000,
  QEB_SNSR_TEST_SETUP_CTX_VALUE = 0x90000,
  QEB_SNSR_TEST_SETUP_RESET_CTX_VALUE = 0xA0000,
  QEB_SNSR_TEST_SETUP_SW_BASELINE = 0xB0000,
  QEB_SNSR_TEST_SETUP_RELEASE = 0xFFFFFFFF,  // as a request's first id: free the execution engine's context
};

// The head of a request. The u32 setupIds follow it, and end with QEB_SNSR_TEST_SETUP_END.
struct qebSnsrTestInParam_t {
  uint32_t testOptions;
  uint32_t datalogOptions;
  uint32_t testNum;  // ids with their terminator; only traced

  const uint32_t* setupIds() const { return reinterpret_cast<const uint32_t*>(this + 1); }
};
static_assert(sizeof(qebSnsrTestInParam_t) == 12);

// ---- The reply

// The head of a reply. The records follow it without gaps.
struct qebSnsrTestOutParam_t {
  uint32_t datalogLen;  // in: the room for records; out: the bytes of records plus 1, or 0 if there are none
  qebSnsrTestBin_t bin;
  uint8_t reserved[3];

  uint8_t* records() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(qebSnsrTestOutParam_t) == 8);

enum qebSnsrTestDatalogType_t : uint32_t {
  QEB_SNSR_TEST_RECORD_TEXT = 1,          // text with its terminator
  QEB_SNSR_TEST_RECORD_1D_BYTES = 2,      // u32 count, u32 isUnsigned, bytes
  QEB_SNSR_TEST_RECORD_2D_INT16 = 3,      // u16 rows, u16 columns, values row by row
  QEB_SNSR_TEST_RECORD_GP_CMD = 4,        // u8 header size, u8 unused, u16 length, a GET_PRINT command
  QEB_SNSR_TEST_RECORD_OTP = 5,           // u32 length, the OTP image
  QEB_SNSR_TEST_RECORD_RAW_DATA = 6,      // u32 length, u32 line width, u32 isHex, bytes
  QEB_SNSR_TEST_RECORD_SENSOR_INFO = 7,   // u32 255, qebSnsrTestSensorInfo_t
  QEB_SNSR_TEST_RECORD_RESULTS = 8,       // u32 setup id, u32 count, i32 values
  QEB_SNSR_TEST_RECORD_SETUP_INFO = 9,    // u32 setup id
  QEB_SNSR_TEST_RECORD_PATCH_DEBUG = 10,  // u32 kind, u32 data length, u32 table length, data, decode table
  QEB_SNSR_TEST_RECORD_2D_INT8 = 11,      // u32 rows, u32 columns, values row by row
  QEB_SNSR_TEST_RECORD_2D_UINT8 = 12,
};

// The head of a record.
struct qebSnsrTestBinDataLog_t {
  uint32_t type;     // a qebSnsrTestDatalogType_t
  uint32_t dataLen;  // with this head, and padded with zeros to a multiple of 4
};
static_assert(sizeof(qebSnsrTestBinDataLog_t) == 8);

// What a script for a generic id is chosen by.
struct qebSnsrTestSensorInfo_t {
  int32_t flexId;
  int32_t vid;
  int32_t pid;
  int32_t fwMajVer;
  int32_t fwMinVer;
  int32_t fwExtMaj;
  int32_t fwExtMin;
  int32_t hasFlash;
  int32_t hasSecurity;  // 0 no, 1 provisioned, 2 owned
  int32_t custID;
  int32_t projID;
};
static_assert(sizeof(qebSnsrTestSensorInfo_t) == 44);

// A frame, row by row. It does not own its values.
struct torvTestFrameData_t {
  uint16_t cols;
  uint16_t rows;
  int16_t* pData;
};
