// Turns the driver's data-ready notification, a signal or an eventfd, into one call of the armed listener.
#include <poll.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "pal/debug/palTrace.h"
#include "pal/os/palSettings.h"
#include "pal/spi/palSpiDriverContext.h"

namespace pal {
namespace {

constexpr Setting kNotificationTypes{kKeySensor, "drdyNtfType", 0};  // 0 offers both
constexpr uint32_t kReaderExitTimeoutMs = 2500;

// The worker sleeps on a semaphore and not on its event, because a signal handler may post the one but not set the
// other. A signal can come at any time, even during or after a close, so all that the handler touches is static.
sem_t gWakeUp;
std::atomic<bool> gDataReady{false};
std::atomic<int> gRegisteredSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void announceDataReady() {
  if (!gDataReady.exchange(true)) sem_post(&gWakeUp);
}

void palSpiDrvDrdySignalHandler(int signal) {
  const int interruptedErrno = errno;
  if (signal == gRegisteredSignal) announceDataReady();
  errno = interruptedErrno;
}

void disarm(palSpiDriverContext_t& driver) {
  driver.armed = false;
  driver.listener = {};
  driver.switchInterrupt(false);
}

// The listener to call, which is one without a callback unless data are ready and somebody waits for them.
palEventListener_t takeListener(palSpiDriverContext_t& driver, const Log& log) {
  const Lock lock{driver.listenerLock};
  if (!gDataReady.exchange(false) || !driver.armed) return {};
  const palEventListener_t listener = driver.listener;
  log.status("Disable DRDY interrupt handler.\n");
  disarm(driver);
  return listener;
}

void* palSpiDrvDrdyProc(void* context) {
  auto& driver = *static_cast<palSpiDriverContext_t*>(context);
  const Log log{kSystemDevice};
  while (driver.worker.stop == 0) {
    if (sem_wait(&gWakeUp) != 0 && errno != EINTR) log.warn("Failed to wait for event in palSpiDrvDrdyProc.\n");
    if (driver.worker.stop != 0) break;
    log.status("DRDY signal is recieved.\n");

    // The call is made outside the lock, so that the callback may arm the listener again.
    if (const palEventListener_t listener = takeListener(driver, log); listener.callback != nullptr) {
      palDeviceEvent_t event{.data = listener.data, .status = QEB_RESULT_OK};
      listener.callback(&event, listener.ctx);
    }
  }
  palThreadFree(driver.worker.hThread);
  palEventSet(driver.worker.hShutdownEvent);
  return nullptr;
}

void* palSpiDrvDrdyEventfdProc(void* context) {
  auto& driver = *static_cast<palSpiDriverContext_t*>(context);
  const Log log{kSystemDevice};
  // Not select: a service with many open files may give us a descriptor that its sets cannot hold.
  pollfd watched{.fd = driver.eventFd, .events = POLLIN};
  while (!driver.stopReader) {
    const int ready = poll(&watched, 1, -1);
    if (driver.stopReader) break;
    if (ready == -1) {
      if (errno != EINTR) log.warn("select returns error.\n");
      continue;
    }
    if (eventfd_t count = 0; eventfd_read(watched.fd, &count) != 0) log.warn("eventfd read is failed.\n");
    log.status("DRDY event is recieved.\n");
    announceDataReady();
  }
  palThreadFree(driver.hReader);
  palEventSet(driver.readerExited.get());
  return nullptr;
}

int sendPid(const palSpiDriverContext_t& driver, int signalOrEventfd, const Log& log) {
  hwnspiListener_t listener{palCurrentProcessId(), static_cast<uint32_t>(signalOrEventfd)};
  log.status("Send PID to driver: %08x\n", listener.pid);
  return driver.control(HWNSPI_IOCTL_SEND_PID, &listener);
}

qebResult_t palSpiDrvRegisterDrdySignalHandler(palSpiDriverContext_t& driver) {
  Trace trace{kSystemDevice};
  trace.status("Registering DRDY signal handler\n");
  struct sigaction action {};
  action.sa_handler = palSpiDrvDrdySignalHandler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
  gRegisteredSignal = SIGUSR2;

  if (sendPid(driver, SIGUSR2, trace) < 0)
    return trace.warn(QEB_RESULT_SYS_ERROR, "failed to send user PID to driver.\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDrvRegisterDrdyEventfdHandler(palSpiDriverContext_t& driver) {
  Trace trace{kSystemDevice};
  trace.status("Registering DRDY eventfd\n");
  driver.eventFd = eventfd(0, 0);
  if (driver.eventFd < 0) return trace.warn(QEB_RESULT_SYS_ERROR, "Unable to create eventfd!\n");
  if (sendPid(driver, driver.eventFd, trace) != 0) trace.warn("failed to send user PID to driver.\n");

  driver.readerExited.reset(palEventAlloc(0, 0, nullptr));
  if (!driver.readerExited) return trace.warn(QEB_RESULT_SYS_ERROR, "Failed to create the eventfd shutdown event.\n");
  QEB_TRY_OR(trace, warn, palThreadBegin(0, palSpiDrvDrdyEventfdProc, &driver, 1, &driver.hReader, &driver.readerId),
             "Failed to create the DRDY eventfd thread (%d)\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDrvUnRegisterDrdyEventfdHandler(palSpiDriverContext_t& driver) {
  Trace trace{kSystemDevice};
  hwnspiListener_t nobody{};
  driver.control(HWNSPI_IOCTL_SEND_PID, &nobody);
  if (driver.hReader != 0) {
    driver.stopReader = true;
    eventfd_write(driver.eventFd, 1);
    QEB_TRY(trace, palEventWaitFor(driver.readerExited.get(), kReaderExitTimeoutMs));
  }
  close(std::exchange(driver.eventFd, -1));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverDrdyEventRegister(palSpiDriverContext_t& driver) {
  Trace trace{kSystemDevice};
  hwnspiNotifyChoice_t choice{.offered = kNotificationTypes.read()};
  if (choice.offered == 0) choice.offered = HWNSPI_NOTIFY_SIGNAL | HWNSPI_NOTIFY_EVENTFD;
  if (driver.control(HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE, &choice) < 0) {
    trace.status("driver doesn't support HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE ioctl.\n");
    choice.chosen = HWNSPI_NOTIFY_SIGNAL;
  }
  trace.status("Selected DRDY notification type is %d\n", choice.chosen);
  return trace.leave((choice.chosen & HWNSPI_NOTIFY_EVENTFD) != 0 ? palSpiDrvRegisterDrdyEventfdHandler(driver)
                                                                  : palSpiDrvRegisterDrdySignalHandler(driver));
}

// The signal handler stays installed: the driver may still signal, and SIGUSR2 would otherwise end the process.
qebResult_t palSpiDriverDrdyEventUnRegister(palSpiDriverContext_t& driver) {
  Trace trace{kSystemDevice};
  gRegisteredSignal = 0;
  return trace.leave(driver.eventFd >= 0 ? palSpiDrvUnRegisterDrdyEventfdHandler(driver) : QEB_RESULT_OK);
}

}  // namespace

qebResult_t startDataReady(palSpiDriverContext_t& driver) {
  Log log{kSystemDevice, "palSpiDriverOpen"};
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { sem_init(&gWakeUp, 0, 0); });

  driver.switchInterrupt(false);
  QEB_TRY_OR(log, warn, palCriticalSectionInitialize(driver.listenerLock.out()),
             "Unable to allocate event data listening lock\n");
  QEB_TRY_OR(log, warn, palThreadManageStartup(palSpiDrvDrdyProc, &driver, &driver.worker),
             "Failed to start device event thread (%s)\n");
  QEB_TRY_OR(log, error, palSpiDriverDrdyEventRegister(driver), "Failed on palSpiDriverDrdyEventRegister.\n");
  return QEB_RESULT_OK;
}

bool stopDataReady(palSpiDriverContext_t& driver) {
  const bool readerEnded = palSpiDriverDrdyEventUnRegister(driver) == QEB_RESULT_OK;
  driver.worker.stop = 1;
  sem_post(&gWakeUp);
  palThreadManageShutdown(&driver.worker);
  return readerEnded && driver.worker.hThread == 0;
}

qebResult_t palSpiDrvDrdyListen(palSpiDriverContext_t& driver, const palEventListener_t& listener) {
  Trace trace{kSystemDevice};
  const Lock lock{driver.listenerLock};
  if (!driver.armed) {
    gDataReady = false;  // a notification that the worker has yet to see was meant for an earlier listener
    driver.listener = listener;
    driver.armed = true;
    trace.status("Enable DRDY interrupt handler to start raising DRDY events.\n");
    driver.switchInterrupt(true);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDrvDrdyCancel(palSpiDriverContext_t& driver) {
  Trace trace{kSystemDevice};
  const Lock lock{driver.listenerLock};
  if (driver.armed) {
    trace.status("Disable DRDY interrupt handler\n");
    disarm(driver);
  }
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace pal
