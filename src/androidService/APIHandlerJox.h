// The interface object, over one context of the extended API.
#pragma once

#include <jox/IQuillmar.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "joxEx/sensorTest.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/palPort.h"

namespace qeb {

inline constexpr pal::TraceSystem kSystemService{gDbgInfo, 0x10};
inline constexpr char kDebugLevelProperty[] = "persist.sys.fp.debug.level";
inline constexpr uint32_t kNoDebugLevel = 256;  // the levels lie below

enum class qebServiceState_t : uint32_t {
  kNotInitialized = 0,
  kReady = 1,
  kCapturing = 2,
  kNoSecureSession = 4,
  kDeviceLost = 5,
};

// The listener of one reference to the object. It is called only while the reference is held, and what it throws
// stays here.
class Hearing {
 public:
  explicit Hearing(IListener* listener) : m_pListener{listener} {}

  bool IsDeaf() const { return m_pListener == nullptr; }
  // The listener's answer; OK if there is none, if it has been withdrawn, or if it threw.
  qebResult_t Tell(qebListenerEvent_t& event);
  // From now on the listener is not called. False while a call to it that began before still runs.
  bool Mute();
  // The listener is called again as before Mute.
  void Unmute();
  // From now on the listener is not called, and a call to it that runs has ended. False if that call has not ended
  // within limitMs: the listener is then called again as before.
  bool Withdraw(uint32_t limitMs);
  // The reference as a station of factory tests, whose series ends when the reference is given back.
  joxEx::TestStation& Station() { return m_station; }

 private:
  joxEx::TestStation m_station;
  std::atomic<IListener*> m_pListener;
  IListener* m_pWithdrawn = nullptr;
  std::atomic<uint32_t> m_calls{};
};

// While it lives, the operations on this thread report to that hearing: the one of the reference that they were
// called through.
class Caller {
 public:
  explicit Caller(std::shared_ptr<Hearing> hearing);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Null outside any call through a reference.
  static Hearing* Current();

 private:
  std::shared_ptr<Hearing> m_hearing;
  Hearing* m_pOuter;
};

class CAPIHandlerJox final : public IQuillmar {
 public:
  // Brings the sensor up, and tells the first reference's listener of the device. If that fails the object is still
  // usable, and its operations say what is wrong; but if the sensor has another owner in this process, it throws the
  // uint32_t 102.
  CAPIHandlerJox(const char* name, std::shared_ptr<Hearing> first);
  ~CAPIHandlerJox() override;

  // Device events go to each reference's listener, those of an operation to the one of the reference that it was
  // called through.
  void Admit(std::shared_ptr<Hearing> hearing);
  // False if a call to its listener does not end within the tear-down's limit; the hearing then stays.
  bool Dismiss(const std::shared_ptr<Hearing>& hearing);

  // The object waits for its listener's calls before it ends, so it cannot be ended from one. Nor can an operation be
  // run from one: it would run nested inside the operation that raised the event.
  static bool IsInsideListener();
  // Stops what runs, and ends the session once it has. False if something still runs after kTearDownLimitMs: the
  // session and the object are then left as they were, and the log says what runs.
  bool EndSession();

  qebResult_t Identify(qebIdentifyUser_t& request) override;
  qebResult_t Cancel(unsigned int& status) override;
  qebResult_t GetUserList(unsigned int& count, qebUserListEntry_t* list) override;
  qebResult_t GetEnrolledFingerList(const char* userId, unsigned int& mask) override;
  qebResult_t SetSecurityLevel(unsigned int level) override;
  qebResult_t Enroll(qebEnrollUser_t& request) override;
  qebResult_t EnrollPause() override;
  qebResult_t EnrollResume() override;
  qebResult_t RemoveEnrolledFinger(const qebBlobData_s* userId, unsigned int finger) override;
  qebResult_t GetFingerprintImage() override;
  qebResult_t GetTUIDsList(const qebBlobData_s* userId, qebTUIDsListEntry_t* out, const qebBlobData_s* subId) override;

  qebResult_t SetNavConfig(qebNavConfig_u*) override { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
  qebResult_t GetNavConfig(qebNavConfig_u*) override { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
  qebResult_t GetNavStatus() override { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
  qebResult_t NavEnable(unsigned int) override { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
  qebResult_t NavStart(void*) override { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
  qebResult_t NavStop() override { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }

  qebResult_t Request(qebUtility_t* in, qebUtility_t* out) override;
  qebResult_t Notify(qebUtility_t* in, qebUtility_t* out) override;
  qebResult_t GetVersion(unsigned int reserved, qebVersion_s& version) override;
  qebResult_t CalibrateDevice() override;
  qebResult_t GetSensorStatus(unsigned int reserved) override;
  qebResult_t FreeBuffer(void* buffer) override;

  // These follow the interfaces' slots in the table, in this order.
  virtual qebResult_t OnEventsCB(qebEvent_s* event);
  virtual qebResult_t DoFWExtension(qebDeviceInfo_s& info, unsigned int& updated);
  virtual qebResult_t DoScoreBench(qebFPMetricsData_t* metrics);
  virtual qebResult_t DoSensorInfo(qebUtility_t* in, qebUtility_t* out);
  virtual qebResult_t DoSensorTest(qebUtility_t* in, qebUtility_t* out);
  virtual qebResult_t DoSetFPFileName(qebUtility_t* in);
  virtual qebResult_t DoFPCollection(qebUtility_t* in);
  virtual qebResult_t GetDebugLevel(unsigned int* level);
  virtual qebResult_t DoFingerCoverageTest();

 private:
  // An operation in progress: traces it, and keeps the tear-down waiting until it has left.
  class Call : public pal::Trace {
   public:
    explicit Call(CAPIHandlerJox& object, const char* function = __builtin_FUNCTION())
        : Trace{kSystemService, function}, running_{object.m_runningCalls} {
      ++running_;
      for (std::atomic<const char*>& name : object.m_runningNames) {
        const char* none = nullptr;
        if (name.compare_exchange_strong(none, function)) {
          name_ = &name;
          break;
        }
      }
    }
    ~Call() {
      if (name_ != nullptr) *name_ = nullptr;
      --running_;
    }

   private:
    std::atomic<uint32_t>& running_;
    std::atomic<const char*>* name_ = nullptr;
  };

  static qebResult_t EventsCB(qebEvent_s* event, void* context);

  qebResult_t StartUp(pal::Log& log);
  qebResult_t Pair(pal::Log& log);
  bool AwaitDevice(const pal::Log& log);
  bool SensorIsRecovering();
  bool SensorServesInSecureSession();
  // The listener's answer; OK if there is no listener.
  qebResult_t Send(uint32_t status, joxExEventId_t id, uint32_t size, void* data) const;
  qebResult_t SendToAll(qebListenerEvent_t& event) const;
  // Mutes every listener; false while one is still being called.
  bool MuteListeners();
  void UnmuteListeners();
  // Whether the operation that runs on this thread has nobody to tell.
  static bool CallerIsDeaf();
  qebResult_t SendWord(uint32_t status, joxExEventId_t id, uint32_t word) const;
  qebResult_t SendImage(qebImage_t& image) const;
  static void KeepResult(const joxExAuthResult_t& result);
  // Moves to the capturing state, or says why `operation` cannot capture now.
  qebResult_t BeginCapture(pal::Log& log, const char* operation);
  bool MustWaitForFingerUp(const pal::Log& log) const;

  mutable std::mutex m_hearingsMutex;  // over the list, never held while a listener is called
  std::vector<std::shared_ptr<Hearing>> m_hearings;
  std::atomic<qebServiceState_t> m_state{qebServiceState_t::kNotInitialized};
  joxExContext_t* m_pCtx = nullptr;
  // What the operations answer without a session: a start that ran out of memory, as one whose crypto library could
  // not be set up, says so; otherwise there is no context to call.
  qebResult_t m_noSession = QEB_RESULT_GEN_NULL_POINTER;
  uint32_t m_hEnrollment = 0;
  std::atomic<uint32_t> m_bSetOpTyp{};
  std::atomic<uint32_t> m_lastTouchTick{};  // when the last Identify or Enroll ended; 0 before the first
  std::atomic<uint32_t> m_runningCalls{};
  std::atomic<const char*> m_runningNames[4]{};  // of as many of those calls, for the log of a tear-down
};

// The bytes that came with a request.
inline pal::Bytes dataOf(const qebUtility_t& request) { return pal::bytesOf({request.len, request.data}); }

// An Android system property; the empty text if it is absent.
class Property {
 public:
  explicit Property(const char* name);

  bool is(const char* text) const;
  uint32_t number() const;

 private:
  char value_[PAL_PORT_PROPERTY_SIZE] = {};
};

}  // namespace qeb
