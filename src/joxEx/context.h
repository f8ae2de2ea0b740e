// The session's state, and the guard that admits one call at a time.
//
// Three threads meet here: the one inside the guarded call, the recovery thread, and the driver's worker. Any other
// may stop a capture or name a diagnostic file. Members are atomic, or say what protects them; the rest belong to the
// guarded call or do not change after start-up.
#pragma once

#include <jox/joxAuth.h>
#include <jox/joxEx.h>

#include <atomic>
#include <optional>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palMemory.h"
#include "pal/os/palSync.h"
#include "pal/os/palThread.h"

enum joxExDeviceState_t : uint32_t {
  JOXEX_DEVICE_READY = 1,
  JOXEX_DEVICE_NOT_INITIALIZED = 2,  // in this state and the next the sensor is the recovery thread's
  JOXEX_DEVICE_MALFUNCTION = 3,
  JOXEX_DEVICE_CAPTURING = 4,
  JOXEX_DEVICE_POWERED_OFF = 5,
  JOXEX_DEVICE_SUSPENDED = 6,
};

namespace joxEx {

inline constexpr pal::TraceSystem kSystemApi{&gPalDbg, 0x10, pal::TraceSystem::kApi};
inline constexpr pal::TraceSystem kSystem{&gPalDbg, 0x10};

// Where events go. Without a callback they go nowhere.
class TestStation;

struct Listener {
  joxExCallback_t callback = nullptr;
  void* callbackCtx = nullptr;

  // QEB_RESULT_OK once the callback has been called, or where there is none; else the event could not be made.
  qebResult_t raise(joxExEventId_t id, qebResult_t status = QEB_RESULT_OK, const void* data = nullptr,
                    uint32_t size = 0) const;

  template <typename Record>
  qebResult_t send(joxExEventId_t id, const Record& record, qebResult_t status = QEB_RESULT_OK) const {
    return raise(id, status, &record, sizeof record);
  }
};

inline constexpr uint32_t kMaxPath = 260;
using Path = char[kMaxPath];

// One kind of diagnostic file.
struct DiagnosticFiles {
  bool saveEnabled = false;
  bool renameWithUserId = false;
  bool renameToUserFolder = false;
  Path folder{};
  pal::CriticalSection nameLock;
  Path fileName{};  // under nameLock; empty: the next save makes one up
};

// An enrollment that joxExEnrollImage keeps open between calls.
struct ImageEnrollment {
  bool active = false;
  pal::Buffer<> userId;
  pal::Buffer<> subId;
  joxEnrollParams_t params{};
  uint32_t accepted = 0;  // images that the core took so far
};

inline constexpr uint32_t kDigestSize = 32;
inline constexpr uint32_t kNoTransferLimit = 0xFFFFFFFF;

}  // namespace joxEx

struct joxExCtx_t {
  joxEx::Listener listener;  // for device events and match results
  std::atomic<bool> callBusy{};
  std::atomic<uint32_t> besideCalls{};  // running calls that may run beside the guarded one

  // The sensor. deviceLock is held around every core call and across each database cycle, but never while waiting
  // for a finger or for the recovery.
  pal::CriticalSection deviceLock;
  pal::Buffer<char> devicePath;
  bool coreStarted = false;
  joxDevice_t* device = nullptr;
  uint32_t mountOrientation = 0;
  std::atomic<joxExDeviceState_t> deviceState{JOXEX_DEVICE_NOT_INITIALIZED};
  std::atomic<bool> deviceReadyReported{};  // for the present arrival of the sensor
  // Switched off as another owner's, which noise long enough cannot be told from: it is looked at again until a
  // handshake opens. Changed under deviceLock.
  std::atomic<bool> ownerNamed{};
  // When the latest look at the named sensor began, if one has since the naming. Changed under deviceLock.
  std::optional<uint32_t> lastLookTick;

  // The factory tests. Only the thread inside joxExSensorTest sends the execution engine requests, and while a series
  // of scripts holds the sensor as they set it up, no other call resumes it. The series begins with the first step of
  // a script that reaches the sensor, and is ended by its shut-down script, by the end of the station that began it,
  // or after a time without such a script; the last two under deviceLock, when no script runs.
  std::atomic<uint32_t> sensorTestThread{};  // 0: none
  std::atomic<bool> testSeriesOpen{};
  std::atomic<uint32_t> testSeriesTick{};                   // when its last script that reached the sensor ended
  std::atomic<const joxEx::TestStation*> testStation{};     // the client that began it; null for one without a name
  std::atomic<const joxEx::TestStation*> runningStation{};  // the client of the script that runs; set under deviceLock
  bool testScriptReached = false;    // a step of the script that runs reached the sensor; under deviceLock
  int32_t testSeriesLastScript = 0;  // the script whose steps ran last in the series; under deviceLock

  // Left by the latest initialization.
  std::atomic<uint32_t> eivMode{};
  std::atomic<uint32_t> matcherId{};
  std::atomic<bool> useInterruptEndpoint{};
  std::atomic<bool> calibrationFailed{};
  bool keysLost = false;  // this and the next three under deviceLock
  bool calibrated = false;
  pal::Buffer<> calibrationData;  // wrapped
  pal::Buffer<> pairingData;

  // The recovery thread.
  pal::Event hTriggerThread;
  pal::Event hRecoveryComplete;
  pal::Event hTriggerThreadStop;
  std::atomic<bool> recoveryStopFlag{};
  palThread_t recoveryThread = 0;
  uint32_t recoveryThreadId = 0;

  // Waiting in a capture. cancelLock makes the flag and its wake one step, so that no wake outlives its flag.
  pal::Event callbackEvent;
  pal::Event hMocStatusEvent;
  std::atomic<uint32_t> lastEventData{};
  pal::CriticalSection cancelLock;
  std::atomic<bool> cancelFlag{};
  uint32_t recoveriesInCapture = 0;        // only the guarded call's
  std::atomic<uint32_t> imagesCaptured{};  // since the start, which the recovery reads to tell a working sensor

  // Matching and enrollment.
  uint32_t farLevel = 1;
  uint32_t templateTransferLimit = joxEx::kNoTransferLimit;  // bytes in one batch of enrollments
  uint32_t templateUpdateYieldMs = 0;
  bool matcherIsNot4xx = false;
  // Who may add a finger; zeros for nobody. Any admitted call that ends without a match ends that turn, also one that
  // runs beside the guarded call, hence the lock.
  pal::StaticMutex identityLock;
  pal::Secret<joxEx::kDigestSize> lastUserIdDigest;  // under identityLock
  pal::Buffer<> cachedUserId;                        // the enrollment that matched last, which is tried first
  pal::Buffer<> cachedTemplateId;
  joxEx::ImageEnrollment enrollImage;
  const char* activeDbPath = nullptr;  // null: the default database

  joxEx::DiagnosticFiles bqs;
  joxEx::DiagnosticFiles image;
};

// Notes the node that joxExEnumerateDevice names. `callbackCtx` is the context.
JOX_API qebResult_t EnumerateDeviceCB(void* callbackCtx, joxExDeviceEntry_t* entry);
// The core's data-ready callback, on the driver's worker thread. It only wakes the waiter.
JOX_API void joxEventHandler(uint32_t eventType, uint32_t eventData, uint32_t reserved, void* context);

namespace joxEx {

using Context = joxExCtx_t;

// The trace and the guard of a public call:
//
//   Call call{hJoxEx};
//   QEB_CHECK(call.admission());
//
// A handle is admitted only if it is the live context of the process, so one given back or never made is refused
// without a look at its bytes. A call of the kind kBeside, such as a stop, runs beside the guarded one, and the context
// is not given back before it has left.
class Call : public pal::Trace {
 public:
  // kGuardedIfFree is guarded unless another call holds the guard, and then beside it.
  enum Kind { kGuarded, kBeside, kGuardedIfFree };

  // The caller's handle names an opening of the context, not its memory. Once admitted, the call finds the context
  // itself in place of the handle.
  explicit Call(Context*& ctx, const char* function = __builtin_FUNCTION()) : Call{ctx, kGuarded, function} {}
  Call(Context*& ctx, Kind kind, const char* function = __builtin_FUNCTION());
  ~Call();

  qebResult_t admission() const { return admission_; }
  bool guarded() const { return guarded_ != nullptr; }
  // For the call that frees the context: no call is admitted any more, and those beside this one have left.
  void withdrawContext();

 private:
  Context* guarded_ = nullptr;
  Context* beside_ = nullptr;
  qebResult_t admission_ = QEB_RESULT_OK;
};

// The context that a caller's handle names while it is open, else null. For the library's own layers, which hold a
// handle and must keep the context from being given back while they use it.
Context* liveContext(joxExContext_t* handle);

// Ends the turn of the user recognised last. From any thread.
inline void forgetUser(Context& ctx) {
  const pal::StaticLock lock{ctx.identityLock};
  ctx.lastUserIdDigest.fill(0);
}

// Wipes the core's match and the digest of the last user; the digest also when the sensor is away.
qebResult_t _joxExInvalidateAuthSession(Context& ctx);

// The longest user id that an enrollment takes, in bytes: a user's name of up to 64 bytes of UTF-8. A longer one is
// refused before any of its bytes is read, since a length that runs past what the caller holds would be read until the
// process stops. Earlier builds stored longer ones, and a call that names what is stored (a list, a match, a removal,
// a property) takes an id of any length that an enrollment holds, and refuses the others so: the storage reads the id
// only where an enrollment holds one of its length.
inline constexpr uint32_t kMaxUserIdLength = 64;

// The longest sub id that an enrollment takes, in bytes, as long as the longest user id; the service's fingers have
// four. A longer one is refused as a user id is, and looked up as one is.
inline constexpr uint32_t kMaxSubIdLength = 64;

inline bool isOverlong(const qebBlobData_s* userId) { return userId != nullptr && userId->length > kMaxUserIdLength; }

inline qebResult_t refuseOverlong(pal::Log& log, const qebBlobData_s* userId) {
  if (!isOverlong(userId)) return QEB_RESULT_OK;
  return log.error(QEB_RESULT_GEN_BAD_PARAM, "A user id of %u bytes is longer than the %u bytes that one may have.\n",
                   userId->length, kMaxUserIdLength);
}

inline qebResult_t refuseOverlongSubId(pal::Log& log, const qebBlobData_s* subId) {
  if (subId == nullptr || subId->length <= kMaxSubIdLength) return QEB_RESULT_OK;
  return log.error(QEB_RESULT_GEN_BAD_PARAM, "A sub id of %u bytes is longer than the %u bytes that one may have.\n",
                   subId->length, kMaxSubIdLength);
}

// False where `at` lies in a block of the library's that ends before `length` bytes; the caller's own memory cannot be
// measured, and passes.
inline bool holdsWhatItNames(const void* at, uint64_t length) {
  const std::optional<uint64_t> room = pal::roomFrom(at);
  return !room || length <= *room;
}

inline bool sameId(pal::Bytes first, pal::Bytes second) {
  return first.size() == second.size() &&
         (first.empty() || std::memcmp(first.data(), second.data(), first.size()) == 0);
}

// Watches the library's allocations on the calling thread over a call (not those of the app's callbacks). A failure of
// a general kind that came after one of them failed says nothing of its own, of the finger, the caller or the files: it
// is answered as the lack of memory that it is. What a call found (no match, a user not recognised, a bad argument or
// a damaged row) is never renamed.
class ShortageWatch {
 public:
  qebResult_t answer(qebResult_t result) const {
    if (pal::failedAllocations() == failedBefore_) return result;
    switch (result) {
      case QEB_RESULT_GEN_INVALID:
      case QEB_RESULT_GEN_ERROR:
      case QEB_RESULT_SYS_ERROR:
      case QEB_RESULT_MATCHER_OPEN_FAILED:
      case QEB_RESULT_MATCHER_MATCH_FAILED:
      case QEB_RESULT_MATCHER_EXTRACT_FAILED:
      case QEB_RESULT_MATCHER_ENROLL_FAILED:
      case QEB_RESULT_MATCHER_ADD_IMAGE_FAILED: return QEB_RESULT_SYS_OUT_OF_MEMORY;
      default: return result;
    }
  }

 private:
  uint32_t failedBefore_ = pal::failedAllocations();
};

inline qebResult_t firstFailure(qebResult_t first, qebResult_t second) {
  return first != QEB_RESULT_OK ? first : second;
}

// Asks read(qebBlobData_s*) for the size of a record, and then for the record. `out` is empty unless there is one.
template <typename Read>
qebResult_t readSized(pal::Buffer<>& out, Read read, qebResult_t outOfMemory = QEB_RESULT_SYS_OUT_OF_MEMORY) {
  out.reset();
  qebBlobData_s blob{};
  const qebResult_t result = read(&blob);
  if (result != QEB_RESULT_GEN_BUFFER_TOO_SMALL || blob.length == 0) return result;

  pal::Buffer<> record;
  if (record.allocate(blob.length) != QEB_RESULT_OK) return pal::Log{kSystem}.outOfMemory(outOfMemory);
  blob = record.blob();
  QEB_CHECK(read(&blob));
  record.shrink(blob.length);
  out = std::move(record);
  return QEB_RESULT_OK;
}

}  // namespace joxEx
