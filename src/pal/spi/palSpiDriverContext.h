// The inside of the driver layer, shared by its two halves: the node and the data-ready notification.
#pragma once

#include <atomic>

#include "pal/os/palThread.h"
#include "pal/palPort.h"
#include "pal/spi/palSpiDriver.h"
#include "pal/spi/spiIoctl.h"

struct palSpiDriverContext_t {
  std::atomic<int> fd{-1};  // atomic for the sake of a worker that outlives the close
  pal::Buffer<char> path;
  uint32_t suspendPower = 0;  // of the last suspend, for the next resume

  palDpcThread_t worker;

  // In eventfd mode only.
  int eventFd = -1;
  palThread_t hReader = 0;
  uint32_t readerId = 0;
  std::atomic<bool> stopReader{false};
  pal::Event readerExited;

  // The lock also orders the switching of the interrupt, which is on exactly while a listener is armed.
  pal::CriticalSection listenerLock;
  palEventListener_t listener{};
  bool armed = false;

  int control(uint32_t request, void* argument = nullptr) const { return palPortDeviceIoctl(fd, request, argument); }

  void switchInterrupt(bool on) const {
    uint16_t state = on ? 1 : 0;
    control(HWNSPI_IOCTL_DRDY_INTERRUPT, &state);
  }
};

namespace pal {

// Starts the worker and asks the driver for notifications. After a failure, too, stopDataReady has to follow.
qebResult_t startDataReady(palSpiDriverContext_t& driver);

// False if a thread did not end in time: it may still use the context, which then must never be freed.
[[nodiscard]] bool stopDataReady(palSpiDriverContext_t& driver);

qebResult_t palSpiDrvDrdyListen(palSpiDriverContext_t& driver, const palEventListener_t& listener);
qebResult_t palSpiDrvDrdyCancel(palSpiDriverContext_t& driver);

}  // namespace pal
