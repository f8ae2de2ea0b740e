#include "pal/spi/palSensor.h"

#include <cstring>

#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"
#include "pal/spi/palDevice.h"

using namespace pal;

struct palSensor {
  palDevice_t* hDevice;
  Buffer<char> devPath;
};

namespace {

constexpr uint32_t kFlushPipeTimeoutMs = 100;

struct palSensorHolder_t {
  Handle<palSensor*, palSensorFree> sensor;
  uint32_t refCount = 1;
};

// Null, or the holder of a sensor whose device is open.
palSensorHolder_t* gpSmrtSnsrHandle = nullptr;

qebResult_t sensorIsNull(Log& log) {
  return log.warn(QEB_RESULT_GEN_NULL_POINTER, "The specified palSensor is NULL.\n");
}
qebResult_t invalidHandle(Log& log) { return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid sensor handle\n"); }
qebResult_t nullHandle(Log& log, qebResult_t result) { return log.warn(result, "NULL sensor handle\n"); }

qebResult_t openFirst(const char* deviceName, Log& log) {
  auto holder = make<palSensorHolder_t>();
  if (!holder) return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_CHECK(palSensorAlloc(holder->sensor.out(), deviceName));
  if (const qebResult_t result = palDeviceOpen(deviceName, &holder->sensor->hDevice); result != QEB_RESULT_OK) {
    return log.error(result, "Unable to open sensor '%s'. (%s)\n", deviceName, DbgQebResult(result));
  }
  gpSmrtSnsrHandle = holder.release();
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t palSensorAlloc(palSensor** ppSensor, const char* name) {
  Trace trace{kSystemSensor};
  if (ppSensor == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor storage\n");
  *ppSensor = nullptr;
  if (name == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device name\n");
  auto sensor = make<palSensor>();
  if (!sensor || sensor->devPath.assign({name, std::strlen(name) + 1}) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  *ppSensor = sensor.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorFree(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) trace.warn("Invalid sensor handle\n");
  destroy(hSensor);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorOpen(const char* deviceName, palSensor** phSensor) {
  Trace trace{kSystemSensor};
  if (phSensor != nullptr) *phSensor = nullptr;
  if (deviceName == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device name\n");
  if (phSensor == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor storage\n");

  if (gpSmrtSnsrHandle != nullptr) {
    ++gpSmrtSnsrHandle->refCount;
  } else {
    QEB_TRY(trace, openFirst(deviceName, trace));
  }
  *phSensor = gpSmrtSnsrHandle->sensor.get();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorClose(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return sensorIsNull(trace);
  if (gpSmrtSnsrHandle == nullptr || gpSmrtSnsrHandle->sensor.get() != hSensor) {
    return trace.error(QEB_RESULT_GEN_INVALID,
                       "!!! Unexpected situation, global smart handle wasn't initialized correctly\n");
  }
  if (--gpSmrtSnsrHandle->refCount == 0) {
    palDeviceClose(hSensor->hDevice);
    destroy(std::exchange(gpSmrtSnsrHandle, nullptr));
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorSend(palSensor* hSensor, qebDrvIoctlCode_t code, const void* src, uint32_t srcLength, void* dst,
                          uint32_t dstLength, uint32_t* pBytesWritten, uint32_t reserved) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return invalidHandle(trace);
  trace.notice("%s\n", DbgDrvIoctlCode(code));
  const qebResult_t result =
      palDeviceIoControl(hSensor->hDevice, code, src, srcLength, dst, dstLength, pBytesWritten, reserved);
  if (result == QEB_RESULT_OK || result == QEB_RESULT_GEN_NOT_IMPLEMENTED) return trace.leave(QEB_RESULT_OK);
  return trace.warn(result, "palDeviceDriverSend(%s) failed (%s)\n", DbgDrvIoctlCode(code), systemError());
}

qebResult_t palSensorSendCmdData(palSensor* hSensor, const qebBlobData_s* pCmdBuff, qebBlobData_s* pReplyBuff) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return invalidHandle(trace);
  return trace.leave(palDeviceCmdSend(hSensor->hDevice, pCmdBuff, pReplyBuff));
}

qebResult_t palSensorReadFpData(palSensor* hSensor, void* buffer, uint32_t bufferSize, uint32_t minBytes,
                                uint32_t* pBytesWritten, uint32_t* pComplete) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return invalidHandle(trace);
  return trace.leave(palDeviceFpDataRead(hSensor->hDevice, buffer, bufferSize, minBytes, pBytesWritten, pComplete));
}

qebResult_t palSensorFlushFpData(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return invalidHandle(trace);
  uint32_t savedMs = 0;
  QEB_TRY_OR(trace, warn, palSensorGetPipeTimeout(hSensor, PAL_PIPE_FINGERPRINT, &savedMs),
             "Get FP timeout failed with return value %s\n");
  QEB_TRY_OR(trace, warn, palSensorSetPipeTimeout(hSensor, PAL_PIPE_FINGERPRINT, kFlushPipeTimeoutMs),
             "Set FP timeout to 100 ms failed with return value %s\n");
  QEB_TRY_OR(trace, warn, palDeviceFpDataFlush(hSensor->hDevice), "Flushing FP data failed with return value %s\n");
  QEB_TRY_OR(trace, warn, palSensorSetPipeTimeout(hSensor, PAL_PIPE_FINGERPRINT, savedMs),
             "Set back FP timeout failed with return value %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorRemount(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return sensorIsNull(trace);
  return trace.leave(palDeviceRemount(hSensor->hDevice));
}

qebResult_t palSensorStartup(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return sensorIsNull(trace);
  return trace.leave(palDeviceStartup(hSensor->hDevice));
}

qebResult_t palSensorShutdown(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return sensorIsNull(trace);
  return trace.leave(palDeviceShutdown(hSensor->hDevice));
}

qebResult_t palSensorReset(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return invalidHandle(trace);
  return trace.leave(palDeviceReset(hSensor->hDevice));
}

qebResult_t palSensorEnable(palSensor* hSensor, uint32_t bEnable, uint32_t power) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return nullHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
  const qebResult_t result = palDeviceEnable(hSensor->hDevice, bEnable, power);
  if (result != QEB_RESULT_OK) {
    trace.warn("Failed to enable/disable  device. bEnable(%d) %s\n", bEnable, DbgQebResult(result));
  }
  return trace.leave(result);
}

qebResult_t palSensorSuspend(palSensor* hSensor, uint32_t power) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return nullHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
  QEB_TRY_OR(trace, warn, palDeviceSuspend(hSensor->hDevice, power), "Failed to suspend device. %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorResume(palSensor* hSensor) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return nullHandle(trace, QEB_RESULT_GEN_BAD_PARAM);
  QEB_TRY_OR(trace, warn, palDeviceResume(hSensor->hDevice), "Failed to resume device. %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorSetPipeTimeout(palSensor* hSensor, uint32_t pipe, uint32_t ms) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return nullHandle(trace, QEB_RESULT_GEN_NULL_POINTER);
  return trace.leave(palDeviceSetPipeTimeout(hSensor->hDevice, pipe, ms));
}

qebResult_t palSensorGetPipeTimeout(palSensor* hSensor, uint32_t pipe, uint32_t* pMs) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return nullHandle(trace, QEB_RESULT_GEN_NULL_POINTER);
  if (pMs == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  return trace.leave(palDeviceGetPipeTimeout(hSensor->hDevice, pipe, pMs));
}

qebResult_t palSensorGetPipeTimeouts(palSensor* hSensor, uint32_t* pReplyMs, uint32_t* pRequestMs) {
  Trace trace{kSystemSensor};
  if (hSensor == nullptr) return nullHandle(trace, QEB_RESULT_GEN_NULL_POINTER);
  QEB_TRY_OR(trace, warn, palDeviceGetPipeTimeout(hSensor->hDevice, PAL_PIPE_COMMAND, pRequestMs),
             "Failed to get request pipe timeout with return value %s\n");
  QEB_TRY_OR(trace, warn, palDeviceGetPipeTimeout(hSensor->hDevice, PAL_PIPE_REPLY, pReplyMs),
             "Failed to get reply pipe timeout with return value %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSensorEventListenStart(palSensor* hSensor, uint32_t data, palDeviceEventCallback_t callback, void* ctx) {
  if (hSensor == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  return palDeviceEventListen(hSensor->hDevice, data, callback, ctx);
}

qebResult_t palSensorEventListenCancel(palSensor* hSensor, uint32_t eventType) {
  if (hSensor == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  return palDeviceEventCancel(hSensor->hDevice, eventType);
}

void palDbgPrintSensor(palSensor* hSensor) {
  if (hSensor == nullptr) return Log{kSystemSensor}.warn("Invalid sensor handle\n");
  const auto print = [](const char* format, auto... args) {
    DbgSetThreadInfo(&gPalDbg);
    TPI_DbgPrintf(format, args...);
  };
  print("    palSensor (%p) -----------------------\n", hSensor);
  print("          hDevice: (%p)\n", hSensor->hDevice);
  print("          devPath: %s\n", hSensor->devPath.data());
  print("\n\n");
}
