// The library's front door: one interface object, shared by reference count.
#include "androidService/APIHandlerJox.h"
#include "pal/os/palSync.h"

namespace qeb {
namespace {

class IInterfaceFactory {
 public:
  virtual qebResult_t Create(const qebInterface_t* in, IQuillmar*& out) = 0;
  virtual qebResult_t Destroy(IQuillmar* object) = 0;
  virtual ~IInterfaceFactory() = default;
};

template <typename Implementation>
class CQuillmarT final : public IInterfaceFactory {
 public:
  // Shuts down the sensor of a client that exits without having done so. An object still in use is left alone.
  ~CQuillmarT() override {
    if (m_pInstance != nullptr && !Implementation::IsInsideListener() && m_pInstance->EndSession()) delete m_pInstance;
  }

  qebResult_t Create(const qebInterface_t* in, IQuillmar*& out) override {
    pal::Log log{kSystemService};
    out = nullptr;
    if (in == nullptr || in->name == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Null pointer.\n");

    const pal::Lock lock{m_mutex};
    QEB_CHECK(lock.result());
    try {
      if (m_pInstance == nullptr) m_pInstance = new Implementation{in->name, in->listener};
    } catch (const uint32_t result) {
      return log.error(qebResult_t{result}, "Failed to create IQuillmar interface - Result=%d.\n", result);
    } catch (...) {
      return log.error(QEB_RESULT_GEN_INVALID, "Failed to create IQuillmar interface.\n");
    }
    ++m_refCount;
    out = m_pInstance;
    return QEB_RESULT_OK;
  }

  // Any pointer stands for the one instance.
  qebResult_t Destroy(IQuillmar* object) override {
    if (object == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
    if (Implementation::IsInsideListener()) return QEB_RESULT_GEN_BUSY;

    const pal::Lock lock{m_mutex};
    if (m_refCount == 0) return QEB_RESULT_GEN_NULL_POINTER;
    // An operation that does not end when stopped keeps the object, and the caller its reference.
    if (m_refCount == 1 && !m_pInstance->EndSession()) return QEB_RESULT_GEN_BUSY;
    if (--m_refCount == 0) delete std::exchange(m_pInstance, nullptr);
    return QEB_RESULT_OK;
  }

 private:
  uint32_t m_refCount = 0;
  pal::CriticalSection m_mutex{palMutexAlloc()};  // held through the whole start-up and tear-down
  Implementation* m_pInstance = nullptr;
};

CQuillmarT<CAPIHandlerJox> gInterfaceFactory;

}  // namespace
}  // namespace qeb

qebResult_t CreateInterface(const qeb::qebInterface_t* in, qeb::IQuillmar** out) {
  return out != nullptr ? qeb::gInterfaceFactory.Create(in, *out) : QEB_RESULT_GEN_NULL_POINTER;
}

qebResult_t DestroyInterface(qeb::IQuillmar* object) { return qeb::gInterfaceFactory.Destroy(object); }
