// The core module and its one opened sensor: start-up, power, events, information and calibration.
//
// What holds for every jox* function: a device handle that is not open now (null, closed, or any other pointer) is
// QEB_RESULT_GEN_BAD_PARAM and is not read, a failure of the sensor is passed on unchanged, and nothing locks, so the
// caller serializes all calls on one device.
#pragma once

#include <jox/qebTypes.h>

typedef struct joxDevice_t joxDevice_t;

// ---- The module

// Removes the secure-storage file, and with it the keys of every stored enrollment.
#define JOX_PROVISION_REMOVE_SECURE_STORAGE UINT32_C(0x1)

typedef struct joxInitParams_t {
  uint32_t provisionFlags;
  uint32_t seedLength;
  const uint8_t* seed;  // diversifies the key that wraps the pairing secrets; null for none
} joxInitParams_t;
JOX_ASSERT_ARM_SIZE(joxInitParams_t, 12);

// Starts the module. Call joxUninitialize also after a failure. Starting it again only provisions and takes the seed.
// While a context of the extended API or the interface object holds the module, this, joxUninitialize and
// joxDeviceOpen answer QEB_RESULT_GEN_BUSY and change nothing.
JOX_API qebResult_t joxInitialize(const joxInitParams_t* params);

// Stops the module. While a device is open the answer is QEB_RESULT_GEN_BUSY, and nothing is stopped.
JOX_API qebResult_t joxUninitialize(void);

// The provisioning step of joxInitialize. A flag that is not defined here gives QEB_RESULT_GEN_BAD_PARAM.
JOX_API qebResult_t joxProvisionImpl(uint32_t reserved1, uint32_t reserved2, uint32_t provisionFlags);

typedef struct qebVersion_s {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
  uint32_t build;
} qebVersion_s;
JOX_STATIC_ASSERT(sizeof(qebVersion_s) == 16);

#ifdef __cplusplus
inline constexpr qebVersion_s JOX_VERSION{1, 1, 1, 190};
#else
#define JOX_VERSION ((qebVersion_s){1, 1, 1, 190})
#endif
#define JOX_MODULE_TYPE_CORE UINT32_C(0)

// Gives JOX_VERSION. The handle is not used.
JOX_API qebResult_t joxDeviceGetModuleVersion(joxDevice_t* hDevice, uint32_t moduleType, qebVersion_s* pVersion);

// ---- The device

// Where enrollment and matching run. Only the first two allow an enrollment on the host.
typedef enum JOX_ENUM(joxEivMode_t, uint32_t) {
  JOX_EIV_MODE_HOST = 1,
  JOX_EIV_MODE_HOST_SECURE = 2,
  JOX_EIV_MODE_SENSOR = 3,
} joxEivMode_t;

typedef struct joxDeviceInitParams_t {
  uint32_t useInterruptEndpoint;
  uint32_t eivMode;  // a joxEivMode_t
  qebBlobData_s pairingData;
} joxDeviceInitParams_t;
JOX_ASSERT_ARM_SIZE(joxDeviceInitParams_t, 16);

// joxDeviceClose: do not ask the sensor about its secure session first.
#define JOX_CLOSE_SKIP_SESSION_QUERY UINT32_C(0x1)

// Opens the device node whose path, with its terminator, is in `deviceId`. The sensor is not spoken to yet.
JOX_API qebResult_t joxDeviceOpen(joxDevice_t** phDevice, const qebBlobData_s* deviceId);

// Frees the handle with all it holds, also when closing the sensor fails. A handle that is not open changes nothing.
JOX_API qebResult_t joxDeviceClose(joxDevice_t* hDevice, uint32_t closeFlags);

// Brings the sensor to ready. Needed after every remount or reset.
JOX_API qebResult_t joxDeviceInitialize(joxDevice_t* hDevice, const joxDeviceInitParams_t* params);

// Drops the capture, the enrollment and the match. Operations on them then give QEB_RESULT_GEN_INVALID, and the handle
// is good for little but closing.
JOX_API qebResult_t joxDeviceUninitialize(joxDevice_t* hDevice);

// Waits for the sensor to come back after a reset.
JOX_API qebResult_t joxDeviceRemount(joxDevice_t* hDevice);

// Switch the driver's SPI core on and off. The third is the first for `enable` 1, else the second.
JOX_API qebResult_t joxDeviceStartup(joxDevice_t* hDevice);
JOX_API qebResult_t joxDeviceShutdown(joxDevice_t* hDevice);
JOX_API qebResult_t joxDeviceSpiCoreEnable(joxDevice_t* hDevice, uint32_t enable);

// Switch the sensor's power on and off.
JOX_API qebResult_t joxDeviceEnable(joxDevice_t* hDevice);
JOX_API qebResult_t joxDeviceDisable(joxDevice_t* hDevice);

// Selective suspend. With `arg` 1 the driver also cuts the supply.
JOX_API qebResult_t joxDeviceSuspend(joxDevice_t* hDevice, uint32_t arg);
JOX_API qebResult_t joxDeviceResume(joxDevice_t* hDevice);

// Restart the sensor by a firmware command, or by its reset line.
JOX_API qebResult_t joxDeviceSoftReset(joxDevice_t* hDevice);
JOX_API qebResult_t joxDeviceHardReset(joxDevice_t* hDevice);

// Succeeds if the driver answers.
JOX_API qebResult_t joxDeviceGetState(joxDevice_t* hDevice);

// Starts the firmware's idle timer for 1, stops it for any other value.
JOX_API qebResult_t joxSpiEnableTidle(joxDevice_t* hDevice, uint32_t enable);

// Ends the secure session, if there is one, so that it can be resumed.
JOX_API qebResult_t joxSuspendTlsSession(joxDevice_t* hDevice);

// Passes a CPU speed-up request to the driver.
JOX_API qebResult_t joxDeviceCpuSpeedup(joxDevice_t* hDevice, uint32_t request);

// How the sensor is mounted, by the driver's account; 0 after a failure.
JOX_API qebResult_t joxDeviceGetSensorMountOrientation(joxDevice_t* hDevice, uint32_t* orientation);

// Writes the statistics of the sensor's last frame selection to the log.
JOX_API qebResult_t joxDeviceIfsStatsGet(joxDevice_t* hDevice);

// ---- Information

typedef enum JOX_ENUM(joxDeviceCapability_t, uint32_t) {
  JOX_CAPABILITY_TOUCH = 0x01,
  JOX_CAPABILITY_OWNED = 0x02,
  JOX_CAPABILITY_OWNABLE = 0x04,  // also set for an owned sensor
  JOX_CAPABILITY_FLASH = 0x08,
  JOX_CAPABILITY_AREA = 0x10,    // an area sensor has this bit and the next
  JOX_CAPABILITY_EVENTS = 0x20,  // it reports through joxDeviceEventReadData
  // Commands travel inside a secure session with the sensor: it is owned, and this host holds its keys. An owned
  // sensor without it is served over the plain link.
  JOX_CAPABILITY_SECURE_SESSION = 0x40,
} joxDeviceCapability_t;

#define JOX_INTERFACE_SPI UINT8_C(2)
#define JOX_FW_TARGET_FPGA UINT8_C(2)
#define JOX_PRODUCT_DUNMORROW UINT8_C('0')  // has no wake-on-finger detector
#define JOX_PRODUCT_KELTO UINT8_C('2')

typedef struct __attribute__((packed)) qebDeviceInfo_s {
  uint8_t interface;
  uint32_t fwBuildTime;
  uint32_t fwBuildNumber;
  uint8_t fwMajor;
  uint8_t fwMinor;
  uint8_t fwTarget;     // 1 ROM, 2 FPGA, 5 FPGA with debug
  uint8_t productType;  // a character; selects the chip family
  uint8_t fwPatchLevel;
  uint8_t reserved1[3];
  uint8_t serialNumber[6];
  uint16_t fwExtMajor;  // these three are 0 without a firmware extension
  uint16_t fwExtMinor;
  uint32_t fwExtBuild;
  uint32_t production;
  uint32_t flexId;
  uint32_t projectId;  // 0 when the sensor has none
  uint32_t siliconVersion;
  uint16_t idProduct;
  uint16_t idVendor;
  uint32_t capabilities;  // joxDeviceCapability_t bits
  uint8_t reserved2[5];
} qebDeviceInfo_s;
JOX_STATIC_ASSERT(sizeof(qebDeviceInfo_s) == 60);

// What start-up found out. After a failure the record is untouched.
JOX_API qebResult_t joxDeviceInfoGet(joxDevice_t* hDevice, qebDeviceInfo_s* info);

// Chip family, silicon revision and module name as one text. A name without room (null, no buffer or a length of 0)
// is QEB_RESULT_GEN_NULL_POINTER; otherwise the length always becomes the text's size with the terminator, and room
// too short for it QEB_RESULT_GEN_BUFFER_TOO_SMALL.
JOX_API qebResult_t joxDeviceFriendlyNameGet(joxDevice_t* hDevice, qebBlobData_s* name);

// ---- Calibration

// Calibrates the sensor or, given a backup, restores that; an area sensor ignores the blob. No finger may be on the
// sensor. QEB_RESULT_SENSOR_RECALIBRATE stands for any refused backup and for a baseline that was not flat.
JOX_API qebResult_t joxDeviceCalibrate(joxDevice_t* hDevice, const qebBlobData_s* calData);

// Writes the calibration in wrapped form. A blob that is too small receives the size needed.
JOX_API qebResult_t joxDeviceCalDataBackup(joxDevice_t* hDevice, qebBlobData_s* calData);

// ---- Wake on finger

typedef enum JOX_ENUM(joxWofMode_t, uint32_t) {
  JOX_WOF_MODE_OFF = 0,
  JOX_WOF_MODE_FINGER_DOWN = 2,
  JOX_WOF_MODE_FINGER_UP = 3,
} joxWofMode_t;

// Arms or disarms the detector. `idleTimer` 0 stops the idle timer before, 1 starts it, and other values leave it.
JOX_API qebResult_t joxDeviceEnableWof(joxDevice_t* hDevice, uint32_t idleTimer, uint32_t fdMode);

// The detector's threshold. The second function calibrates it first, and goes on if that fails.
JOX_API qebResult_t joxCalOtpWof2ThreshGet(joxDevice_t* hDevice, uint32_t* threshold);
JOX_API qebResult_t joxCalOtpWof2ThreshGetCal(joxDevice_t* hDevice, uint32_t* threshold);

// ---- Data-ready notification

typedef enum JOX_ENUM(joxEventType_t, uint32_t) {
  JOX_EVENT_TYPE_FINGER = 1,
  JOX_EVENT_TYPE_MATCH = 2,  // these two are about work done on the sensor
  JOX_EVENT_TYPE_ENROLL = 3,
} joxEventType_t;

// Runs on the driver's worker thread. On SPI `eventData` is 0: joxDeviceGetCallbackData tells what happened.
typedef void (*joxEventCallback_t)(uint32_t eventType, uint32_t eventData, uint32_t reserved, void* callbackCtx);

typedef enum JOX_ENUM(joxDeviceChangeFlags_t, uint8_t) {
  JOX_CHANGE_FINGER_ABSENT = 0x01,
  JOX_CHANGE_FINGER_DETECTED = 0x02,
  JOX_CHANGE_FINGER_PRESENT = 0x04,
  JOX_CHANGE_ACQUISITION = 0x04,  // a new frame; shares its bit with the one above
  JOX_CHANGE_EVENT = 0x08,        // a new firmware event
} joxDeviceChangeFlags_t;

typedef struct joxCallbackData_t {
  uint32_t eventType;  // in
  uint16_t status;     // these two are not written for JOX_EVENT_TYPE_FINGER
  uint16_t result;
} joxCallbackData_t;
JOX_STATIC_ASSERT(sizeof(joxCallbackData_t) == 8);

// Registers for one notification; register again before each wait.
JOX_API qebResult_t joxDeviceEnableCallback(joxDevice_t* hDevice, uint32_t eventType, joxEventCallback_t callback,
                                            void* callbackCtx);

// Ends the registration, whatever its type. A callback that is already under way may still run.
JOX_API qebResult_t joxDeviceDisableCallback(joxDevice_t* hDevice, uint32_t eventType);

// Reads the device's state and tells, in joxDeviceChangeFlags_t bits, what changed since the last reading.
JOX_API qebResult_t joxDeviceGetCallbackData(joxDevice_t* hDevice, uint8_t* changeFlags, joxCallbackData_t* data);

// ---- Firmware events

typedef enum JOX_ENUM(joxDeviceEventType_t, uint8_t) {
  JOX_DEVICE_EVENT_FINGER_DOWN = 1,
  JOX_DEVICE_EVENT_FINGER_UP = 2,
} joxDeviceEventType_t;

typedef struct joxDeviceEvent_t {
  uint8_t type;
  uint8_t reserved[3];  // never written
  uint32_t value;
} joxDeviceEvent_t;
JOX_STATIC_ASSERT(sizeof(joxDeviceEvent_t) == 8);

// Chooses the event types that the sensor reports; an empty list ends the reports.
JOX_API qebResult_t joxDeviceEventConfigure(joxDevice_t* hDevice, const uint8_t* eventTypes, uint32_t count);

// Reads up to *count queued events, and tells how many it got and how many still wait.
JOX_API qebResult_t joxDeviceEventReadData(joxDevice_t* hDevice, joxDeviceEvent_t* events, uint32_t* count,
                                           uint32_t* pending);

// ---- Firmware update

// What one call of an operation that advances in steps asks of its caller.
typedef enum JOX_ENUM(joxStepStatus_t, uint8_t) {
  JOX_STEP_NONE = 0,
  JOX_STEP_DONE = 1,
  JOX_STEP_CALL_AGAIN = 2,
  JOX_STEP_RESTART_SENSOR = 3,  // hard-reset and remount, then call again
} joxStepStatus_t;

#define JOX_UPDATE_DUE UINT32_C(0x1)

// Adds JOX_UPDATE_DUE to *updateFlags if an area sensor's firmware is out of date. Other sensors are never updated.
JOX_API qebResult_t joxDeviceUpdateInit(joxDevice_t* hDevice, const void* reserved1, const void* reserved2,
                                        uint32_t* updateFlags);

// Performs the next step; *updateState is a joxStepStatus_t. The two contexts must be given, and may be empty.
JOX_API qebResult_t joxDeviceUpdateProcess(joxDevice_t* hDevice, uint8_t* updateState, const qebBlobData_s* pInContext,
                                           qebBlobData_s* pOutContext);
