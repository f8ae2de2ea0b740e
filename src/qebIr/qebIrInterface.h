// The imager interface: how the capture code turns sensor data into an image, whatever the kind of sensor.
//
// An imager's start-up function fills the record. The order of calls is open, any number of sensorData, service until
// it reports a complete image, getImage and getInfo, close, shutdown.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

struct qebImage_t;
struct scsBaselineInfo_t;
struct scsPrintConfigurationData_t;
struct scsSensor_t;

enum qebIrImagerKind_t : uint32_t {
  QEB_IR_KIND_AREA = 0,
  QEB_IR_KIND_SWIPE = 6000,
};

// Bits of qebIrOpenInfo_t::openFlags.
enum qebIrOpenFlag_t : uint32_t {
  QEB_IR_OPEN_CAPTURE = 0x2,       // always set by the capture code
  QEB_IR_OPEN_DIRECT_IMAGE = 0x4,  // a frame sensor delivers the finished image
};

// The bit of qebIrOpenInfo_t::captureFlags that keeps a capture going until the finger has left.
constexpr uint32_t QEB_IR_CAPTURE_WAIT_FOR_FINGER_UP = 0x4;
// The qebIrOpenInfo_t::captureMode in which the sensor selects the frame itself and delivers only that one.
constexpr uint32_t QEB_IR_CAPTURE_MODE_SINGLE_FRAME = 2;

// Ids of getInfo and setInfo.
enum qebIrInfoId_t : uint32_t {
  QEB_IR_INFO_VERSION = 0,
  QEB_IR_INFO_QUALITY = 1,
  QEB_IR_INFO_PRINT_MODE = 4,
};

enum qebIrClientEventId_t : uint32_t {
  QEB_IR_CLIENT_OPENED = 0,            // a failure fails open
  QEB_IR_CLIENT_DATA_DONE = 6,         // follows QEB_IR_CLIENT_CAPTURE_COMPLETE; a failure fails sensorData
  QEB_IR_CLIENT_FRAME_SELECTED = 7,    // data: the image
  QEB_IR_CLIENT_CAPTURE_COMPLETE = 8,  // a failure fails sensorData
  QEB_IR_CLIENT_CLOSING = 9,
  QEB_IR_CLIENT_BASELINE = 10,      // data: a qebImage_t, the baseline (a failure fails open) or an unselected frame
  QEB_IR_CLIENT_ENGINE_FLAGS = 11,  // data: the flag word, which may be changed; a negative status replaces it
  QEB_IR_CLIENT_DIRECTION = 12,     // data: the direction mode
  QEB_IR_CLIENT_SWIPE_SPEED = 13,   // data: the estimate
};

struct qebIrClientEvent_t {
  uint32_t id;  // qebIrClientEventId_t
  void* context;
  void* data;
};

// *pStatus is 0 on entry.
using qebIrClientCallback_t = qebResult_t (*)(qebIrClientEvent_t* pEvent, int32_t* pStatus);

struct qebIrOpenInfo_t {
  scsSensor_t* hSensor;  // null: replay, with the configuration taken from pReplay
  qebImage_t* pImage;    // optional: receives the result
  uint32_t openFlags;    // qebIrOpenFlag_t bits
  uint32_t flexId;
  uint32_t reserved;
  uint32_t bitReduction[2];
  qebIrClientCallback_t eventCallback;  // optional
  void* callbackContext;
  scsBaselineInfo_t* pBaselineInfo;      // optional: copied at open
  scsPrintConfigurationData_t* pReplay;  // describes the sensor; the area imager takes the frame dimensions from it
  uint32_t engineFlags;                  // added to the swipe engine's flags; with bit 31 set, replaces them
  const char* pDiagFolder;
  uint32_t mountOrientation;
  uint32_t printMode;
  uint32_t captureFlags;
  uint32_t captureMode;
};
JOX_ASSERT_ARM_SIZE(qebIrOpenInfo_t, 17 * 4);

// One block of sensor data, and what the imager saw in it. The caller zeroes the rest.
struct qebIrDataBlock_t {
  uint8_t* pData;
  uint32_t length;
  uint32_t complete;  // in: this is the last block; out: the capture is over
  uint32_t fingerDetected;
  uint32_t fingerSettled;
  uint32_t fingerOnSensor;
  uint32_t frames;  // in: the block holds whole frames
};
JOX_ASSERT_ARM_SIZE(qebIrDataBlock_t, 7 * 4);

using qebIrSensorData_t = qebIrDataBlock_t;

struct qebIrInterface_t {
  uint32_t imagerKind;  // qebIrImagerKind_t
  uint32_t reconstructImageSize;
  qebResult_t (*open)(void** phIr, qebIrOpenInfo_t* pOpenInfo);
  qebResult_t (*sensorData)(void* hIr, qebIrDataBlock_t* pBlock);
  qebResult_t (*close)(void* hIr);
  qebResult_t (*service)(void* hIr, uint32_t timeoutMs);
  qebResult_t (*shutdown)(void* hIr);
  qebResult_t (*getImage)(void* hIr, qebImage_t** ppImage);
  qebResult_t (*getInfo)(void* hIr, uint32_t id, uint32_t* pValue);
  qebResult_t (*setInfo)(void* hIr, uint32_t id, const uint32_t* pValue);
  qebResult_t (*prependData)(void* hIr, qebIrDataBlock_t* pBlock);
};
