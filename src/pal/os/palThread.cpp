#include "pal/os/palThread.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "pal/debug/palTrace.h"
#include "pal/os/palThreadState.h"
#include "pal/os/palTime.h"
#include "pal/palPort.h"

using pal::kSystemThread;
using pal::StaticLock;
using pal::Trace;

namespace {

constexpr uint32_t kEndPollMs = 2;
constexpr uint32_t kDpcShutdownMs = 2500;

// A detached thread cannot be probed once it has ended, so each keeps itself on a list while it runs.
struct RunningThread {
  RunningThread* next = nullptr;
  palThread_t handle = palCurrentThreadId();
  pthread_t system = pthread_self();
  palEvent_t* awaited = nullptr;
  std::atomic<bool> askedToEnd{};
};

constinit pal::StaticMutex gThreadsMutex;
pthread_cond_t gThreadStarted = PTHREAD_COND_INITIALIZER;
RunningThread* gRunning;

thread_local RunningThread* tSelf;  // null on a thread that is not ours
thread_local uint32_t tMutexesHeld;

// A child of fork has only the thread that forked, but a copy of the list as it was: the parent's other threads on it
// are none of the child's, and a thread that the child starts may get the stack of one of them, and with it the address
// of its node, which would then be on the list twice. So the forking thread holds the list across the fork, and the
// child starts with an empty one. The forking thread, if it is one of ours, is on no list of the child's either.
void holdListForFork() { gThreadsMutex.lock(); }
void releaseListInParent() { gThreadsMutex.unlock(); }
void emptyListInChild() {
  gRunning = nullptr;
  tSelf = nullptr;
  gThreadsMutex.renew();
}

[[maybe_unused]] const int gListForkHandlers = pthread_atfork(holdListForFork, releaseListInParent, emptyListInChild);

// The link that points to the thread, or the null one at the end of the list.
RunningThread*& linkTo(palThread_t handle) {
  RunningThread** link = &gRunning;
  while (*link != nullptr && (*link)->handle != handle) link = &(*link)->next;
  return *link;
}

bool isRunning(palThread_t handle) {
  const StaticLock lock{gThreadsMutex};
  return linkTo(handle) != nullptr;
}

void leaveRunningList() {
  if (tSelf == nullptr) return;
  const StaticLock lock{gThreadsMutex};
  linkTo(tSelf->handle) = tSelf->next;
  tSelf = nullptr;
}

// Lies on the creator's stack, and only until the new thread has filled in its handle.
struct Launch {
  palThreadProc_t procedure;
  void* argument;
  palThread_t* phThread;
  uint32_t* pThreadId;
  bool started = false;
};

void* runThread(void* launchRecord) {
  auto& launch = *static_cast<Launch*>(launchRecord);
  const palThreadProc_t procedure = launch.procedure;
  void* const argument = launch.argument;
  RunningThread self;
  {
    const StaticLock lock{gThreadsMutex};
    self.next = std::exchange(gRunning, &self);
    tSelf = &self;
    // Stored here, so that the procedure finds its own handle in place.
    *launch.phThread = self.handle;
    *launch.pThreadId = static_cast<uint32_t>(self.handle);
    launch.started = true;
    pthread_cond_broadcast(&gThreadStarted);
  }
  procedure(argument);
  leaveRunningList();
  return nullptr;
}

qebResult_t createThread(pal::Log& log, pthread_attr_t& attributes, uint32_t stackSize, Launch launch) {
  if (const int status = stackSize != 0 ? pthread_attr_setstacksize(&attributes, stackSize) : 0) {
    return log.warn(QEB_RESULT_SYS_ERROR, "pthread_attr_setstacksize failed, status = %d\n", status);
  }
  if (const int status = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED)) {
    return log.warn(QEB_RESULT_SYS_ERROR, "pthread_attr_setdetachstate failed, status = %d\n", status);
  }
  pthread_t thread;
  if (const int status = pthread_create(&thread, &attributes, runThread, &launch)) {
    return log.warn(QEB_RESULT_SYS_ERROR, "Failed to create the requested thread. (%s)\n", DbgLastError(status));
  }
  const StaticLock lock{gThreadsMutex};
  while (!launch.started) lock.wait(gThreadStarted);
  return QEB_RESULT_OK;
}

// The signal only cuts a sleep short. Ending the thread in the handler would leave its locks locked.
void installKillHandler() {
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  sigaction(SIGUSR1, &action, nullptr);
}

int askToEnd(palThread_t handle) {
  const StaticLock lock{gThreadsMutex};
  RunningThread* thread = linkTo(handle);
  if (thread == nullptr) return ESRCH;
  thread->askedToEnd = true;
  if (thread->awaited != nullptr) pal::threads::rouseWaiters(*thread->awaited);
  return pthread_kill(thread->system, SIGUSR1);
}

void setAwaited(palEvent_t* event) {
  if (tSelf == nullptr) return;
  const StaticLock lock{gThreadsMutex};
  tSelf->awaited = event;
}

}  // namespace

namespace pal::threads {

void noteMutexAcquired() { ++tMutexesHeld; }
void noteMutexReleased() { --tMutexesHeld; }

bool mustEnd() { return tSelf != nullptr && tSelf->askedToEnd && tMutexesHeld == 0; }

void endIfAsked() {
  if (!mustEnd()) return;
  palPortConsole("Exit thread\n");
  palThreadEnd();
}

WaitingOn::WaitingOn(palEvent_t& event) { setAwaited(&event); }
WaitingOn::~WaitingOn() { setAwaited(nullptr); }

}  // namespace pal::threads

qebResult_t palThreadBegin(uint32_t stackSize, palThreadProc_t threadProc, void* arg, uint32_t /*flags*/,
                           palThread_t* phThread, uint32_t* pThreadId) {
  Trace trace{kSystemThread};
  if (phThread == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid thread handle storage\n");
  if (pThreadId == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid thread id storage\n");
  if (threadProc == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid thread handler\n");

  pthread_attr_t attributes;
  if (const int status = pthread_attr_init(&attributes)) {
    return trace.warn(QEB_RESULT_SYS_ERROR, "pthread_attr_init failed, status = %d\n", status);
  }
  installKillHandler();
  const qebResult_t result = createThread(trace, attributes, stackSize, {threadProc, arg, phThread, pThreadId});
  if (const int status = pthread_attr_destroy(&attributes)) {
    trace.warn("pthread_attr_destroy failed, status = %d\n", status);
  }
  trace.status("Thread start---------------------------\n");
  return trace.leave(result);
}

qebResult_t palThreadWaitFor(palThread_t hThread, uint32_t timeoutMs) {
  Trace trace{pal::kSystemEvent};
  const pal::Stopwatch waited;
  qebResult_t result = QEB_RESULT_OK;
  while (result == QEB_RESULT_OK && isRunning(hThread)) {
    palSleep(kEndPollMs);
    if (timeoutMs != PAL_INFINITE && waited.elapsedMs() >= timeoutMs && isRunning(hThread)) {
      result = QEB_RESULT_GEN_TIMEOUT;
    }
  }
  trace.status("pthread_kill exited with %d\n", result);
  return trace.leave(result);
}

qebResult_t palThreadKill(palThread_t hThread) {
  Trace trace{kSystemThread};
  const auto* printable = reinterpret_cast<const void*>(hThread);
  if (const int status = trace.leave(askToEnd(hThread))) {
    trace.warn("Kill thread error status=%d hThread=%p\n", status, printable);
  } else {
    trace.status("Kill thread OK hThread=%p\n", printable);
  }
  return QEB_RESULT_OK;
}

void palThreadEnd() {
  leaveRunningList();
  pthread_exit(nullptr);
}

qebResult_t palThreadFree(palThread_t /*hThread*/) {
  Trace trace{kSystemThread};
  return trace.leave(QEB_RESULT_OK);
}

int palIsCurrentThread(uint32_t /*reserved*/, palThread_t hThread) { return hThread == palCurrentThreadId(); }

qebResult_t palThreadManageStartup(palThreadProc_t threadProc, void* arg, palDpcThread_t* pDpc) {
  Trace trace{kSystemThread};
  pal::ScopeExit undo{[&] { palThreadManageShutdown(pDpc); }};
  pDpc->stop = 0;
  pDpc->hShutdownEvent = palEventAlloc(0, 0, nullptr);
  if (pDpc->hShutdownEvent == nullptr) {
    return trace.warn(QEB_RESULT_SYS_ERROR, "Failed to create the DPC shutdown event.\n");
  }
  pDpc->hDpcEvent = palEventAlloc(0, 0, nullptr);
  if (pDpc->hDpcEvent == nullptr) return trace.warn(QEB_RESULT_SYS_ERROR, "Failed to create the DPC event.\n");
  if (const qebResult_t result = palThreadBegin(0, threadProc, arg, 1, &pDpc->hThread, &pDpc->threadId)) {
    return trace.warn(result, "Failed to create the DPC thread (%s)\n", pal::systemError());
  }
  undo.dismiss();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palThreadManageShutdown(palDpcThread_t* pDpc) {
  Trace trace{kSystemThread};
  if (pDpc->hThread != 0) {
    pDpc->stop = 1;
    palEventSet(pDpc->hDpcEvent);
    // A leak is better than freeing the events under a worker that is still busy.
    if (palEventWaitFor(pDpc->hShutdownEvent, kDpcShutdownMs) != QEB_RESULT_OK) return trace.leave(QEB_RESULT_OK);
  }
  for (palEvent_t** event : {&pDpc->hDpcEvent, &pDpc->hShutdownEvent}) {
    if (*event != nullptr) palEventFree(std::exchange(*event, nullptr));
  }
  pDpc->hThread = pDpc->threadId = 0;
  return trace.leave(QEB_RESULT_OK);
}

uint32_t palCurrentThreadId() { return DbgThreadId(); }
uint32_t palCurrentProcessId() { return static_cast<uint32_t>(getpid()); }
int palProcessExists(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }
uint32_t palSupportedNumberOfLogicalThreads() { return static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)); }

qebResult_t palGetApplicationName(uint32_t /*reserved*/, char* buffer, uint32_t* pSize) {
  Trace trace{pal::kSystemGeneral};
  if (buffer == nullptr || pSize == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  *buffer = '\0';
  *pSize = 0;
  return trace.leave(QEB_RESULT_OK);
}
