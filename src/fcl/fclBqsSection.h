// The sections of a BQS file as they cross the writer's and the reader's interface.
//
// The container carries most values without knowing what they mean. Pointers refer to the memory of whoever filled the
// record: the caller's when writing, the reader's or iterator's when reading.
#pragma once

#include <jox/qebTypes.h>

enum fclBqsSectionId_t : uint32_t {
  FCL_BQS_SECTION_ID_UNRECOGNIZED = 0,  // only from an iterator
  FCL_BQS_SECTION_ID_HEADER = 1,
  FCL_BQS_SECTION_ID_DESCRIPTION = 2,
  FCL_BQS_SECTION_ID_BLOB_DATA = 3,
  FCL_BQS_SECTION_ID_REGISTERS32 = 4,
  FCL_BQS_SECTION_ID_GETPRINT_CMD_DATA = 5,
  FCL_BQS_SECTION_ID_TIME_SLOT_TABLE32 = 6,
  FCL_BQS_SECTION_ID_GETPRINT_CONFIG = 7,
  FCL_BQS_SECTION_ID_SWIPE_DIRECTION = 8,
  FCL_BQS_SECTION_ID_BIT_REDUCTION = 9,
  FCL_BQS_SECTION_ID_CLIBRATION_RESULTS_OLD = 10,
  FCL_BQS_SECTION_ID_CLIBRATION_RESULTS = 11,
  FCL_BQS_SECTION_ID_BASELINE_DATA_0 = 12,
  FCL_BQS_SECTION_ID_BASELINE_DATA_1 = 13,
  FCL_BQS_SECTION_ID_BASELINE_DATA_2 = 14,
  FCL_BQS_SECTION_ID_BASELINE_DATA_3 = 15,
  FCL_BQS_SECTION_ID_BASELINE_DATA_4 = 16,
  FCL_BQS_SECTION_ID_BASELINE_DATA_5 = 17,
  FCL_BQS_SECTION_ID_BASELINE_IMAGE_0 = 18,
  FCL_BQS_SECTION_ID_BASELINE_IMAGE_1 = 19,
  FCL_BQS_SECTION_ID_BASELINE_DATA_6 = 20,
  FCL_BQS_SECTION_ID_RAW_FP_DATA = 21,
  FCL_BQS_SECTION_ID_FINGER_ON_OFF_AREA = 22,
  FCL_BQS_SECTION_ID_RAW_DATA_TRIM = 23,
  FCL_BQS_SECTION_ID_DIFF_LINE_LEN_LINES = 24,
  FCL_BQS_SECTION_ID_USER_INFO = 25,
  FCL_BQS_SECTION_ID_CAL_RESULT_DATA = 26,
  FCL_BQS_SECTION_ID_BASELINE_VARIANCE = 27,
  FCL_BQS_SECTION_ID_RAW_BUFFERED_DATA_SIZE = 28,
  FCL_BQS_SECTION_ID_FP_ENCODER_INFO = 29,
  FCL_BQS_SECTION_ID_RAW_FP_DATA_ENCODED = 30,
  FCL_BQS_SECTION_ID_FRAME_DIMENSION = 31,
};

// The 12 bytes in front of every payload in the file.
struct fclBqsSectionHeader_t {
  uint32_t size;     // of the whole section, this header included
  uint32_t id;       // the id on disk, which is not an fclBqsSectionId_t
  uint32_t version;  // 1; the calibration entry table keeps its entry count here
};

struct fclBqsUnrecognized_t {
  fclBqsSectionHeader_t header;
  uint32_t length;
  const uint8_t* pData;
};

struct fclBqsWordTable_t {
  uint32_t count;
  const uint32_t* pWords;
};

struct fclBqsBitReduction_t {
  uint32_t values[2];
};

struct fclBqsClibrationResultsOld_t {
  uint32_t flag;  // stored as 0 or 1
  uint32_t value;
  uint32_t valuePresent;  // `value` is stored only when this is 1
  uint32_t words[7];
};

struct fclBqsClibrationEntry_t {
  uint32_t values[2];
};

struct fclBqsClibrationResults_t {
  uint32_t value0;
  uint32_t value1;
  uint32_t entryCount;
  const fclBqsClibrationEntry_t* pEntries;
};

struct fclBqsBaselineData_t {
  uint16_t dimensionA;
  uint16_t dimensionB;
  const uint8_t* pData;  // dimensionA * dimensionB bytes
};

struct fclBqsBaselineImage_t {
  uint16_t dimensionA;
  uint16_t dimensionB;
  uint32_t imageValue;
  const uint8_t* pData;  // dimensionA * dimensionB bytes
};

struct fclBqsRawFpData_t {
  uint16_t lineLength;  // bytes per line, never 0
  uint16_t pixelsPerLine;
  uint32_t dataSize;
  const uint8_t* pData;  // null, with dataSize 0, when the data follow through fclBqsAppendRawData
};

struct fclBqsDiffLineLenLines_t {
  uint16_t values[2];
};

struct fclBqsFpEncoderInfo_t {
  uint8_t type;
  uint8_t offset;
  uint16_t pixels;
};

struct fclBqsFrameDimension_t {
  uint16_t values[9];
};

#pragma pack(push, 1)

struct fclBqsHeader_t {
  uint32_t captureTime;    // seconds since the epoch
  uint32_t deviceInfo[4];  // the flex id, the interface and the two ids of the device information
  uint8_t firmwareVersion[27];
};

struct fclBqsGetPrintConfig_t {
  uint32_t value0;
  uint32_t value1;
  uint16_t value2;
};

struct fclBqsUserInfo_t {
  uint32_t value0;
  uint16_t value1;
  uint32_t value2;
};

// In this record and the next, the file has four zero bytes in place of the pointer. A null pointer writes zeros.
struct fclBqsFingerOnOffArea_t {
  uint8_t value0;
  uint16_t value1;
  uint16_t value2;
  uint8_t value3;
  uint16_t value4;
  uint16_t value5;
  uint8_t value6;
  uint16_t value7;
  uint16_t value8;
  uint16_t value9;
  uint8_t block0[100];
  uint8_t block1[50];
  uint32_t trailingSize;
  const uint8_t* pTrailing;
};

struct fclBqsRawDataTrim_t {
  uint16_t values[4];
  uint8_t block0[100];
  uint8_t block1[50];
  uint32_t trailingSize;
  const uint8_t* pTrailing;
};

#pragma pack(pop)

union fclBqsPayload_u {
  fclBqsFingerOnOffArea_t fingerOnOffArea;  // the largest comes first, so that `{}` clears every member
  fclBqsUnrecognized_t unrecognized;
  fclBqsHeader_t header;
  qebBlobData_s blob;           // DESCRIPTION, BLOB_DATA, GETPRINT_CMD_DATA, CAL_RESULT_DATA
  fclBqsWordTable_t wordTable;  // REGISTERS32, TIME_SLOT_TABLE32
  uint32_t value;               // SWIPE_DIRECTION, BASELINE_VARIANCE, RAW_BUFFERED_DATA_SIZE
  fclBqsGetPrintConfig_t getPrintConfig;
  fclBqsBitReduction_t bitReduction;
  fclBqsClibrationResultsOld_t clibrationResultsOld;
  fclBqsClibrationResults_t clibrationResults;
  fclBqsBaselineData_t baselineData;
  fclBqsBaselineImage_t baselineImage;
  fclBqsRawFpData_t rawFpData;  // RAW_FP_DATA, RAW_FP_DATA_ENCODED
  fclBqsRawDataTrim_t rawDataTrim;
  fclBqsDiffLineLenLines_t diffLineLenLines;
  fclBqsUserInfo_t userInfo;
  fclBqsFpEncoderInfo_t fpEncoderInfo;
  fclBqsFrameDimension_t frameDimension;
};

struct fclBqsSection_t {
  fclBqsSectionId_t id;
  fclBqsPayload_u payload;
};
