// One finger placement becomes one image: start, read until complete, process, clean. Abort may cut in at any point.
// The image stays with the device, for enrollment and matching, until the next capture.
#pragma once

#include <jox/joxDevice.h>

typedef enum JOX_ENUM(joxCaptureFlags_t, uint32_t) {
  JOX_CAPTURE_PARAM_NO_FINGER_DETECT = 0x1,
  JOX_CAPTURE_PARAM_WAKE_ON_FINGER = 0x2,  // an abort then also drops the data that the sensor holds
  JOX_CAPTURE_PARAM_WAIT_FOR_FU = 0x4,     // complete only once the finger is up; excludes the next
  JOX_CAPTURE_PARAM_CAPTURE_TILL_FU = 0x8,
  JOX_CAPTURE_PARAM_AUTO_RESTART = 0x10,
  JOX_CAPTURE_PARAM_IR_OPTION_40 = 0x80,
  JOX_CAPTURE_PARAM_FINGER_DETECT_10US = 0x100,
} joxCaptureFlags_t;

typedef enum JOX_ENUM(joxCaptureMode_t, uint16_t) {
  JOX_CAPTURE_MODE_IR_ON_HOST = 1,    // the host reconstructs a swipe; not for area sensors
  JOX_CAPTURE_MODE_IR_ON_SENSOR = 2,  // the sensor builds the image, or at least picks the frame
  JOX_CAPTURE_MODE_FRAMES = 3,        // the host picks a frame; a swipe sensor takes this as the first mode
  JOX_CAPTURE_MODE_RAW_FRAMES = 4,    // area sensors only; gives no image
} joxCaptureMode_t;

typedef struct joxCaptureParams_t {
  uint32_t flags;  // joxCaptureFlags_t bits
  uint32_t mountOrientation;
  uint32_t timeStamp;     // seconds since the epoch
  uint32_t mode;          // a joxCaptureMode_t in the low half
  uint32_t packedPixels;  // an image built on the sensor arrives with 4 bits a pixel
  uint32_t getPrintOption;
  uint32_t fdetectSensitivity;
} joxCaptureParams_t;
JOX_STATIC_ASSERT(sizeof(joxCaptureParams_t) == 28);

// To be tested bitwise. Only an area sensor combines MORE_DATA with another.
typedef enum JOX_ENUM(joxCaptureStatus_t, uint32_t) {
  JOX_EVENT_CAPTURE_STATUS_NONE = 0,
  JOX_EVENT_CAPTURE_STATUS_WAIT = 0x1,  // wait for data-ready before reading again
  JOX_EVENT_CAPTURE_STATUS_COMPLETE = 0x2,
  JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED = 0x4,
  JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED = 0x10,
  JOX_EVENT_CAPTURE_STATUS_FINGER_ON_SENSOR = 0x20,
  JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED = 0x40,
  JOX_EVENT_CAPTURE_STATUS_DATA_READY = 0x100,
  JOX_EVENT_CAPTURE_STATUS_MORE_DATA = 0x4000,  // read again at once
} joxCaptureStatus_t;

// The quality word of a capture that showed no finger.
#define JOX_IMAGE_QUALITY_NO_FINGER UINT32_C(0x80200000)

typedef struct joxCaptureResult_t {
  uint32_t columns;  // both 0 when there is no image
  uint32_t rows;
  uint32_t quality;
  uint32_t reserved;
} joxCaptureResult_t;
JOX_STATIC_ASSERT(sizeof(joxCaptureResult_t) == 16);

// Drops the previous capture with its image, and arms the sensor.
JOX_API qebResult_t joxCaptureStart(joxDevice_t* hDevice, const joxCaptureParams_t* params);

// Moves the next portion of data, about `readSize` bytes, and gives a joxCaptureStatus_t. `pCopy`, if given, receives
// the raw bytes: its length is the capacity on entry, so set it before every call. `option` is not used.
JOX_API qebResult_t joxCaptureReadData(joxDevice_t* hDevice, uint32_t option, uint32_t readSize, uint32_t* pStatus,
                                       qebBlobData_s* pCopy);

// Makes the image of a complete capture. A capture without a finger succeeds with no image and a quality word that
// says so. After an abort there is nothing to process: that gives QEB_RESULT_GEN_NULL_POINTER, or
// QEB_RESULT_SENSOR_MALFUNCTION (no data) if the sensor was to build the image.
JOX_API qebResult_t joxCaptureProcessData(joxDevice_t* hDevice, const joxCaptureParams_t* params,
                                          joxCaptureResult_t* pResult);

// Frees the capture's buffers and its imager. The image stays.
JOX_API qebResult_t joxCaptureProcessDataClean(joxDevice_t* hDevice);

// Stops the sensor and drops the data read so far. An image that was already made stays.
JOX_API qebResult_t joxCaptureAbort(joxDevice_t* hDevice);

// Packs the image as qebImagePack does; QEB_RESULT_GEN_NULL_POINTER when there is none.
JOX_API qebResult_t joxCaptureGetImage(joxDevice_t* hDevice, qebBlobData_s* pPacked);

// Replaces the capture by one that holds only the given packed image.
JOX_API qebResult_t joxCaptureSetImage(joxDevice_t* hDevice, const qebBlobData_s* pPacked);

// Drops the image.
JOX_API qebResult_t joxCaptureFlushImage(joxDevice_t* hDevice);

typedef enum JOX_ENUM(joxFingerStatus_t, uint8_t) {
  JOX_FINGER_UNKNOWN = 0,
  JOX_FINGER_ABSENT = 1,
  JOX_FINGER_DETECTED = 2,
  JOX_FINGER_PRESENT = 3,
} joxFingerStatus_t;

// Gives a joxFingerStatus_t.
JOX_API qebResult_t joxCaptureGetStatus(joxDevice_t* hDevice, uint8_t* pStatus);

typedef struct joxWofStatus_t {
  uint8_t finger;  // JOX_FINGER_DETECTED: it arrived; JOX_FINGER_ABSENT: it left
  uint8_t reserved;
} joxWofStatus_t;
JOX_STATIC_ASSERT(sizeof(joxWofStatus_t) == 2);

// What the wake-on-finger detector saw.
JOX_API qebResult_t joxCaptureGetWofStatus(joxDevice_t* hDevice, joxWofStatus_t* pWofStatus);

// How often the sensor restarted the capture after a false finger.
JOX_API qebResult_t joxCaptureGetAutoRestartStatus(joxDevice_t* hDevice, uint8_t* pffCount);

// An area sensor gives its pixels per line and its lines; any other its rows and its columns.
JOX_API qebResult_t joxGetFrameDimension(joxDevice_t* hDevice, uint32_t* pFirst, uint32_t* pSecond);
