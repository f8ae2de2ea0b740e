#include "pal/os/palSync.h"

#include <cerrno>
#include <ctime>

#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "pal/os/palThreadState.h"

using pal::kSystemCriticalSection;
using pal::kSystemEvent;
using pal::kSystemMutex;
using pal::Trace;

struct palEvent_t {
  bool signaled;
  bool manualReset;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
};

struct palMutex_t {
  pthread_mutex_t mutex;
};

namespace {

constexpr char kInvalidEvent[] = "Invalid event handle\n";
constexpr char kInvalidMutex[] = "Invalid mutex handle\n";

// The pthread calls return their error instead of setting errno.
const char* errorText(int status) { return DbgLastError(status); }

class EventLock {
 public:
  explicit EventLock(palEvent_t& event) : mutex_{event.mutex}, status_{pthread_mutex_lock(&mutex_)} {}
  ~EventLock() {
    if (status_ == 0) pthread_mutex_unlock(&mutex_);
  }

  explicit operator bool() const { return status_ == 0; }
  const char* failure() const { return errorText(status_); }

 private:
  pthread_mutex_t& mutex_;
  int status_;
};

// Deadlines are on the monotonic clock, so that setting the phone's time neither cuts nor stretches a wait.
int initializeCondition(pthread_cond_t& condition) {
  pthread_condattr_t attributes;
  if (const int status = pthread_condattr_init(&attributes)) return status;
  int status = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (status == 0) status = pthread_cond_init(&condition, &attributes);
  pthread_condattr_destroy(&attributes);
  return status;
}

timespec deadlineAfter(uint32_t milliseconds) {
  constexpr uint32_t kMillisecondsPerSecond = 1'000;
  constexpr int32_t kNanosecondsPerMillisecond = 1'000'000;
  constexpr int32_t kNanosecondsPerSecond = 1'000'000'000;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += static_cast<int32_t>(milliseconds % kMillisecondsPerSecond) * kNanosecondsPerMillisecond;
  deadline.tv_sec +=
      static_cast<int32_t>(milliseconds / kMillisecondsPerSecond) + deadline.tv_nsec / kNanosecondsPerSecond;
  deadline.tv_nsec %= kNanosecondsPerSecond;
  return deadline;
}

// Returns 0 with the signal consumed, or the error of the wait. The event's mutex must be held.
int awaitSignal(palEvent_t& event, uint32_t timeoutMs) {
  const timespec deadline = deadlineAfter(timeoutMs);
  while (!event.signaled) {
    if (timeoutMs == 0 || pal::threads::mustEnd()) return ETIMEDOUT;
    const int status = timeoutMs == PAL_INFINITE ? pthread_cond_wait(&event.condition, &event.mutex)
                                                 : pthread_cond_timedwait(&event.condition, &event.mutex, &deadline);
    if (status != 0) return status;
  }
  event.signaled = event.manualReset;
  return 0;
}

qebResult_t resultOfWait(int status) {
  switch (status) {
    case 0: return QEB_RESULT_OK;
    case ETIMEDOUT: return QEB_RESULT_GEN_TIMEOUT;
    case EINVAL: return QEB_RESULT_GEN_NULL_POINTER;
    default: return QEB_RESULT_SYS_ERROR;
  }
}

qebResult_t waitFor(pal::Log& log, palEvent_t& event, uint32_t timeoutMs) {
  constexpr char kWaitFailed[] = "Failed to wait for the specified event. hEvent:(%p) (%s)\n";
  const pal::threads::WaitingOn waiting{event};
  const EventLock lock{event};
  if (!lock) return log.error(QEB_RESULT_SYS_ERROR, kWaitFailed, &event, lock.failure());
  const int status = awaitSignal(event, timeoutMs);
  if (status != 0 && status != ETIMEDOUT) log.warn(kWaitFailed, &event, errorText(status));
  return resultOfWait(status);
}

bool initializeRecursive(const pal::Log& log, pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  if (const int status = pthread_mutexattr_init(&attributes)) {
    log.warn("Failed to initialize the mutex attribute. (%s)\n", errorText(status));
    palFprintf(nullptr, "!Failed to initialize the mutex attribute. (%d)\n", status);
    return false;
  }
  const pal::ScopeExit destroyAttributes{[&] { pthread_mutexattr_destroy(&attributes); }};
  if (const int status = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE)) {
    log.warn("Failed to initialize the mutex type. (%s)\n", errorText(status));
    return false;
  }
  const int status = pthread_mutex_init(&mutex, &attributes);
  if (status != 0) log.warn("Failed to initialize the requested mutex. (%s)\n", errorText(status));
  return status == 0;
}

}  // namespace

palEvent_t* palEventAlloc(uint32_t manualReset, uint32_t initialState, const char* name) {
  Trace trace{kSystemEvent};
  auto event = pal::make<palEvent_t>();
  if (!event) {
    trace.warn("Failed to create the requested event. null event alloc. (%s)\n", pal::systemError());
  } else if (name != nullptr) {
    trace.error("Failed to create the requested named event, Not supported\n");
  } else if (const int mutexStatus = pthread_mutex_init(&event->mutex, nullptr)) {
    trace.error("Failed to create the requested event for non-name. (%s)\n", errorText(mutexStatus));
  } else if (const int status = initializeCondition(event->condition)) {
    trace.error("Failed to create the event for non-name::pthread_cond_init failed. (%s)\n", errorText(status));
    pthread_mutex_destroy(&event->mutex);
  } else {
    event->signaled = initialState != 0;
    event->manualReset = manualReset != 0;
    return trace.leave(event.release());
  }
  return trace.leave(nullptr);
}

palEvent_t* palEventAllocEx(uint32_t manualReset, uint32_t initialState, const char* name) {
  return palEventAlloc(manualReset, initialState, name);
}

palEvent_t* palEventOpen(uint32_t manualReset, uint32_t initialState, const char* name) {
  return palEventAlloc(manualReset, initialState, name);
}

const char* palEventName(palEvent_t* /*hEvent*/) { return nullptr; }

qebResult_t palEventSet(palEvent_t* hEvent) {
  Trace trace{kSystemEvent};
  if (hEvent == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kInvalidEvent);
  // The signal goes out under the mutex, because the waiter may free the event as soon as it gets the mutex.
  const EventLock lock{*hEvent};
  if (!lock) {
    return trace.error(QEB_RESULT_SYS_ERROR, "Failed to set the specified event, lock failed. hEvent:(%p) (%s)\n",
                       hEvent, lock.failure());
  }
  hEvent->signaled = true;
  if (const int status = pthread_cond_signal(&hEvent->condition)) {
    return trace.error(QEB_RESULT_SYS_ERROR, "Failed to signal the specified event. hEvent:(%p) (%s)\n", hEvent,
                       errorText(status));
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palEventReset(palEvent_t* hEvent) {
  Trace trace{kSystemEvent};
  if (hEvent == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kInvalidEvent);
  const EventLock lock{*hEvent};
  if (!lock) return trace.warn(QEB_RESULT_SYS_ERROR, "Failed to reset the specified event. (%s)\n", lock.failure());
  hEvent->signaled = false;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palEventWaitFor(palEvent_t* hEvent, uint32_t timeoutMs) {
  Trace trace{kSystemEvent};
  if (hEvent == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kInvalidEvent);
  const qebResult_t result = waitFor(trace, *hEvent, timeoutMs);
  if (result == QEB_RESULT_GEN_TIMEOUT) pal::threads::endIfAsked();
  return trace.leave(result);
}

qebResult_t palEventFree(palEvent_t* hEvent) {
  Trace trace{kSystemEvent};
  const pal::Owned<palEvent_t> event{hEvent};
  if (!event) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kInvalidEvent);
  const int mutexStatus = pthread_mutex_destroy(&event->mutex);
  if (mutexStatus != 0) trace.error("Failed to free the specified event: mutex. (%s)\n", errorText(mutexStatus));
  const int status = pthread_cond_destroy(&event->condition);
  if (status != 0) trace.error("Failed to free the specified event:distroy cond. (%s)\n", errorText(status));
  return trace.leave(mutexStatus == 0 && status == 0 ? QEB_RESULT_OK : QEB_RESULT_SYS_ERROR);
}

void pal::threads::rouseWaiters(palEvent_t& event) {
  const EventLock lock{event};
  pthread_cond_broadcast(&event.condition);
}

palMutex_t* palMutexAlloc(uint32_t /*initialOwner*/, const char* /*name*/) {
  Trace trace{kSystemMutex};
  auto mutex = pal::make<palMutex_t>();
  if (!mutex) trace.warn("Failed to create the requested mutex. (%s)\n", pal::systemError());
  return trace.leave(mutex && initializeRecursive(trace, mutex->mutex) ? mutex.release() : nullptr);
}

qebResult_t palMutexAcquire(palMutex_t* hMutex, uint32_t /*timeoutMs*/) {
  Trace trace{kSystemMutex};
  if (hMutex == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kInvalidMutex);
  if (const int status = pthread_mutex_lock(&hMutex->mutex)) {
    const char* format = status == ETIMEDOUT ? "Timeout to acquire the specified mutex (%p). (%s)\n"
                                             : "Failed to acquire the specified mutex (%p). (%s)\n";
    return trace.warn(resultOfWait(status), format, hMutex, errorText(status));
  }
  pal::threads::noteMutexAcquired();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palMutexRelease(palMutex_t* hMutex) {
  Trace trace{kSystemMutex};
  if (hMutex == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kInvalidMutex);
  if (const int status = pthread_mutex_unlock(&hMutex->mutex)) {
    return trace.warn(QEB_RESULT_SYS_ERROR, "Failed to release the specified mutex (%p). (%s)\n", hMutex,
                      errorText(status));
  }
  pal::threads::noteMutexReleased();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palMutexFree(palMutex_t* hMutex) {
  Trace trace{kSystemMutex};
  if (hMutex == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, kInvalidMutex);
  if (const int status = pthread_mutex_destroy(&hMutex->mutex)) {
    return trace.warn(QEB_RESULT_SYS_ERROR, "Failed to free the specified mutex (%p). (%s)\n", hMutex,
                      errorText(status));
  }
  pal::destroy(hMutex);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCriticalSectionInitialize(palCriticalSection_t* pCs) {
  Trace trace{kSystemCriticalSection};
  if (pCs == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid critical section handle\n");
  *pCs = palMutexAlloc();
  return trace.leave(*pCs != nullptr ? QEB_RESULT_OK : QEB_RESULT_SYS_OUT_OF_MEMORY);
}

qebResult_t palCriticalSectionAcquire(palCriticalSection_t cs) {
  Trace trace{kSystemCriticalSection};
  return trace.leave(palMutexAcquire(cs, PAL_INFINITE));
}

qebResult_t palCriticalSectionRelease(palCriticalSection_t cs) {
  Trace trace{kSystemCriticalSection};
  return trace.leave(palMutexRelease(cs));
}

qebResult_t palCriticalSectionFree(palCriticalSection_t cs) {
  Trace trace{kSystemCriticalSection};
  return trace.leave(palMutexFree(cs));
}
