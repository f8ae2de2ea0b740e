// The library's front door: one interface object, and a reference to it for each CreateInterface.
#include <algorithm>
#include <optional>

#include "androidService/APIHandlerJox.h"
#include "pal/os/palFork.h"
#include "pal/os/palSync.h"
#include "pal/os/palThread.h"

namespace qeb {
namespace {

// The process that made the interface object, 0 while there is none. A child of fork has a copy of the object and of
// every reference, but none of the library's threads, and the sensor stays the parent's: in the child a call through
// a reference answers 112, CreateInterface 102, and the exit ends nothing of the parent's. The check comes before any
// lock, which a thread of the parent may have held at the fork.
constinit pal::OwningProcess gObjectProcess;

bool objectOfAnotherProcess() { return gObjectProcess.isAnother(); }

qebResult_t refuseInChild() {
  return pal::Log{kSystemService}.warn(QEB_RESULT_GEN_NULL_POINTER,
                                       "The reference belongs to the process that this one was forked from.\n");
}

// What one CreateInterface hands out. Its calls go through to the shared object, and their events to the listener that
// came with it. An operation from inside a listener would run nested in the one that raised the event, so there only
// Cancel and FreeBuffer are taken.
//
// A reference given back stays, retired, for as long as the object: a call through it answers 112 and reads nothing
// else of it, until a later CreateInterface hands it out again. The state word holds whether it is held, and how many
// calls are taking their object and hearing from it; only a reference with neither is handed out again, so a call
// that reads those never meets their writing.
class CReference final : public IQuillmar {
 public:
  // Called by the factory alone, which serves, retires and hands out under its lock.
  const std::shared_ptr<Hearing>& hearing() const { return m_hearing; }
  bool IsHeld() const { return (m_state.load() & kHeld) != 0; }
  bool IsSpare() const { return m_state.load() == 0; }
  void Serve(CAPIHandlerJox& object, std::shared_ptr<Hearing> hearing) {
    m_pObject = &object;
    m_hearing = std::move(hearing);
    m_toldRetired = false;
    m_state.fetch_or(kHeld);
  }
  void Retire() { m_state.fetch_and(~kHeld); }

  qebResult_t Identify(qebIdentifyUser_t& request) override { return Run(&CAPIHandlerJox::Identify, request); }
  qebResult_t Cancel(unsigned int& status) override { return Pass(&CAPIHandlerJox::Cancel, status); }
  qebResult_t GetUserList(unsigned int& count, qebUserListEntry_t* list) override {
    return Run(&CAPIHandlerJox::GetUserList, count, list);
  }
  qebResult_t GetEnrolledFingerList(const char* userId, unsigned int& mask) override {
    return Run(&CAPIHandlerJox::GetEnrolledFingerList, userId, mask);
  }
  qebResult_t SetSecurityLevel(unsigned int level) override { return Run(&CAPIHandlerJox::SetSecurityLevel, level); }
  qebResult_t Enroll(qebEnrollUser_t& request) override { return Run(&CAPIHandlerJox::Enroll, request); }
  qebResult_t EnrollPause() override { return Run(&CAPIHandlerJox::EnrollPause); }
  qebResult_t EnrollResume() override { return Run(&CAPIHandlerJox::EnrollResume); }
  qebResult_t RemoveEnrolledFinger(const qebBlobData_s* userId, unsigned int finger) override {
    return Run(&CAPIHandlerJox::RemoveEnrolledFinger, userId, finger);
  }
  qebResult_t GetFingerprintImage() override { return Run(&CAPIHandlerJox::GetFingerprintImage); }
  qebResult_t GetTUIDsList(const qebBlobData_s* userId, qebTUIDsListEntry_t* out, const qebBlobData_s* subId) override {
    return Run(&CAPIHandlerJox::GetTUIDsList, userId, out, subId);
  }

  qebResult_t SetNavConfig(qebNavConfig_u* config) override { return Run(&CAPIHandlerJox::SetNavConfig, config); }
  qebResult_t GetNavConfig(qebNavConfig_u* config) override { return Run(&CAPIHandlerJox::GetNavConfig, config); }
  qebResult_t GetNavStatus() override { return Run(&CAPIHandlerJox::GetNavStatus); }
  qebResult_t NavEnable(unsigned int enable) override { return Run(&CAPIHandlerJox::NavEnable, enable); }
  qebResult_t NavStart(void* argument) override { return Run(&CAPIHandlerJox::NavStart, argument); }
  qebResult_t NavStop() override { return Run(&CAPIHandlerJox::NavStop); }

  qebResult_t Request(qebUtility_t* in, qebUtility_t* out) override { return Run(&CAPIHandlerJox::Request, in, out); }
  qebResult_t Notify(qebUtility_t* in, qebUtility_t* out) override { return Run(&CAPIHandlerJox::Notify, in, out); }
  qebResult_t GetVersion(unsigned int reserved, qebVersion_s& version) override {
    return Run(&CAPIHandlerJox::GetVersion, reserved, version);
  }
  qebResult_t CalibrateDevice() override { return Run(&CAPIHandlerJox::CalibrateDevice); }
  qebResult_t GetSensorStatus(unsigned int reserved) override {
    return Run(&CAPIHandlerJox::GetSensorStatus, reserved);
  }
  qebResult_t FreeBuffer(void* buffer) override { return Pass(&CAPIHandlerJox::FreeBuffer, buffer); }

  // The object's own slots, which follow the interfaces' in its table, keep their places here.
  virtual qebResult_t OnEventsCB(qebEvent_s* event) { return Pass(&CAPIHandlerJox::OnEventsCB, event); }
  virtual qebResult_t DoFWExtension(qebDeviceInfo_s& info, unsigned int& updated) {
    return Run(&CAPIHandlerJox::DoFWExtension, info, updated);
  }
  virtual qebResult_t DoScoreBench(qebFPMetricsData_t* metrics) { return Run(&CAPIHandlerJox::DoScoreBench, metrics); }
  virtual qebResult_t DoSensorInfo(qebUtility_t* in, qebUtility_t* out) {
    return Run(&CAPIHandlerJox::DoSensorInfo, in, out);
  }
  virtual qebResult_t DoSensorTest(qebUtility_t* in, qebUtility_t* out) {
    return Run(&CAPIHandlerJox::DoSensorTest, in, out);
  }
  virtual qebResult_t DoSetFPFileName(qebUtility_t* in) { return Run(&CAPIHandlerJox::DoSetFPFileName, in); }
  virtual qebResult_t DoFPCollection(qebUtility_t* in) { return Run(&CAPIHandlerJox::DoFPCollection, in); }
  virtual qebResult_t GetDebugLevel(unsigned int* level) { return Pass(&CAPIHandlerJox::GetDebugLevel, level); }
  virtual qebResult_t DoFingerCoverageTest() { return Run(&CAPIHandlerJox::DoFingerCoverageTest); }

 private:
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kEntering = 2;  // one call that reads the members below

  struct Served {
    CAPIHandlerJox* object;
    std::shared_ptr<Hearing> hearing;
  };

  // What a call goes through to; nothing if the reference has been given back. Once this returns, a call that goes
  // through reads nothing of the reference, which may then be handed out again or, at the last DestroyInterface, go;
  // one that is refused reads only the atomic flag of its log line.
  std::optional<Served> Enter() {
    std::optional<Served> served;
    if ((m_state.fetch_add(kEntering) & kHeld) != 0) served = Served{m_pObject, m_hearing};
    m_state.fetch_sub(kEntering);
    return served;
  }

  // A call that may come from anywhere, a listener too.
  template <typename Method, typename... Arguments>
  qebResult_t Pass(Method method, Arguments&&... arguments) {
    return Forward(false, method, std::forward<Arguments>(arguments)...);
  }

  // An operation, which a listener may not start.
  template <typename Method, typename... Arguments>
  qebResult_t Run(Method method, Arguments&&... arguments) {
    return Forward(true, method, std::forward<Arguments>(arguments)...);
  }

  template <typename Method, typename... Arguments>
  qebResult_t Forward(bool operation, Method method, Arguments&&... arguments) {
    if (objectOfAnotherProcess()) return refuseInChild();
    std::optional<Served> served = Enter();
    if (!served) return Refuse();
    if (operation && CAPIHandlerJox::IsInsideListener()) {
      return pal::Log{kSystemService}.warn(QEB_RESULT_GEN_BUSY, "An operation cannot be started from the listener.\n");
    }
    const Caller caller{std::move(served->hearing)};
    return (served->object->*method)(std::forward<Arguments>(arguments)...);
  }

  // Named once in the log for each time the reference is given back, however often the client calls through it.
  qebResult_t Refuse() {
    if (m_toldRetired.exchange(true)) return QEB_RESULT_GEN_NULL_POINTER;
    return pal::Log{kSystemService}.warn(QEB_RESULT_GEN_NULL_POINTER,
                                         "The interface was called through a reference that was given back.\n");
  }

  std::atomic<uint32_t> m_state{};
  std::atomic<bool> m_toldRetired{};
  std::shared_ptr<Hearing> m_hearing;  // written only while the state is 0
  CAPIHandlerJox* m_pObject = nullptr;
};

class CInterfaceFactory {
 public:
  // Shuts down the sensor of a client that exits without having done so. An object still in use is left alone.
  ~CInterfaceFactory() {
    const pal::Entrance entrance{m_entrants};  // a child forked in the middle of a start-up has half an object
    if (m_pInstance == nullptr || !entrance || objectOfAnotherProcess() || CAPIHandlerJox::IsInsideListener() ||
        !m_pInstance->EndSession())
      return;
    delete m_pInstance;
    for (CReference* reference : m_references) delete reference;
  }

  qebResult_t Create(const qebInterface_t* in, IQuillmar*& out) {
    pal::Log log{kSystemService};
    out = nullptr;
    if (in == nullptr || in->name == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Null pointer.\n");
    // A listener runs inside a call of the library, which may hold the factory: a start-up, or a tear-down that waits
    // for this very listener.
    if (CAPIHandlerJox::IsInsideListener()) return log.warn(QEB_RESULT_GEN_BUSY, "Called from the listener.\n");
    const pal::Entrance entrance{m_entrants};
    if (objectOfAnotherProcess() || !entrance) {
      return log.warn(QEB_RESULT_GEN_BUSY, "The sensor belongs to the process that this one was forked from.\n");
    }

    const pal::Lock lock{m_mutex};
    QEB_CHECK(lock.result());
    try {
      // What can fail comes first, so that no listener is admitted without a reference to show for it.
      auto hearing = std::make_shared<Hearing>(in->listener);
      std::unique_ptr<CReference> made;
      const auto spare = std::ranges::find_if(m_references, &CReference::IsSpare);
      if (spare == m_references.end()) {
        made = std::make_unique<CReference>();
        m_references.reserve(m_references.size() + 1);
      }
      if (m_pInstance == nullptr) {
        m_pInstance = new CAPIHandlerJox{in->name, hearing};
        gObjectProcess.claim();
      } else {
        m_pInstance->Admit(hearing);
      }
      CReference* reference = made != nullptr ? made.get() : *spare;
      reference->Serve(*m_pInstance, std::move(hearing));
      if (made != nullptr) m_references.push_back(made.release());
      out = reference;
    } catch (const uint32_t result) {
      return log.error(qebResult_t{result}, "Failed to create IQuillmar interface - Result=%d.\n", result);
    } catch (...) {
      return log.error(QEB_RESULT_GEN_INVALID, "Failed to create IQuillmar interface.\n");
    }
    return QEB_RESULT_OK;
  }

  // A pointer that CreateInterface did not hand out, or that was given back, is refused like a null one. The last
  // reference held takes the object and every reference with it.
  qebResult_t Destroy(IQuillmar* object) {
    if (object == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
    if (CAPIHandlerJox::IsInsideListener()) return QEB_RESULT_GEN_BUSY;
    const pal::Entrance entrance{m_entrants};
    if (objectOfAnotherProcess() || !entrance) return refuseInChild();

    const pal::Lock lock{m_mutex};
    QEB_CHECK(lock.result());
    const auto found = std::ranges::find(m_references, object);
    if (found == m_references.end() || !(*found)->IsHeld()) return QEB_RESULT_GEN_NULL_POINTER;
    CReference* reference = *found;
    // An operation that does not end when stopped keeps the object, and the caller its reference; so does a listener
    // that does not return.
    const bool last = std::ranges::count_if(m_references, &CReference::IsHeld) == 1;
    if (last && !m_pInstance->EndSession()) return QEB_RESULT_GEN_BUSY;
    if (!m_pInstance->Dismiss(reference->hearing())) return QEB_RESULT_GEN_BUSY;
    if (!last) {
      reference->Retire();
      return QEB_RESULT_OK;
    }
    for (CReference* each : m_references) delete each;
    m_references.clear();
    delete std::exchange(m_pInstance, nullptr);
    gObjectProcess.release();
    return QEB_RESULT_OK;
  }

 private:
  // Held through the whole start-up and tear-down, which a parent's thread may be in when it forks: a child then
  // finds the object of another process, or the lock's entrants of another.
  pal::CriticalSection m_mutex{palMutexAlloc()};
  pal::LockEntrants m_entrants;
  CAPIHandlerJox* m_pInstance = nullptr;
  std::vector<CReference*> m_references;
};

CInterfaceFactory gInterfaceFactory;

}  // namespace
}  // namespace qeb

qebResult_t CreateInterface(const qeb::qebInterface_t* in, qeb::IQuillmar** out) {
  return out != nullptr ? qeb::gInterfaceFactory.Create(in, *out) : QEB_RESULT_GEN_NULL_POINTER;
}

qebResult_t DestroyInterface(qeb::IQuillmar* object) { return qeb::gInterfaceFactory.Destroy(object); }
