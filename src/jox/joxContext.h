// What is behind a device handle. Each record owns its members, so dropping a record releases, and wipes, all below it.
#pragma once

#include <jox/joxAuth.h>
#include <jox/joxCapture.h>

#include <atomic>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "qebIr/qebIrInterface.h"
#include "qebMatcher/qebMatcherHandles.h"
#include "qebObjects/qebObjects.h"
#include "scs/device/scsDeviceValues.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsServices.h"

struct qebStorage_t;

struct joxCoreCtx_t {
  scsSubsystem_t* subsystem;
};

// Null while the module is stopped.
JOX_API joxCoreCtx_t* gJoxCtx;

// When the current capture or match began, in seconds since the epoch. Only a debugger reads it.
JOX_API uint32_t gCurrentTime;

// The sensor whose database is being opened, for a storage plug-in that keeps the database on the sensor.
JOX_API scsSensor_t* ghStgPlloryScsSensor;

// ---- Capture

// The data of a capture in which the sensor builds the image or picks the frame.
struct joxCaptureXfer_t {
  uint32_t total;  // the bytes to be processed, from the start of the session's buffer; 0 until the transfer is over
  uint32_t chunkSize;
  uint32_t received;
};

struct joxCaptureSession_t {
  joxCaptureParams_t params;
  pal::Buffer<> buffer;
  qebObjects::Image image;
  bool dataStarted;  // before that, a read only asks the sensor how far it is
  bool imagerDone;
  bool useEventWait;  // the sensor announces its data, so the caller need not poll
  joxCaptureXfer_t xfer;
  void* hIr;  // null while no imager is open
  qebIrInterface_t irInterface;
  scsPrintConfigurationData_t description;  // for the imager; all its pointers are borrowed from the device record

  ~joxCaptureSession_t();

  uint16_t mode() const { return static_cast<uint16_t>(params.mode); }
};

// ---- Enrollment and matching

// One enrollment, as read from the database.
struct joxEnrollmentRecord_t {
  pal::Buffer<> templateId;
  pal::Buffer<> userId;
  pal::Buffer<> subId;
  pal::Buffer<> enrollmentData;
};

// Who matched last. The matcher is kept only together with the identity whose template it may have updated.
struct joxAuthData_t {
  pal::Buffer<> subId;
  uint32_t score;  // 0: no match is held
  pal::Buffer<> templateId;
  pal::Buffer<> userId;
  qebMatcher::Matcher matcher;
};

struct joxEnrollCtx_t {
  qebMatcher::Matcher matcher;
  qebObjects::Template tpl;
  pal::Buffer<> templateId;  // empty until the template is complete
  pal::Buffer<> packedData;  // as made for the two ids below
  pal::Buffer<> userId;
  pal::Buffer<> subId;
};

enum joxMohState_t : uint32_t { mohStateProcess, mohStatePrepMatchResult, mohStateComplete };

// A run of joxMatchImageToTemplates2, between its calls.
struct joxMohCtx_t {
  joxMohState_t state;
  qebResult_t result;
  bool started;
  uint32_t matchedCount;              // enrollments in the batches so far
  qebResult_t damage;                 // what the first batch of damaged enrollments alone gave, until a match
  bool readOne;                       // some batch held an enrollment that could be read
  joxEnrollmentRecord_t carriedOver;  // read, but not yet in a batch
};

// ---- Storage

// What the last read found, for as long as the caller's blobs are too small for it.
struct joxPendingReply_t {
  enum Shape : uint8_t { kNone, kProperty, kEnrollment };

  Shape shape;
  pal::Buffer<> property;
  joxEnrollmentRecord_t enrollment;
};

struct joxStorageCtx_t {
  void* hModule;
  qebStorage_t* hStorage;  // null while no database is open
  pal::Buffer<> pendingEnrollment;
  joxPendingReply_t pendingReply;

  ~joxStorageCtx_t();
};

// ---- The device

struct joxSensorHolder_t {
  scsSensor_t* sensor;
  // The driver's worker may still be delivering one notification while the caller registers for the next.
  std::atomic<joxEventCallback_t> callback;
  std::atomic<void*> callbackCtx;
};

struct joxCaptureCtx_t {
  scsSensor_t* sensor;
  uint32_t eivMode;  // this and the next as last given to joxDeviceInitialize
  uint32_t useInterruptEndpoint;
  pal::Owned<joxAuthData_t> authData;
  pal::Owned<joxCaptureSession_t> captureSession;
  pal::Owned<joxEnrollCtx_t> enrollCtx;
  pal::Owned<joxMohCtx_t> mohCtx;
  scsDeviceState_t lastDeviceState;
  // From the GET_PRINT or frame acquisition of a capture until the host has seen it end. The sensor may still hold
  // that capture's data, which no later capture may take for its own.
  bool sensorCapturing;
};

struct joxDevice_t {
  // What a caller of joxDeviceOpen holds for it, which names this opening, and the next device so held.
  const joxDevice_t* handle = nullptr;
  joxDevice_t* nextHeld = nullptr;
  joxSensorHolder_t sensorHolder;
  pal::Owned<joxCaptureCtx_t> captureCtx;  // empty after joxDeviceUninitialize
  pal::Buffer<char> deviceId;
  pal::Owned<joxStorageCtx_t> storageCtx;  // between joxStgModuleInit and joxStgModuleUninit
};

namespace jox {

inline constexpr pal::TraceSystem kSystemApi{&gPalDbg, 0x10, pal::TraceSystem::kApi};
inline constexpr pal::TraceSystem kSystemCore{&gPalDbg, 0x10};

// The sensor's own predicates answer 1, 0 or a failure.
inline bool isLurvik(scsSensor_t* sensor) { return scsSensorIsLurvik(sensor) == 1; }
inline bool isPellory(scsSensor_t* sensor) { return scsSensorIsPellory(sensor) == 1; }
inline bool isFlashless(scsSensor_t* sensor) { return scsSensorIsFlashless(sensor) == 1; }

// The sensor of an open device.
inline scsSensor_t* sensorOf(const joxDevice_t* hDevice) { return hDevice->sensorHolder.sensor; }

// In a child of fork, whose devices are copies of the parent's: their sensor is still the parent's.
bool coreOfAnotherProcess();

// The open device that a handle names, or null. A caller of joxDeviceOpen holds a number that names one opening, so
// that a handle kept past the close names nothing, also once another device has the memory; the library's own layers
// hold the device's address while it is open.
joxDevice_t* deviceNamed(const joxDevice_t* hDevice);

// The first step of an operation on the sensor alone: the handle is one that is open now, and names the device from
// then on. A closed one, or a record that only looks like one, is not read.
template <typename Device>
qebResult_t checkHandle(pal::Log& log, Device*& hDevice) {
  if (hDevice == nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid JOX handle.\n");
  if (coreOfAnotherProcess()) {
    return log.error(QEB_RESULT_GEN_NULL_POINTER, "The device belongs to the process that this one was forked from.\n");
  }
  joxDevice_t* device = deviceNamed(hDevice);
  if (device == nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, "The JOX handle %p is no open device.\n", hDevice);
  hDevice = device;
  return QEB_RESULT_OK;
}

// The first step of an operation that also uses the capture context.
template <typename Device>
qebResult_t checkCaptureCtx(pal::Log& log, Device*& hDevice) {
  QEB_CHECK(checkHandle(log, hDevice));
  return hDevice->captureCtx ? QEB_RESULT_OK : log.leave(QEB_RESULT_GEN_INVALID);
}

// And of one that uses the storage context.
template <typename Device>
qebResult_t checkStorageCtx(pal::Log& log, Device*& hDevice) {
  QEB_CHECK(checkHandle(log, hDevice));
  return hDevice->storageCtx ? QEB_RESULT_OK : log.leave(QEB_RESULT_GEN_INVALID);
}

// The same checks of a device that the library holds by its address, which must go on naming it.
inline qebResult_t requireAddress(pal::Log& log, const joxDevice_t* named, const joxDevice_t* address) {
  return named == address ? QEB_RESULT_OK
                          : log.error(QEB_RESULT_GEN_BAD_PARAM, "%p is no device's address.\n", address);
}
template <typename Device>
qebResult_t checkHandle(pal::Log& log, Device*&& address) {
  Device* named = address;
  QEB_CHECK(checkHandle(log, named));
  return requireAddress(log, named, address);
}
template <typename Device>
qebResult_t checkCaptureCtx(pal::Log& log, Device*&& address) {
  Device* named = address;
  QEB_CHECK(checkCaptureCtx(log, named));
  return requireAddress(log, named, address);
}
template <typename Device>
qebResult_t checkStorageCtx(pal::Log& log, Device*&& address) {
  Device* named = address;
  QEB_CHECK(checkStorageCtx(log, named));
  return requireAddress(log, named, address);
}

// A device handle that remembers the name of the function it was converted in.
struct TracedHandle {
  TracedHandle(joxDevice_t* handle, const char* caller = __builtin_FUNCTION()) : hDevice{handle}, function{caller} {}

  joxDevice_t* hDevice;
  const char* function;
};

// The whole of an operation that only calls the sensor services, traced in its caller's name.
qebResult_t onSensor(TracedHandle handle, auto operation, auto... arguments) {
  pal::Trace trace{kSystemApi, handle.function};
  QEB_TRY(trace, checkHandle(trace, handle.hDevice));
  return trace.leave(operation(sensorOf(handle.hDevice), arguments...));
}

// Hands the caller a joxStepStatus_t, unless it is one that no caller knows.
inline void reportStep(uint8_t step, uint8_t& out) {
  if (step <= JOX_STEP_RESTART_SENSOR) out = step;
}

// Pass a lower layer's result on, with a line if it is a failure. The format prints it by name (%s) or by number.
qebResult_t warnOnFailure(pal::Log& log, qebResult_t result, const char* format);
qebResult_t errorOnFailure(pal::Log& log, qebResult_t result, const char* format);

qebResult_t badParameter(pal::Log& log);

// Tells the caller how large the blob has to be.
qebResult_t askForRoom(pal::Log& log, qebBlobData_s& blob, uint32_t needed);

// Takes over the buffer that a lower layer has put into a blob.
inline pal::Buffer<> adopt(const qebBlobData_s& blob) {
  return pal::Buffer<>::adopt(blob.pData, blob.pData != nullptr ? blob.length : 0);
}

}  // namespace jox
