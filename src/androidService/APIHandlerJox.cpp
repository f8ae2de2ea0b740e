// The interface object's life, and the path of events to the listener.
#include "androidService/APIHandlerJox.h"

#include <optional>

#include <jox/qebEvent.h>

#include "joxEx/sensorTest.h"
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

// One pairing, and one more at once if it fails, unless the first waited out the time-out of the ownership step: a
// sensor that is silent there holds the start for that time once.
constexpr uint32_t kPairings = 2;
constexpr uint32_t kOwnershipTimeoutMs = 120000;
// The give-up of an ownership whose keys no file holds is a step of the pairing, and is tried as often.
constexpr uint32_t kGiveUps = kPairings;

// Without a session the object could never serve. A failed start leaves nothing behind, and what it lacked, such as
// memory or a system object, may be there a moment later.
constexpr uint32_t kSessionAttempts = 3;
constexpr uint32_t kSessionRetryMs = 20;

// What an image record spans beyond the pixels.
constexpr uint32_t kImageOverhead = 80;

thread_local uint32_t tListenerDepth;
thread_local Hearing* tCaller;

bool isDeviceEvent(uint32_t id) { return id == JOXEX_EVENT_DEVICE_READY || id == JOXEX_EVENT_DEVICE_LOST; }

}  // namespace

// What a listener throws would end the process on the library's thread, and unwind through the operation on the
// client's.
qebResult_t Hearing::Tell(qebListenerEvent_t& event) {
  ++m_calls;
  const pal::ScopeExit ended{[this] { --m_calls; }};
  IListener* const listener = m_pListener;
  if (listener == nullptr) return QEB_RESULT_OK;
  ++tListenerDepth;
  const pal::ScopeExit leaveListener{[] { --tListenerDepth; }};
  try {
    return listener->OnEvent(&event);
  } catch (...) {
    pal::Log{kSystemService}.warn("The listener threw an exception at event %d, which the library passes over.\n",
                                  event.id);
    return QEB_RESULT_OK;
  }
}

// A call that counted itself in before the listener was taken away may still be in it; one that counts itself in
// after finds none.
bool Hearing::Mute() {
  if (IListener* const listener = m_pListener.exchange(nullptr)) m_pWithdrawn = listener;
  return m_calls == 0;
}

void Hearing::Unmute() {
  if (m_pWithdrawn != nullptr) m_pListener = std::exchange(m_pWithdrawn, nullptr);
}

bool Hearing::Withdraw(uint32_t limitMs) {
  const uint32_t start = palGetTickCount();
  while (!Mute()) {
    if (palGetTickCount() - start >= limitMs) {
      Unmute();
      return false;
    }
    palSleep(kTearDownPollMs);
  }
  return true;
}

Caller::Caller(std::shared_ptr<Hearing> hearing) : m_hearing{std::move(hearing)}, m_pOuter{tCaller} {
  tCaller = m_hearing.get();
}

Caller::~Caller() { tCaller = m_pOuter; }

Hearing* Caller::Current() { return tCaller; }

Property::Property(const char* name) { palPortPropertyGet(name, value_); }

bool Property::is(const char* text) const { return palStrcmp(value_, text) == 0; }
uint32_t Property::number() const { return static_cast<uint32_t>(palStrtol(value_, nullptr, 10)); }

CAPIHandlerJox::CAPIHandlerJox(const char* /*name*/, std::shared_ptr<Hearing> first) {
  pal::initDebugModule(kSystemService, "joxAuth", nullptr);
  pal::Trace trace{kSystemService};
  m_hearings.push_back(std::move(first));
  qebResult_t started = QEB_RESULT_GEN_INVALID;
  try {
    if (unsigned int level = 0; GetDebugLevel(&level) == QEB_RESULT_OK) {
      trace.warn("Debug level is %d\n", level);
      DbgSetLogLevel(level);
    }
    started = StartUp(trace);
    if (started == QEB_RESULT_OK) m_state = kReady;
    if (m_pCtx == nullptr && started == QEB_RESULT_SYS_OUT_OF_MEMORY) m_noSession = started;
  } catch (...) {
    trace.error("--- Exception ---- \n");
  }
  // Another owner of the sensor in this process keeps it, and this object could never serve.
  if (started == QEB_RESULT_GEN_BUSY && m_pCtx == nullptr) throw uint32_t{QEB_RESULT_GEN_BUSY};
}

qebResult_t CAPIHandlerJox::StartUp(pal::Log& log) {
  log.status("CAPIHandlerJox - before calling joxExInitialize() ....\n");
  qebResult_t result = joxExInitialize(&m_pCtx, EventsCB, this);
  const auto mayRetry = [&] { return result != QEB_RESULT_OK && result != QEB_RESULT_GEN_BUSY; };
  for (uint32_t attempt = 1; attempt < kSessionAttempts && mayRetry(); ++attempt) {
    log.warn("joxExInitialize failed with return value %d. Trying again.\n", result);
    palSleep(kSessionRetryMs);
    result = joxExInitialize(&m_pCtx, EventsCB, this);
  }
  QEB_TRY_OR(log, error, result, "joxExInitialize failed with return value %d.\n");
  if (!AwaitDevice(log)) return log.error(QEB_RESULT_SENSOR_UNAVAILABLE, "Device is unavailable\n");
  // A failed update leaves the old firmware working, and must not leave a new sensor unpaired: one that the sensor or
  // its link failed is made once more at once, and the next start tries it again.
  qebResult_t update = joxExDeviceUpdate(m_pCtx, nullptr, nullptr);
  const bool sensorFailed = update == QEB_RESULT_SENSOR_MALFUNCTION || update == QEB_RESULT_SENSOR_NOT_READY_FOR_USE;
  if (sensorFailed && AwaitDevice(log)) {
    log.warn("joxExDeviceUpdate is failed with return value %d. Trying again.\n", update);
    update = joxExDeviceUpdate(m_pCtx, nullptr, nullptr);
  }
  if (update != QEB_RESULT_OK) log.warn("joxExDeviceUpdate is failed with return value %d\n", update);
  // An interrupted pairing leaves the sensor in its boot loader, where the loss of its keys did not show.
  if (!AwaitDevice(log)) return log.error(QEB_RESULT_SENSOR_UNAVAILABLE, "Device is unavailable\n");

  qebDeviceInfo_s info{};
  QEB_TRY_OR(log, warn, joxExGetDeviceInfo(m_pCtx, &info), "Failed to GetDevice information,Result=%d\n");
  // An owned sensor is ownable too, but pairing it again would make new keys and format its flash at every start.
  if ((info.capabilities & (JOX_CAPABILITY_OWNABLE | JOX_CAPABILITY_OWNED)) != JOX_CAPABILITY_OWNABLE) {
    return QEB_RESULT_OK;
  }
  // A sensor without flash keeps its pairing in the settings, and would be left owned by keys that no file holds.
  if ((info.capabilities & JOX_CAPABILITY_FLASH) == 0 && !pal::settingsCanBeStored()) return QEB_RESULT_OK;
  return Pair(log);
}

// A pairing that fails leaves the sensor started again on its firmware. One that a passing fault spoiled is made once
// more at once; one that fails again leaves the sensor unowned and served over the plain link, and the next start
// pairs it. A sensor that the failure left owned by keys that no file holds comes up without a secure session, and
// AwaitDevice gives up that ownership.
qebResult_t CAPIHandlerJox::Pair(pal::Log& log) {
  qebResult_t result = QEB_RESULT_OK;
  for (uint32_t pairing = 1; pairing <= kPairings; ++pairing) {
    const uint32_t start = palGetTickCount();
    result = joxExSecuritySetOwner(m_pCtx);
    if (result == QEB_RESULT_OK) return QEB_RESULT_OK;
    const bool waitedOut = palGetTickCount() - start >= kOwnershipTimeoutMs;
    log.error("Device Set ownership is failed with return value %d. \n", result);
    if (!AwaitDevice(log)) return log.error(QEB_RESULT_SENSOR_UNAVAILABLE, "Device is unavailable\n");
    // A reply lost after the sensor carried out the last step fails the pairing that it took: its session opens then.
    if (SensorServesInSecureSession()) {
      return log.warn(QEB_RESULT_OK,
                      "The pairing failed (%d) after the sensor took it: the sensor serves in a secure session\n",
                      result);
    }
    // Settings that cannot be stored stay so a moment later, and a sensor that keeps its owner takes no other.
    if (result == QEB_RESULT_SYS_FILE_OPEN_FAILED || waitedOut || m_state == kNoSecureSession) break;
  }
  // AwaitDevice has said why a sensor that is being recovered serves nothing meanwhile.
  if (SensorIsRecovering()) {
    log.error("The sensor could not be paired (%d)\n", result);
  } else {
    log.error("The sensor could not be paired (%d): it is served over the plain link, and the next start pairs it\n",
              result);
  }
  return QEB_RESULT_OK;
}

bool CAPIHandlerJox::SensorServesInSecureSession() {
  qebDeviceInfo_s info{};
  return m_state == kReady && joxExGetDeviceInfo(m_pCtx, &info) == QEB_RESULT_OK &&
         (info.capabilities & JOX_CAPABILITY_SECURE_SESSION) != 0;
}

// A sensor that failed as it was paired or given up, such as one that fell silent, is served over no link until its
// recovery ends; the library then answers 206.
bool CAPIHandlerJox::SensorIsRecovering() {
  qebDeviceInfo_s info{};
  return m_state == kNoSecureSession && joxExGetDeviceInfo(m_pCtx, &info) == QEB_RESULT_SENSOR_NOT_READY_FOR_USE;
}

// The recovery thread initializes the device and reports through OnEventsCB. A sensor owned by keys that no file holds
// has that ownership given up, once more at once if a passing fault spoiled the first try; one that keeps it stays
// without a secure session, served over the plain link, and the next start gives it up again.
bool CAPIHandlerJox::AwaitDevice(const pal::Log& log) {
  for (uint32_t polls = 0; m_state == kNotInitialized && polls < kDevicePolls; ++polls) palSleep(kDevicePollMs);
  for (uint32_t giveUp = 1; m_state == kNoSecureSession && giveUp <= kGiveUps; ++giveUp) {
    if (const qebResult_t result = joxExSecurityResetOwner(m_pCtx)) {
      log.error("Device Reset ownership is failed with return value %d. \n", result);
    } else {
      m_state = kReady;
    }
  }
  if (SensorIsRecovering()) {
    log.error(
        "The sensor failed as it gave up an ownership whose keys no file holds: it is being recovered, and event 1 "
        "or 2 tells how that ends\n");
  } else if (m_state == kNoSecureSession) {
    log.error(
        "The sensor keeps an ownership whose keys no file holds: it is served over the plain link, and the next "
        "start gives it up\n");
  }
  return m_state == kReady || m_state == kNoSecureSession;
}

bool CAPIHandlerJox::EndSession() {
  const pal::Trace trace{kSystemService};
  // Until the session has ended, the listener may answer a device event with a new operation. A stop that comes before
  // the capture has begun is forgotten, so it is repeated. Once the operations have ended, the listeners are muted:
  // the end of the session waits for the library's thread, which a listener that does not return from a device event
  // would hold for ever.
  const uint32_t start = palGetTickCount();
  bool quiet = false;  // no listener is being called, nor will be
  const auto ended = [&] {
    if (m_runningCalls != 0) return false;
    quiet = MuteListeners();
    return quiet && (m_pCtx == nullptr || joxExUninitialize(m_pCtx) != QEB_RESULT_GEN_BUSY);
  };
  for (uint32_t turn = 0; !ended(); ++turn) {
    if (palGetTickCount() - start >= kTearDownLimitMs) {
      for (const std::atomic<const char*>& name : m_runningNames) {
        if (const char* running = name) trace.error("Still running: %s\n", running);
      }
      if (m_runningCalls == 0 && !quiet) trace.error("Still running: a listener, called with a device event\n");
      trace.error("Tear-down gave up after %d ms, with %d operations running. The session stays open.\n",
                  kTearDownLimitMs, m_runningCalls.load());
      UnmuteListeners();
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

void CAPIHandlerJox::Admit(std::shared_ptr<Hearing> hearing) {
  const std::lock_guard lock{m_hearingsMutex};
  m_hearings.push_back(std::move(hearing));
}

bool CAPIHandlerJox::Dismiss(const std::shared_ptr<Hearing>& hearing) {
  if (!hearing->Withdraw(kTearDownLimitMs)) {
    pal::Log{kSystemService}.error("A listener has not returned in %d ms, so its reference stays.\n", kTearDownLimitMs);
    return false;
  }
  // A station that has gone will not shut its series down, and the phone's own client would wait for it.
  joxEx::endTestSeriesOf(m_pCtx, &hearing->Station());
  const std::lock_guard lock{m_hearingsMutex};
  std::erase(m_hearings, hearing);
  return true;
}

qebResult_t CAPIHandlerJox::OnEventsCB(qebEvent_s* event) {
  pal::Trace trace{kSystemService};
  if (event == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "hEvent is null.\n");

  // The start-up waits for the state, with or without a listener.
  const auto id = static_cast<joxExEventId_t>(event->id);
  if (id == JOXEX_EVENT_DEVICE_LOST) m_state = kDeviceLost;
  if (id == JOXEX_EVENT_DEVICE_READY) {
    const bool secure = event->status != QEB_RESULT_SENSOR_NO_SECURE_SESSION;
    if (!secure) trace.warn("Initialized without secure session \n");
    m_state = secure ? kReady : kNoSecureSession;
  }
  if (id == JOXEX_EVENT_ENROLL_PROGRESS) {
    if (qebImage_t* image =
            joxExCaptureResultImage(&reinterpret_cast<const joxExEnrollProgress_t*>(event->data)->capture)) {
      SendImage(*image);
    } else {
      SendWord(QEB_RESULT_OK, JOXEX_EVENT_IMAGE, 0);
    }
  }
  if (id == JOXEX_EVENT_VERIFY_DONE || id == JOXEX_EVENT_IDENTIFY_DONE) {
    KeepResult(*reinterpret_cast<const joxExAuthResult_t*>(event->data));
  }
  return trace.leave(Send(event->status, id, event->dataSize, event->data));
}

// The blobs of a result that the extended API handed to the service are lent to the listener, which must not free
// them: the service frees them once the operation is over.
void CAPIHandlerJox::KeepResult(const joxExAuthResult_t& result) {
  for (const qebBlobData_s& blob : {result.userId, result.subId, result.appResponse, result.templateId}) {
    pal::keep(blob.pData);
  }
}

// An operation's events come on its own thread, where the reference that it was called through is known.
qebResult_t CAPIHandlerJox::Send(uint32_t status, joxExEventId_t id, uint32_t size, void* data) const {
  qebListenerEvent_t record{status, id, size, data};
  if (isDeviceEvent(id)) return SendToAll(record);
  Hearing* const caller = Caller::Current();
  return caller != nullptr ? caller->Tell(record) : QEB_RESULT_OK;
}

// The list is copied, so that a listener may take or give back a reference while it is called.
qebResult_t CAPIHandlerJox::SendToAll(qebListenerEvent_t& event) const {
  std::vector<std::shared_ptr<Hearing>> hearings;
  {
    const std::lock_guard lock{m_hearingsMutex};
    hearings = m_hearings;
  }
  qebResult_t answer = QEB_RESULT_OK;
  for (const std::shared_ptr<Hearing>& hearing : hearings) {
    qebListenerEvent_t copy = event;
    const qebResult_t told = hearing->Tell(copy);
    if (answer == QEB_RESULT_OK) answer = told;
  }
  return answer;
}

bool CAPIHandlerJox::MuteListeners() {
  const std::lock_guard lock{m_hearingsMutex};
  bool quiet = true;
  for (const std::shared_ptr<Hearing>& hearing : m_hearings) quiet = hearing->Mute() && quiet;
  return quiet;
}

void CAPIHandlerJox::UnmuteListeners() {
  const std::lock_guard lock{m_hearingsMutex};
  for (const std::shared_ptr<Hearing>& hearing : m_hearings) hearing->Unmute();
}

bool CAPIHandlerJox::CallerIsDeaf() {
  const Hearing* caller = Caller::Current();
  return caller == nullptr || caller->IsDeaf();
}

qebResult_t CAPIHandlerJox::SendWord(uint32_t status, joxExEventId_t id, uint32_t word) const {
  return Send(status, id, sizeof word, &word);
}

qebResult_t CAPIHandlerJox::SendImage(qebImage_t& image) const {
  return Send(QEB_RESULT_OK, JOXEX_EVENT_IMAGE, image.dataSize + kImageOverhead, &image);
}

bool CAPIHandlerJox::IsInsideListener() { return tListenerDepth != 0; }

}  // namespace qeb
