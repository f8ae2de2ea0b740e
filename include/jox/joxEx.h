// The extended API: one session with the sensor, kept usable by a recovery thread of its own.
//
// Unless noted, a call answers a null handle with QEB_RESULT_GEN_NULL_POINTER, and so one that was given back or never
// made, and QEB_RESULT_GEN_BUSY at once while another call of the same context runs. One that needs the sensor answers
// QEB_RESULT_SENSOR_NOT_READY_FOR_USE while that is being brought up or recovered, and QEB_RESULT_SENSOR_UNAVAILABLE
// while it is switched off. Whatever a call hands out goes back to joxExBufferFree. What a callback throws is caught,
// logged and passed over.
#pragma once

#include <jox/joxDevice.h>
#include <jox/joxSecurity.h>
#include <jox/qebEvent.h>
#include <jox/qebImage.h>

typedef struct joxExCtx_t joxExCtx_t;
typedef joxExCtx_t joxExContext_t;

// ---- Events

// Some numbers are also result codes, with which they have nothing to do.
typedef enum JOX_ENUM(joxExEventId_t, uint32_t) {
  // To the callback of joxExInitialize, usually on the recovery thread.
  JOXEX_EVENT_DEVICE_READY = 1,  // status QEB_RESULT_SENSOR_NO_SECURE_SESSION if it came up without one
  JOXEX_EVENT_DEVICE_LOST = 2,   // recovery has given up and switched the sensor off

  // To the callback of the running call, on its thread.
  JOXEX_EVENT_CAPTURE_STARTED = 101,
  JOXEX_EVENT_FINGER_DETECTED = 102,
  JOXEX_EVENT_FINGER_SETTLED = 103,
  JOXEX_EVENT_FINGER_REMOVED = 104,
  JOXEX_EVENT_FINGER_ON_SENSOR = 106,  // a finger was there before the capture, and has to be lifted
  JOXEX_EVENT_IMAGE_UNUSABLE = 201,    // data: the uint32_t quality word
  JOXEX_EVENT_ENROLL_PROGRESS = 202,   // data: joxExEnrollProgress_t
  JOXEX_EVENT_IMAGE = 401,             // data: qebImage_t and its pixels; after a failure a uint32_t
  JOXEX_EVENT_FINGER_COVERAGE = 413,   // data: one byte, or none without an image

  // To the callback of joxExInitialize, on the calling thread. Data: joxExAuthResult_t. Only status 0 is a match.
  JOXEX_EVENT_VERIFY_DONE = 403,
  JOXEX_EVENT_IDENTIFY_DONE = 404,

  // Raised by the service interface alone.
  JOXEX_EVENT_ENROLL_DONE = 402,
  JOXEX_EVENT_SENSOR_INFO = 405,
  JOXEX_EVENT_SCOREBENCH_DONE = 409,
  JOXEX_EVENT_SENSOR_TEST_STARTED = 411,
  JOXEX_EVENT_SENSOR_TEST_RESULT = 412,
} joxExEventId_t;

// The event, and all that its data point to, lives until the callback returns. It is null if there was no memory for
// it. The result is ignored.
typedef qebResult_t (*joxExCallback_t)(qebEvent_s* event, void* callbackCtx);

// ---- Records

typedef enum JOX_ENUM(joxExCaptureKind_t, uint32_t) {
  JOXEX_CAPTURE_NOTHING = 0,  // the capture failed
  JOXEX_CAPTURE_QUALITY = 1,  // no image; value is the quality word that says why
  JOXEX_CAPTURE_IMAGE = 2,    // value is the image
} joxExCaptureKind_t;

typedef struct joxExCaptureResult_t {
  joxExCaptureKind_t kind;
  uintptr_t value;
} joxExCaptureResult_t;

// The image of a capture result, or null when it holds none.
static inline qebImage_t* joxExCaptureResultImage(const joxExCaptureResult_t* capture) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the one word holds either
  return (qebImage_t*)(capture->kind == JOXEX_CAPTURE_IMAGE ? capture->value : 0);
}

// The caller owns the data of every blob, also after a failure. Fields that a call does not fill keep their values.
// Unlike other output blobs, a blob that a call fills gets a buffer that the library hands out: what it held on entry
// is neither read, written nor freed. Each goes back to joxExBufferFree.
typedef struct joxExAuthResult_t {
  qebBlobData_s userId;
  qebBlobData_s subId;  // the finger
  uint32_t matchScore;
  uint32_t reserved;
  qebBlobData_s appResponse;
  qebBlobData_s templateId;  // the TUID
  uint32_t imageQuality;     // this and the coverage are also filled when nothing matched
  uint32_t fingerCoverage;
} joxExAuthResult_t;

typedef struct joxExEnrollProgress_t {
  uint32_t stepStatus;  // QEB_RESULT_GEN_BAD_PARAM if this image was refused
  uint32_t swipeCount;
  uint32_t badImageCount;
  uint32_t progressPercent;
  uint32_t remainingSamples;
  // Words of the matcher's qebTemplateCreationStatus_t.
  uint32_t matcherWord7;
  uint32_t matcherWord6;
  uint32_t matcherWord5;
  uint32_t matcherWord8;
  uint32_t matcherWord9;
  uint32_t matcherWord10;
  uint32_t matcherWord11;
  uint32_t imageStatus;          // qebEnrollImageStatus_t
  joxExCaptureResult_t capture;  // its image stays the library's
} joxExEnrollProgress_t;

typedef struct joxExAppRequestData_t {
  uint32_t algId;
  qebBlobData_s requestData;
} joxExAppRequestData_t;

typedef struct joxExDeviceEntry_t {
  const char* path;
  uint32_t length;  // with the terminator
} joxExDeviceEntry_t;

JOX_ASSERT_ARM_SIZE(joxExCaptureResult_t, 8);
JOX_ASSERT_ARM_SIZE(joxExAuthResult_t, 48);
JOX_ASSERT_ARM_SIZE(joxExEnrollProgress_t, 60);
JOX_ASSERT_ARM_SIZE(joxExAppRequestData_t, 12);
JOX_ASSERT_ARM_SIZE(joxExDeviceEntry_t, 8);

// ---- Session

// Opens the sensor and returns while the recovery thread brings it up. JOXEX_EVENT_DEVICE_READY may reach the callback
// before this call has returned. The sensor has one owner in a process: while a context or the interface object of
// <jox/IQuillmar.h> lives, the answer is QEB_RESULT_GEN_BUSY.
JOX_API qebResult_t joxExInitialize(joxExContext_t** phJoxEx, joxExCallback_t callback, void* callbackCtx);
// Ends the session, unless the answer is QEB_RESULT_GEN_BUSY.
JOX_API qebResult_t joxExUninitialize(joxExContext_t* hJoxEx);

// Names the one device node to the callback.
typedef qebResult_t (*joxExEnumerateCallback_t)(void* callbackCtx, joxExDeviceEntry_t* entry);
JOX_API qebResult_t joxExEnumerateDevice(joxExEnumerateCallback_t callback, void* callbackCtx);

// Accepts null. Frees what a call handed out, once. Anything else is left alone with QEB_RESULT_GEN_BAD_PARAM: a block
// taken back already, a pointer into one, a context, and what a callback is lent (the event, its data and the image
// of an enrollment's progress). The ids of a result are the caller's as soon as they are written, also inside 403 and
// 404.
JOX_API qebResult_t joxExBufferFree(void* buffer);

// From any thread, ends the capture of the running call with QEB_RESULT_GEN_CANCELED, or the wait of a match before its
// template is updated (the match stands). Without a running call it is forgotten.
JOX_API qebResult_t joxExStopCapture(joxExContext_t* hJoxEx);

// Forgets who was last recognised, so that nobody can add a finger to that user. Also beside a running call, from any
// thread: then the core's match, which belongs to that call, is left for it to end.
JOX_API qebResult_t joxExInvalidateLastIdentity(joxExContext_t* hJoxEx);

typedef enum JOX_ENUM(joxExParamId_t, uint32_t) {
  JOXEX_PARAM_TPL_UPD_YIELD_TIME = 1,  // uint32_t: milliseconds between a match's event and its template update
} joxExParamId_t;
// A longer yield is refused with QEB_RESULT_GEN_BAD_PARAM: the call holds the session all the while.
#define JOXEX_MAX_TPL_UPD_YIELD_MS UINT32_C(1000)
JOX_API qebResult_t joxExSetParam(joxExContext_t* hJoxEx, uint32_t id, const qebBlobData_s* value);
// Points `value` at the context's own word rather than copying it. value->length is the room on entry: less than the
// word's 4 bytes is QEB_RESULT_GEN_BUFFER_TOO_SMALL, with 4 in it.
JOX_API qebResult_t joxExGetParam(joxExContext_t* hJoxEx, uint32_t id, qebBlobData_s* value);

// ---- The sensor

// Until the next call that needs the sensor, which initializes it again.
JOX_API qebResult_t joxExDeviceSuspend(joxExContext_t* hJoxEx, uint32_t suspendArg);
JOX_API qebResult_t joxExDeviceDisable(joxExContext_t* hJoxEx);
// Switches the sensor on and initializes it on the calling thread.
JOX_API qebResult_t joxExDeviceEnable(joxExContext_t* hJoxEx);
// QEB_RESULT_OK if the sensor answers.
JOX_API qebResult_t joxExDeviceGetState(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExGetDeviceInfo(joxExContext_t* hJoxEx, qebDeviceInfo_s* info);
// Writes into the caller's buffer, as joxDeviceFriendlyNameGet does: one that is too small gets the needed length.
JOX_API qebResult_t joxExGetDeviceFriendlyName(joxExContext_t* hJoxEx, qebBlobData_s* name);

typedef enum JOX_ENUM(joxExModule_t, uint32_t) { JOXEX_MODULE_EXTENDED = 0, JOXEX_MODULE_CORE = 1 } joxExModule_t;
JOX_API qebResult_t joxExGetModuleVersion(joxExContext_t* hJoxEx, uint32_t module, qebVersion_s* version);

// Calibrates afresh, and keeps the outcome in the database for the day that a calibration fails.
JOX_API qebResult_t joxExDeviceCalibrate(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExGetCalDataAvailability(joxExContext_t* hJoxEx, uint32_t* availability);

// Types 1 and 2 reach the core, which implements neither.
JOX_API qebResult_t joxExAppRequest(joxExContext_t* hJoxEx, uint32_t type, const qebBlobData_s* data,
                                    qebBlobData_s* response);

// ---- Ownership and firmware. A call that changes the sensor resets it, and returns once it is up again.

JOX_API qebResult_t joxExSecuritySetOwner(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExSecurityResetOwner(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExSecurityGetSensorCertificate(joxExContext_t* hJoxEx, joxSensorCertificate_t* certificate);

// Installs the firmware that the library carries if the sensor needs it.
JOX_API qebResult_t joxExDeviceUpdate(joxExContext_t* hJoxEx, const void* reserved1, const void* reserved2);

#define JOXEX_FWEXT_ALLOW_OLDER UINT32_C(0x1)
// The largest image taken, in bytes, well above any sensor's extension partition.
#define JOXEX_FWEXT_MAX_SIZE UINT32_C(0x100000)
// Installs a firmware extension. One that is not newer, or not for this sensor, gives QEB_RESULT_OK and *updated 0.
// An image longer than JOXEX_FWEXT_MAX_SIZE is QEB_RESULT_GEN_BAD_PARAM before any of it is read.
JOX_API qebResult_t joxExSecurityFwExtUpdate(joxExContext_t* hJoxEx, const qebBlobData_s* image, uint32_t flags,
                                             uint32_t* updated);

// ---- Capture

#define JOXEX_CAPTURE_FINGER_UP_BEFORE UINT32_C(0x1)  // a resting finger has to be lifted first
#define JOXEX_CAPTURE_FINGER_UP_AFTER UINT32_C(0x2)   // return only once the finger has left

// Waits for a finger. The image, if there is one, is the caller's. A time-out of the read gives
// QEB_RESULT_CAPTURE_TIMEOUT; a null result QEB_RESULT_GEN_NULL_POINTER, before any capture.
JOX_API qebResult_t joxExCaptureImage(joxExContext_t* hJoxEx, joxExCallback_t callback, void* callbackCtx,
                                      joxExCaptureResult_t* result, uint32_t flags);
// Captures like that, and raises JOXEX_EVENT_FINGER_COVERAGE.
JOX_API qebResult_t joxExFingerCoverageTest(joxExContext_t* hJoxEx, joxExCallback_t callback, void* callbackCtx,
                                            uint32_t flags);

typedef enum JOX_ENUM(joxExFdetectMode_t, uint32_t) {
  JOXEX_FDETECT_POLLING = 1,
  JOXEX_FDETECT_WOF = 2,  // wake on finger
  JOXEX_FDETECT_LOW_POWER_WOF = 3,
} joxExFdetectMode_t;
// May overlap another call.
JOX_API qebResult_t joxExGetFdetectMode(joxExContext_t* hJoxEx, uint32_t* mode);

// ---- Identify and verify
//
// These capture until an image is usable and match it. QEB_RESULT_OK is a match, and `result` then says whose;
// QEB_RESULT_GEN_NO_MATCH is the ordinary refusal. appRequest and captureOut may be null. fingerUpWait takes the
// capture flags.

// The false-accept level, 0 to 3.
JOX_API qebResult_t joxExMatcherSetAccuracy(joxExContext_t* hJoxEx, uint32_t level);

JOX_API qebResult_t joxExVerify(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                const joxExAppRequestData_t* appRequest, joxExCallback_t callback, void* callbackCtx,
                                joxExAuthResult_t* result, joxExCaptureResult_t* captureOut, uint32_t fingerUpWait);
JOX_API qebResult_t joxExIdentify(joxExContext_t* hJoxEx, joxExCallback_t callback, void* callbackCtx,
                                  const joxExAppRequestData_t* appRequest, joxExAuthResult_t* result,
                                  joxExCaptureResult_t* captureOut, uint32_t fingerUpWait);
// Among the templates whose id begins with a listed one. A list whose first entry is empty restricts nothing; one that
// is null with a count, or holds an entry with a length and no data, is refused with QEB_RESULT_GEN_NULL_POINTER, and
// so is a list or an entry that the library handed out (joxExGetTuidList) and that holds fewer entries or bytes than
// it names. A count above JOXEX_MAX_TUID_COUNT is QEB_RESULT_GEN_BAD_PARAM. Either is refused before any capture.
#define JOXEX_MAX_TUID_COUNT UINT32_C(1024)
JOX_API qebResult_t joxExIdentifyEx(joxExContext_t* hJoxEx, const qebBlobData_s* tuidList, uint32_t tuidCount,
                                    const joxExAppRequestData_t* appRequest, joxExCallback_t callback,
                                    void* callbackCtx, joxExAuthResult_t* result, joxExCaptureResult_t* captureOut,
                                    uint32_t fingerUpWait);
// Identifies an image of the caller's.
JOX_API qebResult_t joxExIdentifyImage(joxExContext_t* hJoxEx, qebImage_t* image, joxExCallback_t callback,
                                       void* callbackCtx, joxExAuthResult_t* result);

// ---- Enrollment
//
// A user id and a sub id have at most 64 bytes each; a longer one is QEB_RESULT_GEN_BAD_PARAM before any touch. A call
// that names what is stored takes a longer one where an enrollment holds an id of its length, as earlier builds stored.

// Captures until the template is complete and stores it; fills only result->templateId. A user who has a finger
// already must be the one last recognised or enrolled, else the answer is QEB_RESULT_GEN_USER_NOT_CACHED. An identify
// or verify that ends without a match, whatever the reason, leaves nobody recognised.
JOX_API qebResult_t joxExEnroll(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                joxExCallback_t callback, void* callbackCtx, joxExAuthResult_t* result);
// Adds one image of the caller's. The enrollment stays open until progress reaches 100, a call fails, or one names
// another user or finger. Who was last recognised matters as for joxExEnroll.
JOX_API qebResult_t joxExEnrollImage(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                     qebImage_t* image, joxExCallback_t callback, void* callbackCtx);

// ---- The enrollment database, which works in every state of the sensor
//
// Each entry of a list, and then the array, go to joxExBufferFree. *list is written only if there is an array.

// QEB_RESULT_GEN_OBJECT_DOESNT_EXIST if nothing is stored under that name.
JOX_API qebResult_t joxExRemoveEnrolledTemplate(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                                const qebBlobData_s* subId, uint32_t reserved);
JOX_API qebResult_t joxExRemoveEnrolledTemplateByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId);
JOX_API qebResult_t joxExDatabaseErase(joxExContext_t* hJoxEx);
// A null `list` asks for the count alone.
JOX_API qebResult_t joxExGetEnrolledUserList(joxExContext_t* hJoxEx, qebBlobData_s** list, uint32_t* count);
// In these two a blob without data stands for all users. One with data but of length 0 is refused.
JOX_API qebResult_t joxExGetSubIdList(joxExContext_t* hJoxEx, const qebBlobData_s* userId, qebBlobData_s** list,
                                      uint32_t* count);
JOX_API qebResult_t joxExGetTuidList(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                     qebBlobData_s** list, uint32_t* count);

// ---- Properties: byte strings kept beside the enrollments
//
// An id is four little-endian bytes, from JOXEX_PROPERTY_FIRST_PUBLIC on. A getter answers
// QEB_RESULT_GEN_NO_MORE_ENTRIES for a property that is absent or empty. An id of another size or number gives
// QEB_RESULT_GEN_BAD_PARAM, an id, owner or value without bytes QEB_RESULT_GEN_NULL_POINTER, and a user or template
// that is not enrolled QEB_RESULT_GEN_OBJECT_DOESNT_EXIST.

typedef qebBlobData_s joxExPropertyId_t;
#define JOXEX_PROPERTY_FIRST_PUBLIC UINT32_C(0x100)

JOX_API qebResult_t joxExSetCommonProperty(joxExContext_t* hJoxEx, const joxExPropertyId_t* propertyId,
                                           const qebBlobData_s* data);
JOX_API qebResult_t joxExGetCommonProperty(joxExContext_t* hJoxEx, const joxExPropertyId_t* propertyId,
                                           qebBlobData_s* property);
// Also deletes the library's own properties.
JOX_API qebResult_t joxExDeleteCommonProperty(joxExContext_t* hJoxEx, const joxExPropertyId_t* propertyId);

// Unlike a common property, those of users and templates have to be deleted before they are set again: a second set
// gives QEB_RESULT_GEN_BAD_PARAM.
JOX_API qebResult_t joxExSetUserProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                         const joxExPropertyId_t* propertyId, const qebBlobData_s* data);
JOX_API qebResult_t joxExGetUserProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                         const joxExPropertyId_t* propertyId, qebBlobData_s* property);
JOX_API qebResult_t joxExDeleteUserProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                            const joxExPropertyId_t* propertyId);

JOX_API qebResult_t joxExSetTemplatePropertyByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId,
                                                   const joxExPropertyId_t* propertyId, const qebBlobData_s* data);
JOX_API qebResult_t joxExGetTemplatePropertyByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId,
                                                   const joxExPropertyId_t* propertyId, qebBlobData_s* property);
JOX_API qebResult_t joxExDeleteTemplatePropertyByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId,
                                                      const joxExPropertyId_t* propertyId);

// The storage knows templates by their id alone, and answers these three with QEB_RESULT_GEN_ERROR.
JOX_API qebResult_t joxExSetTemplateProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                             const qebBlobData_s* subId, const joxExPropertyId_t* propertyId,
                                             const qebBlobData_s* data);
JOX_API qebResult_t joxExGetTemplateProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                             const qebBlobData_s* subId, const joxExPropertyId_t* propertyId,
                                             qebBlobData_s* property);
JOX_API qebResult_t joxExDeleteTemplateProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                                const qebBlobData_s* subId, const joxExPropertyId_t* propertyId);

// ---- Diagnostic files: the raw data (BQS) and the image (BMP) of each capture

#define JOXEX_SAVE_ENABLED UINT32_C(0x1)
#define JOXEX_SAVE_RENAME_WITH_USER UINT32_C(0x2)  // once the user is known: <user>_<finger>_<name>
#define JOXEX_SAVE_MOVE_TO_USER UINT32_C(0x4)      // or else: <user>/<finger>_<name>

JOX_API qebResult_t joxExBqsSaveConfigure(joxExContext_t* hJoxEx, const char* folder, uint32_t flags);
JOX_API qebResult_t joxExImgSaveConfigure(joxExContext_t* hJoxEx, const char* folder, uint32_t flags);
// The name of the next file, which may not hold a '/'. These two may overlap another call.
JOX_API qebResult_t joxExBqsSaveFileNameSet(joxExContext_t* hJoxEx, const char* name);
JOX_API qebResult_t joxExImgSaveFileNameSet(joxExContext_t* hJoxEx, const char* name);
// Goes back to what the settings file says.
JOX_API qebResult_t joxExBqsAndImgContextReInitialize(joxExContext_t* hJoxEx);

// ---- Factory test

// Runs one script on the calling thread. Bin 1 is a pass.
JOX_API qebResult_t joxExSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions,
                                    uint32_t datalogOptions, uint32_t unitNumber, uint8_t* bin);
// Runs one step of that script, for the script engine.
JOX_API qebResult_t joxExExecEngineRequestFunc(void* hJoxEx, qebBlobData_s* in, qebBlobData_s* out);

// ---- Entry points that answer QEB_RESULT_GEN_NOT_IMPLEMENTED without reading their arguments

JOX_API qebResult_t joxExSetLedConfig(joxExContext_t* hJoxEx, void* config);
JOX_API qebResult_t joxExGetLedConfig(joxExContext_t* hJoxEx, void* config);
JOX_API qebResult_t joxExSetLedEvent(joxExContext_t* hJoxEx, uint32_t event);
JOX_API qebResult_t _joxExEnrollOnChip(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExEnrollPause(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExEnrollResume(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExEnrollBegin(joxExContext_t* hJoxEx, void* enrollment);
JOX_API qebResult_t joxExEnrollEnd(joxExContext_t* hJoxEx, void* enrollment);
JOX_API qebResult_t joxExAutonomousModeBegin(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExAutonomousModeEnd(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExAutonomousModeStateGet(joxExContext_t* hJoxEx, uint32_t* state);
JOX_API qebResult_t joxExPerformNav(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExNavStop(joxExContext_t* hJoxEx);
JOX_API qebResult_t joxExNavSetConfig(joxExContext_t* hJoxEx, void* config);
JOX_API qebResult_t joxExNavGetConfig(joxExContext_t* hJoxEx, void* config);
JOX_API qebResult_t joxExSetUserPayload(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                        const qebBlobData_s* payload);
JOX_API qebResult_t joxExDeleteUserPayload(joxExContext_t* hJoxEx, const qebBlobData_s* userId);
JOX_API qebResult_t joxExSetActiveDbPath(joxExContext_t* hJoxEx, const char* path);
