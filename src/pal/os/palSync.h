// Events, recursive mutexes and critical sections.
#pragma once

#include "pal/os/palOwners.h"
#include "pal/os/palStaticMutex.h"

inline constexpr uint32_t PAL_INFINITE = 0xFFFFFFFF;  // as a time-out in milliseconds

struct palEvent_t;
struct palMutex_t;
using palCriticalSection_t = palMutex_t*;

// A new event, or null. Named events are refused. The other two functions are the same.
JOX_API palEvent_t* palEventAlloc(uint32_t manualReset, uint32_t initialState, const char* name);
JOX_API palEvent_t* palEventAllocEx(uint32_t manualReset, uint32_t initialState, const char* name);
JOX_API palEvent_t* palEventOpen(uint32_t manualReset, uint32_t initialState, const char* name);
// Always null, since no event has a name.
JOX_API const char* palEventName(palEvent_t* hEvent);
// Wakes one waiter, also for a manual-reset event. The waiter may free the event at once.
JOX_API qebResult_t palEventSet(palEvent_t* hEvent);
JOX_API qebResult_t palEventReset(palEvent_t* hEvent);
// OK once the event is set, which clears an automatic one; else TIMEOUT. A time-out of 0 polls.
JOX_API qebResult_t palEventWaitFor(palEvent_t* hEvent, uint32_t timeoutMs);
JOX_API qebResult_t palEventFree(palEvent_t* hEvent);

// A new recursive mutex, or null. The arguments are not used.
JOX_API palMutex_t* palMutexAlloc(uint32_t initialOwner = 0, const char* name = nullptr);
// Waits without limit, whatever the time-out.
JOX_API qebResult_t palMutexAcquire(palMutex_t* hMutex, uint32_t timeoutMs);
JOX_API qebResult_t palMutexRelease(palMutex_t* hMutex);
// A mutex that is held is not freed.
JOX_API qebResult_t palMutexFree(palMutex_t* hMutex);

// A critical section is a mutex under another name.
JOX_API qebResult_t palCriticalSectionInitialize(palCriticalSection_t* pCs);
JOX_API qebResult_t palCriticalSectionAcquire(palCriticalSection_t cs);
JOX_API qebResult_t palCriticalSectionRelease(palCriticalSection_t cs);
JOX_API qebResult_t palCriticalSectionFree(palCriticalSection_t cs);

namespace pal {

using Event = Handle<palEvent_t*, palEventFree>;
// Made with palCriticalSectionInitialize(section.out()).
using CriticalSection = Handle<palCriticalSection_t, palCriticalSectionFree>;

// Holds a critical section or mutex until the scope ends.
class [[nodiscard]] Lock {
 public:
  explicit Lock(palCriticalSection_t section) : result_{palCriticalSectionAcquire(section)} {
    if (result_ == QEB_RESULT_OK) held_.reset(section);
  }
  explicit Lock(const CriticalSection& section) : Lock{section.get()} {}

  // Acquiring fails only for a section that was never made.
  qebResult_t result() const { return result_; }
  void unlock() { held_.reset(); }

 private:
  qebResult_t result_;
  Handle<palCriticalSection_t, palCriticalSectionRelease> held_;
};

}  // namespace pal
