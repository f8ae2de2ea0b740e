#include <fcntl.h>

#include <cerrno>

#include "pal/debug/palTrace.h"
#include "pal/os/palSettings.h"
#include "pal/spi/deviceRequest.h"
#include "pal/spi/palSpiDriverContext.h"

using pal::kSystemDevice;
using pal::kSystemSensor;
using pal::Log;
using pal::Trace;

namespace {

constexpr pal::Setting<uint16_t> kSpiClockKhz{pal::kKeySensor, "spiClock", 9600};

struct DriverHolder {
  palSpiDriverContext_t* context;
};

DriverHolder* gSpiDriverPtr = nullptr;

// The driver's answers to the reset, power and clock requests say nothing about the sensor, and are not passed on.

qebResult_t palSpiDrvDeviceReset(const palSpiDriverContext_t& driver) {
  Trace trace{kSystemDevice};
  trace.status("Performing sensor hardware reset\n");
  driver.control(HWNSPI_IOCTL_SENSOR_RESET);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDrvEnableDevice(const palSpiDriverContext_t& driver, uint32_t enable, uint32_t power) {
  Trace trace{kSystemSensor};
  if (enable == 1) {
    trace.status("SPI:Start device enabling\n");
    if (power == 1) {
      driver.control(HWNSPI_IOCTL_TURN_ON);
      trace.status("SPI:Send IOCTL to turn on the device\n");
    }
    return trace.leave(palSpiDrvDeviceReset(driver));
  }

  trace.status("SPI:Start device disabling\n");
  driver.control(HWNSPI_IOCTL_DEVICE_DISABLE);
  if (power == 1) {
    driver.control(HWNSPI_IOCTL_TURN_OFF);
    trace.status("SPI:Send IOCTL to turn off the device\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDrvStartup(const palSpiDriverContext_t& driver) {
  Trace trace{kSystemSensor};
  uint16_t clock = kSpiClockKhz.read();
  trace.status("Setting SPI clock to %d KHz.\n", clock);
  if (const int answer = driver.control(HWNSPI_IOCTL_SET_CLK, &clock); answer != 0) {
    trace.status("HWNSPI_IOCTL_SET_CLK returned with=%d\n", answer);
  }
  return trace.leave(QEB_RESULT_OK);
}

// A sensor on SPI never leaves the bus, so these two have nothing to do but show in the trace.
qebResult_t palSpiDrvShutdown() { return Trace{kSystemSensor}.leave(QEB_RESULT_OK); }
qebResult_t palSpiDrvRemount() { return Trace{kSystemDevice}.leave(QEB_RESULT_OK); }

qebResult_t readOrientation(const palSpiDriverContext_t& driver, const pal::DeviceRequest& request, Log& log) {
  uint32_t orientation = 0;
  if (!request.hasRoom(sizeof orientation)) return QEB_RESULT_GEN_BAD_PARAM;
  log.status("Performing HWNSPI_IOCTL_GET_SENSOR_ORIENTATION ioctl.\n");
  if (const int answer = driver.control(HWNSPI_IOCTL_GET_SENSOR_ORIENTATION, &orientation); answer != 0) {
    return log.warn(QEB_RESULT_SYS_ERROR, "Failed to get GET SENSOR ORIENTATION Return valude =%d errno = %d, n= %d\n",
                    answer, errno, orientation);
  }
  request.answer(orientation);
  return QEB_RESULT_OK;
}

qebResult_t speedUpCpu(const palSpiDriverContext_t& driver, const pal::DeviceRequest& request, Log& log) {
  if (request.in == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  log.status("Performing HWNSPI_IOCTL_CPU_SPEEDUP ioctl.\n");
  const int answer = driver.control(HWNSPI_IOCTL_CPU_SPEEDUP, const_cast<void*>(request.in));
  if (answer < 0) return log.warn(QEB_RESULT_SYS_ERROR, "speedup CPU failed with return value= %d\n", answer);
  return QEB_RESULT_OK;
}

qebResult_t serve(palSpiDriverContext_t& driver, const pal::DeviceRequest& request, Log& log) {
  const auto badInput = [&] {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "%s src=%p srcLength=%u\n", request.name(), request.in, request.inLength);
  };
  switch (request.code) {
    case IOCTL_HARDWARE_RESET: return palSpiDrvDeviceReset(driver);
    case QEBDRV_IOCTL_ENABLE_SELECTIVE_SUSPEND:
      if (!request.brings(sizeof(palDevicePower_t))) return badInput();
      driver.suspendPower = request.input<palDevicePower_t>().power;
      return palSpiDrvEnableDevice(driver, 0, driver.suspendPower);
    case QEBDRV_IOCTL_DISABLE_SELECTIVE_SUSPEND: return palSpiDrvEnableDevice(driver, 1, driver.suspendPower);
    case QEBDRV_IOCTL_DEVICE_ENABLE_DISABLE: {
      if (!request.brings(sizeof(palDevicePower_t))) return badInput();
      const auto [enable, power] = request.input<palDevicePower_t>();
      return palSpiDrvEnableDevice(driver, enable, power);
    }
    case QEBDRV_IOCTL_DEVICE_EVENT_LISTEN:
      if (!request.brings(sizeof(palEventListener_t))) return badInput();
      return pal::palSpiDrvDrdyListen(driver, request.input<palEventListener_t>());
    case QEBDRV_IOCTL_DEVICE_EVENT_CANCEL:
      if (!request.brings(sizeof(uint32_t))) return badInput();
      return pal::palSpiDrvDrdyCancel(driver);
    case QEBDRV_IOCTL_GET_SPI_SENSOR_ORIENTATION: return readOrientation(driver, request, log);
    case QEBDRV_IOCTL_CPU_SPEEDUP: return speedUpCpu(driver, request, log);
    case QEBDRV_IOCTL_DEVICE_REMOUNT: return palSpiDrvRemount();
    case QEBDRV_IOCTL_DEVICE_STARTUP: return palSpiDrvStartup(driver);
    case QEBDRV_IOCTL_DEVICE_SHUTDOWN: return palSpiDrvShutdown();
    default: return log.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, "Unknown Request=0x%08X\n", request.code);
  }
}

qebResult_t checkOpen(const palSpiDriverContext_t* driver, Log& log) {
  if (driver == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL device context.\n");
  if (driver->fd < 0) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid file descriptor.\n");
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t palSpiDriverStartup() {
  Trace trace{kSystemDevice};
  if (gSpiDriverPtr == nullptr) gSpiDriverPtr = pal::make<DriverHolder>().release();
  if (gSpiDriverPtr == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverShutdown() {
  Trace trace{kSystemDevice};
  pal::destroy(std::exchange(gSpiDriverPtr, nullptr));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverOpen(const char* name, palSpiDriverContext_t** phDriver) {
  Trace trace{kSystemDevice};
  if (gSpiDriverPtr == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid device context\n");
  if (name == nullptr || phDriver == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (gSpiDriverPtr->context != nullptr) {
    *phDriver = gSpiDriverPtr->context;
    return trace.leave(QEB_RESULT_OK);
  }

  pal::Handle<palSpiDriverContext_t*, palSpiDriverClose> driver{pal::make<palSpiDriverContext_t>().release()};
  gSpiDriverPtr->context = driver.get();
  if (!driver || driver->path.assign({name, std::strlen(name) + 1}) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  driver->fd = palPortDeviceOpen(driver->path.data(), O_RDWR);
  if (driver->fd < 0) return trace.error(QEB_RESULT_SENSOR_DRV_OPEN_FAILED, "Failed to open SPI dev.\n");
  QEB_TRY(trace, pal::startDataReady(*driver));
  palSpiDrvStartup(*driver);

  *phDriver = driver.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverClose(palSpiDriverContext_t* hDriver) {
  Trace trace{kSystemDevice};
  if (hDriver == nullptr || gSpiDriverPtr == nullptr || gSpiDriverPtr->context != hDriver) {
    return trace.leave(QEB_RESULT_OK);
  }

  palSpiDrvShutdown();
  bool unused = true;
  if (hDriver->fd >= 0) {
    unused = pal::stopDataReady(*hDriver);
    if (palPortDeviceClose(hDriver->fd.exchange(-1)) != 0) trace.warn("Failed to close the device handle\n");
  }
  if (unused) pal::destroy(hDriver);
  gSpiDriverPtr->context = nullptr;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverRead(palSpiDriverContext_t* hDriver, uint8_t* buffer, uint32_t length) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkOpen(hDriver, trace));
  const auto answer = static_cast<int>(palPortDeviceRead(hDriver->fd, buffer, length));
  if (answer < 0) return trace.error(QEB_RESULT_SENSOR_MALFUNCTION, "failed to read data from device (%d)\n", answer);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverWrite(palSpiDriverContext_t* hDriver, const uint8_t* buffer, uint32_t length) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkOpen(hDriver, trace));
  const auto answer = static_cast<int>(palPortDeviceWrite(hDriver->fd, buffer, length));
  if (answer < 0) return trace.error(QEB_RESULT_SENSOR_MALFUNCTION, "failed to write data to device (%d)\n", answer);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverWriteRead(palSpiDriverContext_t* hDriver, uint32_t length, const uint8_t* txBuffer,
                                  uint8_t* rxBuffer) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkOpen(hDriver, trace));
  hwnspiTransfer_t transfer{rxBuffer, txBuffer, length};
  if (const int answer = hDriver->control(HWNSPI_IOCTL_READ_WRITE, &transfer); answer < 0) {
    return trace.error(QEB_RESULT_SENSOR_MALFUNCTION, "failed to read/write data from/to device (%d).\n", answer);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiDriverIoControl(palSpiDriverContext_t* hDriver, qebDrvIoctlCode_t code, const void* in,
                                  uint32_t inLength, void* out, uint32_t outLength, uint32_t* pWritten,
                                  uint32_t /*reserved*/) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkOpen(hDriver, trace));
  return trace.leave(serve(*hDriver, {code, in, inLength, out, outLength, pWritten}, trace));
}
