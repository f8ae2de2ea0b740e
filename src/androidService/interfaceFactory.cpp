// The library's front door: one interface object, and a reference to it for each CreateInterface.
#include <algorithm>

#include "androidService/APIHandlerJox.h"
#include "pal/os/palSync.h"

namespace qeb {
namespace {

// What one CreateInterface hands out. Its calls go through to the shared object, and their events to the listener that
// came with it. An operation from inside a listener would run nested in the one that raised the event, so there only
// Cancel and FreeBuffer are taken.
class CReference final : public IQuillmar {
 public:
  explicit CReference(std::shared_ptr<Hearing> hearing) : m_hearing{std::move(hearing)} {}

  const std::shared_ptr<Hearing>& hearing() const { return m_hearing; }
  void Serve(CAPIHandlerJox& object) { m_pObject = &object; }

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
  // A call that may come from anywhere, a listener too.
  template <typename Method, typename... Arguments>
  qebResult_t Pass(Method method, Arguments&&... arguments) {
    const Caller caller{m_hearing};
    return (m_pObject->*method)(std::forward<Arguments>(arguments)...);
  }

  // An operation, which a listener may not start.
  template <typename Method, typename... Arguments>
  qebResult_t Run(Method method, Arguments&&... arguments) {
    if (CAPIHandlerJox::IsInsideListener()) {
      return pal::Log{kSystemService}.warn(QEB_RESULT_GEN_BUSY, "An operation cannot be started from the listener.\n");
    }
    return Pass(method, std::forward<Arguments>(arguments)...);
  }

  const std::shared_ptr<Hearing> m_hearing;
  CAPIHandlerJox* m_pObject = nullptr;
};

class CInterfaceFactory {
 public:
  // Shuts down the sensor of a client that exits without having done so. An object still in use is left alone.
  ~CInterfaceFactory() {
    if (m_pInstance == nullptr || CAPIHandlerJox::IsInsideListener() || !m_pInstance->EndSession()) return;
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

    const pal::Lock lock{m_mutex};
    QEB_CHECK(lock.result());
    try {
      // What can fail comes first, so that no listener is admitted without a reference to show for it.
      auto reference = std::make_unique<CReference>(std::make_shared<Hearing>(in->listener));
      m_references.reserve(m_references.size() + 1);
      if (m_pInstance == nullptr) {
        m_pInstance = new CAPIHandlerJox{in->name, reference->hearing()};
      } else {
        m_pInstance->Admit(reference->hearing());
      }
      reference->Serve(*m_pInstance);
      m_references.push_back(reference.release());
    } catch (const uint32_t result) {
      return log.error(qebResult_t{result}, "Failed to create IQuillmar interface - Result=%d.\n", result);
    } catch (...) {
      return log.error(QEB_RESULT_GEN_INVALID, "Failed to create IQuillmar interface.\n");
    }
    out = m_references.back();
    return QEB_RESULT_OK;
  }

  // A pointer that CreateInterface did not hand out, or that was given back, is refused like a null one.
  qebResult_t Destroy(IQuillmar* object) {
    if (object == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
    if (CAPIHandlerJox::IsInsideListener()) return QEB_RESULT_GEN_BUSY;

    const pal::Lock lock{m_mutex};
    QEB_CHECK(lock.result());
    const auto found = std::ranges::find(m_references, object);
    if (found == m_references.end()) return QEB_RESULT_GEN_NULL_POINTER;
    CReference* reference = *found;
    // An operation that does not end when stopped keeps the object, and the caller its reference; so does a listener
    // that does not return.
    const bool last = m_references.size() == 1;
    if (last && !m_pInstance->EndSession()) return QEB_RESULT_GEN_BUSY;
    if (!m_pInstance->Dismiss(reference->hearing())) return QEB_RESULT_GEN_BUSY;
    m_references.erase(found);
    delete reference;
    if (last) delete std::exchange(m_pInstance, nullptr);
    return QEB_RESULT_OK;
  }

 private:
  pal::CriticalSection m_mutex{palMutexAlloc()};  // held through the whole start-up and tear-down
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
