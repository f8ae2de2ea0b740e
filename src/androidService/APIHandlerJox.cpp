// The interface object's life, and the path of events to the listener.
#include "androidService/APIHandlerJox.h"

#include <optional>

#include <jox/qebEvent.h>

#include "pal/os/palOwners.h"
#include "pal/os/palSettings.h"
#include "pal/os/palString.h"
#include "pal/os/palTime.h"
#include "qebStg/qebStg.h"

namespace qeb {
namespace {

using enum qebServiceState_t;

constexpr pal::Setting kDebugLevel{pal::kKeyDbg, "debugLevel", kNoDebugLevel};

// The first initialization gets five seconds for the sensor, and as long again as its two reads of the database, the
// pairing and the calibration kept there, may each wait for another process's lock: so a start whose database is
// locked still ends with the sensor up, and its operations report the lock.
constexpr uint32_t kDevicePollMs = 50;
constexpr uint32_t kSensorStartMs = 5000;
constexpr uint32_t kDevicePolls = (kSensorStartMs + 2 * QEB_STG_LOCK_WAIT_MS) / kDevicePollMs;
constexpr uint32_t kTearDownPollMs = 5;
// A stopped capture ends within a few seconds even on a sensor that has stopped answering.
constexpr uint32_t kTearDownLimitMs = 10000;

// Without a session the object could never serve. A failed start leaves nothing behind, and what it lacked, such as
// memory or a system object, may be there a moment later.
constexpr uint32_t kSessionAttempts = 3;
constexpr uint32_t kSessionRetryMs = 20;

// What an image record spans beyond the pixels.
constexpr uint32_t kImageOverhead = 80;

thread_local uint32_t tListenerDepth;

}  // namespace

Property::Property(const char* name) { palPortPropertyGet(name, value_); }

bool Property::is(const char* text) const { return palStrcmp(value_, text) == 0; }
uint32_t Property::number() const { return static_cast<uint32_t>(palStrtol(value_, nullptr, 10)); }

CAPIHandlerJox::CAPIHandlerJox(const char* /*name*/, IListener* listener) : m_pListener{listener} {
  pal::initDebugModule(kSystemService, "joxAuth", nullptr);
  pal::Trace trace{kSystemService};
  try {
    if (unsigned int level = 0; GetDebugLevel(&level) == QEB_RESULT_OK) {
      trace.warn("Debug level is %d\n", level);
      DbgSetLogLevel(level);
    }
    if (StartUp(trace) == QEB_RESULT_OK) m_state = kReady;
  } catch (...) {
    trace.error("--- Exception ---- \n");
  }
}

qebResult_t CAPIHandlerJox::StartUp(pal::Log& log) {
  log.status("CAPIHandlerJox - before calling joxExInitialize() ....\n");
  qebResult_t result = joxExInitialize(&m_pCtx, EventsCB, this);
  for (uint32_t attempt = 1; attempt < kSessionAttempts && result != QEB_RESULT_OK; ++attempt) {
    log.warn("joxExInitialize failed with return value %d. Trying again.\n", result);
    palSleep(kSessionRetryMs);
    result = joxExInitialize(&m_pCtx, EventsCB, this);
  }
  QEB_TRY_OR(log, error, result, "joxExInitialize failed with return value %d.\n");
  if (!AwaitDevice(log)) return log.error(QEB_RESULT_SENSOR_UNAVAILABLE, "Device is unavailable\n");
  // A failed update leaves the old firmware working, and must not leave a new sensor unpaired: the next start tries
  // the update again.
  if (const qebResult_t update = joxExDeviceUpdate(m_pCtx, nullptr, nullptr)) {
    log.warn("joxExDeviceUpdate is failed with return value %d\n", update);
  }
  // An interrupted pairing leaves the sensor in its boot loader, where the loss of its keys did not show.
  if (!AwaitDevice(log)) return log.error(QEB_RESULT_SENSOR_UNAVAILABLE, "Device is unavailable\n");

  qebDeviceInfo_s info{};
  QEB_TRY_OR(log, warn, joxExGetDeviceInfo(m_pCtx, &info), "Failed to GetDevice information,Result=%d\n");
  // An owned sensor is ownable too, but pairing it again would make new keys and format its flash at every start.
  if ((info.capabilities & (JOX_CAPABILITY_OWNABLE | JOX_CAPABILITY_OWNED)) == JOX_CAPABILITY_OWNABLE) {
    QEB_TRY_OR(log, error, joxExSecuritySetOwner(m_pCtx), "Device Set ownership is failed with return value %d. \n");
  }
  return QEB_RESULT_OK;
}

// The recovery thread initializes the device and reports through OnEventsCB.
bool CAPIHandlerJox::AwaitDevice(const pal::Log& log) {
  for (uint32_t polls = 0; m_state == kNotInitialized && polls < kDevicePolls; ++polls) palSleep(kDevicePollMs);
  if (m_state == kNoSecureSession) {
    if (const qebResult_t result = joxExSecurityResetOwner(m_pCtx)) {
      log.error("Device Reset ownership is failed with return value %d. \n", result);
    } else {
      m_state = kReady;
    }
  }
  return m_state == kReady;
}

bool CAPIHandlerJox::EndSession() {
  const pal::Trace trace{kSystemService};
  // Until the session has ended, the listener may answer a device event with a new operation. A stop that comes before
  // the capture has begun is forgotten, so it is repeated.
  const uint32_t start = palGetTickCount();
  const auto busy = [&] { return m_pCtx != nullptr && joxExUninitialize(m_pCtx) == QEB_RESULT_GEN_BUSY; };
  for (uint32_t turn = 0; m_runningCalls != 0 || busy(); ++turn) {
    if (palGetTickCount() - start >= kTearDownLimitMs) {
      for (const std::atomic<const char*>& name : m_runningNames) {
        if (const char* running = name) trace.error("Still running: %s\n", running);
      }
      trace.error("Tear-down gave up after %d ms, with %d operations running. The session stays open.\n",
                  kTearDownLimitMs, m_runningCalls.load());
      return false;
    }
    if (m_pCtx != nullptr) {
      std::optional<pal::QuietTurn> repeat;  // the first stop is logged, and not its repeats every few milliseconds
      if (turn != 0) repeat.emplace();
      joxExStopCapture(m_pCtx);
    }
    palSleep(kTearDownPollMs);
  }
  m_pCtx = nullptr;
  return true;
}

CAPIHandlerJox::~CAPIHandlerJox() {
  const pal::Trace trace{kSystemService};
  EndSession();
  trace.warn("Please consider: Some mutexes and events are freed now\n");
  trace.warn(
      "Please consider: Payloadbind/Release leaks are actually not leaks(They are freed in jni layer and not "
      "tracked\n");
}

qebResult_t CAPIHandlerJox::GetDebugLevel(unsigned int* level) {
  if (const uint32_t configured = kDebugLevel.read(); configured < kNoDebugLevel) {
    *level = configured;
    return QEB_RESULT_OK;
  }
  const Property property{kDebugLevelProperty};
  if (property.is("")) return QEB_RESULT_GEN_ERROR;
  *level = property.number();
  return QEB_RESULT_OK;
}

qebResult_t CAPIHandlerJox::DoFWExtension(qebDeviceInfo_s& /*info*/, unsigned int& /*updated*/) {
  pal::Trace trace{kSystemService};
  // The library carries no extension image.
  return trace.warn(QEB_RESULT_GEN_NULL_POINTER, m_pCtx == nullptr ? "null context. Firmware extension update skipped\n"
                                                                   : "0 length. Firmware extension update skipped\n");
}

qebResult_t CAPIHandlerJox::BeginCapture(pal::Log& log, const char* operation) {
  qebServiceState_t state = m_state;
  do {
    if (state == kNotInitialized) {
      return log.error(QEB_RESULT_GEN_INVALID, "%s failed. Sensor is not initialized.\n", operation);
    }
    if (state == kCapturing) {
      return log.error(QEB_RESULT_GEN_BUSY, "%s failed. Sensor is already in capture state.\n", operation);
    }
    if (m_pCtx == nullptr) return log.error(QEB_RESULT_GEN_INVALID, "%s failed. NULL m_pCtx.\n", operation);
  } while (!m_state.compare_exchange_weak(state, kCapturing));
  return QEB_RESULT_OK;
}

qebResult_t CAPIHandlerJox::EventsCB(qebEvent_s* event, void* context) {
  return context != nullptr ? static_cast<CAPIHandlerJox*>(context)->OnEventsCB(event) : QEB_RESULT_GEN_NULL_POINTER;
}

qebResult_t CAPIHandlerJox::OnEventsCB(qebEvent_s* event) {
  pal::Trace trace{kSystemService};
  constexpr char kNobodyToTell[] = "Listener(%p) or hEvent(%p) is null.\n";
  if (event == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kNobodyToTell, m_pListener, event);

  // The start-up waits for the state, with or without a listener.
  const auto id = static_cast<joxExEventId_t>(event->id);
  if (id == JOXEX_EVENT_DEVICE_LOST) m_state = kDeviceLost;
  if (id == JOXEX_EVENT_DEVICE_READY) {
    const bool secure = event->status != QEB_RESULT_SENSOR_NO_SECURE_SESSION;
    if (!secure) trace.warn("Initialized without secure session \n");
    m_state = secure ? kReady : kNoSecureSession;
  }
  if (m_pListener == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kNobodyToTell, m_pListener, event);

  if (id == JOXEX_EVENT_ENROLL_PROGRESS) {
    if (qebImage_t* image = reinterpret_cast<const joxExEnrollProgress_t*>(event->data)->capture.image()) {
      SendImage(*image);
    } else {
      SendWord(QEB_RESULT_OK, JOXEX_EVENT_IMAGE, 0);
    }
  }
  return trace.leave(Send(event->status, id, event->dataSize, event->data));
}

qebResult_t CAPIHandlerJox::Send(uint32_t status, joxExEventId_t id, uint32_t size, void* data) const {
  if (m_pListener == nullptr) return QEB_RESULT_OK;
  ++tListenerDepth;
  const pal::ScopeExit leaveListener{[] { --tListenerDepth; }};
  qebListenerEvent_t record{status, id, size, data};
  return m_pListener->OnEvent(&record);
}

qebResult_t CAPIHandlerJox::SendWord(uint32_t status, joxExEventId_t id, uint32_t word) const {
  return Send(status, id, sizeof word, &word);
}

qebResult_t CAPIHandlerJox::SendImage(qebImage_t& image) const {
  return Send(QEB_RESULT_OK, JOXEX_EVENT_IMAGE, image.dataSize + kImageOverhead, &image);
}

bool CAPIHandlerJox::IsInsideListener() { return tListenerDepth != 0; }

}  // namespace qeb
