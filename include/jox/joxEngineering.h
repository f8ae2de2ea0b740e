// Copies of the sensor's internal data, for engineering tools and diagnostic files. The records are little-endian byte
// images, the same on every target.
#pragma once

#include <jox/joxDevice.h>

// An item of fixed size leaves the blob's length alone, also when that is too small. For the others too small a length
// receives the one needed.
typedef enum JOX_ENUM(joxEngDataType_t, uint32_t) {
  JOX_ENG_DATA_ID_GET_FW_VERSION = 1,              // JOX_ENG_FW_VERSION_SIZE bytes
  JOX_ENG_DATA_TYPE_GET_CALIBRATION_RESULT = 2,    // joxEngCalResult_t; only if a tool has supplied any
  JOX_ENG_DATA_TYPE_GET_TS_TABLE = 3,              // bytes; a length that is large enough stays
  JOX_ENG_DATA_TYPE_GET_CFG_REPLY_DATA = 4,        // bytes
  JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA = 5,     // joxEngGetPrintCmd_t; length 0 before the first capture
  JOX_ENG_DATA_TYPE_GET_BIT_REDUCTION_DATA = 6,    // joxEngBitReduction_t
  JOX_ENG_DATA_TYPE_GET_BASELINE_VARIANCE = 7,     // uint32_t
  JOX_ENG_DATA_TYPE_GET_FPDATA_ENCODER = 8,        // joxEngFpEncoderInfo_t; not written if the data are plain
  JOX_ENG_DATA_TYPE_GET_CALDATA_AVAILABILITY = 9,  // uint32_t, to which JOX_CALDATA_* bits are added
  JOX_ENG_DATA_ID_GET_FRAME_DIMENSION = 10,        // JOX_ENG_FRAME_DIMENSION_SIZE bytes; area sensors
} joxEngDataType_t;

#define JOX_ENG_FW_VERSION_SIZE UINT32_C(27)
#define JOX_ENG_FRAME_DIMENSION_SIZE UINT32_C(18)
#define JOX_CALDATA_WOF2 UINT32_C(0x1)

// `size` bytes of the serialized calibration results follow.
typedef struct joxEngCalResult_t {
  uint8_t reserved[20];  // not written
  uint32_t size;
} joxEngCalResult_t;
JOX_STATIC_ASSERT(sizeof(joxEngCalResult_t) == 24);

// `size` bytes of the last GET_PRINT request follow, without its id.
typedef struct joxEngGetPrintCmd_t {
  uint32_t lineLength;
  uint32_t swipeSpeed;
  uint32_t printCfgItem7;
  uint32_t soClock;
  uint32_t bitDepth;
  uint32_t reserved;  // 0
  uint32_t size;
} joxEngGetPrintCmd_t;
JOX_STATIC_ASSERT(sizeof(joxEngGetPrintCmd_t) == 28);

typedef struct joxEngBitReduction_t {
  uint32_t bitReduction;
  uint32_t linePeriod;
} joxEngBitReduction_t;

typedef struct joxEngFpEncoderInfo_t {
  uint8_t type;
  uint8_t offset;
  uint16_t pixels;
} joxEngFpEncoderInfo_t;

JOX_API qebResult_t joxEngBlobDataGet(joxDevice_t* hDevice, uint32_t type, qebBlobData_s* data);

typedef enum JOX_ENUM(joxEngBaselineType_t, uint32_t) {
  JOX_ENG_BASELINE_CAPTURED = 0,
  JOX_ENG_BASELINE_FIRST = 1,
  JOX_ENG_BASELINE_PROCESSED = 2,
} joxEngBaselineType_t;

// width x height bytes follow.
typedef struct joxEngBaseline_t {
  uint32_t status;  // 1 valid, 2 rejected
  uint32_t width;
  uint32_t height;
  uint32_t reserved[2];  // 0
} joxEngBaseline_t;
JOX_STATIC_ASSERT(sizeof(joxEngBaseline_t) == 20);

// Gives a joxEngBaseline_t, or length 0 for a baseline that is empty.
JOX_API qebResult_t joxEngBaselineDataGet(joxDevice_t* hDevice, uint32_t baselineType, qebBlobData_s* data);

typedef enum JOX_ENUM(joxVendorOpMode_t, uint32_t) {
  JOX_VENDOR_OP_MODE_GET_PRINT_CONFIG = 8,  // a joxPrintConfigQuery_t in, a joxPrintConfigRecord_t out
  JOX_VENDOR_OP_MODE_GET_RAW_SCANLINE = 9,  // always QEB_RESULT_GEN_INVALID
} joxVendorOpMode_t;

typedef struct joxPrintConfigQuery_t {
  uint32_t flexId;
  uint32_t soClock;
  uint32_t swipeSpeed;
  uint32_t bitDepth;
  uint32_t reserved;
} joxPrintConfigQuery_t;
JOX_STATIC_ASSERT(sizeof(joxPrintConfigQuery_t) == 20);

// `paramLength` bytes of firmware parameter records follow.
typedef struct joxPrintConfigRecord_t {
  uint32_t items[13];
  uint32_t paramLength;
} joxPrintConfigRecord_t;
JOX_STATIC_ASSERT(sizeof(joxPrintConfigRecord_t) == 56);

// The output needs at least 60 bytes before it is told the size needed. A query that no configuration fits gives
// QEB_RESULT_GEN_OBJECT_DOESNT_EXIST.
JOX_API qebResult_t joxVendorDefinedOperation(joxDevice_t* hDevice, uint32_t mode, const qebBlobData_s* input,
                                              qebBlobData_s* output);

// Does nothing, and succeeds.
JOX_API qebResult_t joxEngUsePersistentData(joxDevice_t* hDevice, uint32_t reserved, ...);
