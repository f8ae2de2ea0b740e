// Detached threads, the deferred-procedure worker, and queries about the process.
#pragma once

#include <atomic>

#include "pal/os/palSync.h"

using palThread_t = uintptr_t;  // the kernel's id of the thread; never 0
using palThreadProc_t = void* (*)(void* arg);

// A worker that sleeps on an event. Its procedure loops "until stop: wait for hDpcEvent, work", and sets
// hShutdownEvent as its last act.
struct palDpcThread_t {
  palThread_t hThread = 0;
  uint32_t threadId = 0;
  palEvent_t* hDpcEvent = nullptr;
  std::atomic<uint32_t> stop{};
  palEvent_t* hShutdownEvent = nullptr;
};

// Runs threadProc(arg) on a new thread. A stack size of 0 means the default; flags are not used.
JOX_API qebResult_t palThreadBegin(uint32_t stackSize, palThreadProc_t threadProc, void* arg, uint32_t flags,
                                   palThread_t* phThread, uint32_t* pThreadId);
// OK once the thread has ended, else TIMEOUT.
JOX_API qebResult_t palThreadWaitFor(palThread_t hThread, uint32_t timeoutMs);
// Asks a thread of palThreadBegin to end. It does so in its next sleep or event wait during which it holds no mutex.
JOX_API qebResult_t palThreadKill(palThread_t hThread);
// Ends the calling thread.
JOX_API void palThreadEnd();
// Does nothing, since threads are detached.
JOX_API qebResult_t palThreadFree(palThread_t hThread);
JOX_API int palIsCurrentThread(uint32_t reserved, palThread_t hThread);

// Makes the worker's events and starts it. A failure leaves nothing allocated.
JOX_API qebResult_t palThreadManageStartup(palThreadProc_t threadProc, void* arg, palDpcThread_t* pDpc);
// Stops the worker and frees its events. If it has not ended after 2500 ms, the record stays as it is, with hThread
// not 0: the owner must then not free the record, or anything else that the worker uses.
JOX_API qebResult_t palThreadManageShutdown(palDpcThread_t* pDpc);

JOX_API uint32_t palCurrentThreadId();
JOX_API uint32_t palCurrentProcessId();
JOX_API int palProcessExists(uint32_t pid);
JOX_API uint32_t palSupportedNumberOfLogicalThreads();
// The application has no name on this platform: gives the empty text and size 0.
JOX_API qebResult_t palGetApplicationName(uint32_t reserved, char* buffer, uint32_t* pSize);
