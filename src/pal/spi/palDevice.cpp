#include "pal/spi/palDevice.h"

#include <cstring>

#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"
#include "pal/spi/deviceRequest.h"
#include "pal/spi/palSpiProtocol.h"

using namespace pal;

using palDeviceProtoOpen_t = decltype(&palSpiProtoOpen);
using palDeviceProtoClose_t = decltype(&palSpiProtoClose);
using palDeviceProtoIoControl_t = decltype(&palSpiProtoIoControl);

struct palDevice_t {
  palDeviceProtoOpen_t pfnOpen;
  palDeviceProtoClose_t pfnClose;
  palDeviceProtoIoControl_t pfnIoControl;
  palSpiProtoContext_t* hProto;
  Buffer<char> pName;
};

namespace {

bool chooseProtocol(palDevice_t& device, const char* name) {
  if (std::strstr(name, "spi") == nullptr && std::strstr(name, "torv") == nullptr) return false;
  device.pfnOpen = palSpiProtoOpen;
  device.pfnClose = palSpiProtoClose;
  device.pfnIoControl = palSpiProtoIoControl;
  return true;
}

qebResult_t noDevice(Log& log) { return log.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL device context.\n"); }

// Sends a request and notes its result in the sender's trace, which may be a temporary.
qebResult_t send(Log&& trace, const palDevice_t* device, const DeviceRequest& request, uint32_t reserved = 0) {
  if (device == nullptr) return noDevice(trace);
  return trace.leave(device->pfnIoControl(device->hProto, request.code, request.in, request.inLength, request.out,
                                          request.outLength, request.pWritten, reserved));
}

}  // namespace

qebResult_t palDevProtoInit() {
  Trace trace{kSystemDevice};
  palSpiProtoInit();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palDevProtoUnInit() {
  Trace trace{kSystemDevice};
  palSpiProtoUnInit();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palDeviceOpen(const char* name, palDevice_t** phDevice) {
  Trace trace{kSystemDevice};
  if (name == nullptr || phDevice == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  auto device = make<palDevice_t>();
  if (!device || device->pName.assign({name, std::strlen(name) + 1}) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  if (!chooseProtocol(*device, name)) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Failed to find device protocol for specified device name - %s\n",
                       name);
  }
  QEB_TRY_OR(trace, warn, device->pfnOpen(name, &device->hProto), "Failed to open driver: status = %d\n");
  *phDevice = device.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palDeviceClose(palDevice_t* hDevice) {
  Trace trace{kSystemDevice};
  if (hDevice == nullptr) return noDevice(trace);
  const Owned<palDevice_t> device{hDevice};
  return trace.leave(device->pfnClose(device->hProto));
}

qebResult_t palDeviceIoControl(palDevice_t* hDevice, qebDrvIoctlCode_t code, const void* src, uint32_t srcLength,
                               void* dst, uint32_t dstLength, uint32_t* pBytesWritten, uint32_t reserved) {
  return send(Trace{kSystemDevice}, hDevice, {code, src, srcLength, dst, dstLength, pBytesWritten}, reserved);
}

qebResult_t palDeviceEnable(palDevice_t* hDevice, uint32_t bEnable, uint32_t power) {
  const palDevicePower_t record{bEnable, power};
  return send(Trace{kSystemSensor}, hDevice, {QEBDRV_IOCTL_DEVICE_ENABLE_DISABLE, &record, sizeof record});
}

qebResult_t palDeviceReset(palDevice_t* hDevice) { return send(Trace{kSystemSensor}, hDevice, {IOCTL_HARDWARE_RESET}); }

qebResult_t palDeviceSuspend(palDevice_t* hDevice, uint32_t power) {
  const palDevicePower_t record{.power = power};
  return send(Trace{kSystemSensor}, hDevice, {QEBDRV_IOCTL_ENABLE_SELECTIVE_SUSPEND, &record, sizeof record});
}

qebResult_t palDeviceResume(palDevice_t* hDevice) {
  return send(Trace{kSystemSensor}, hDevice, {QEBDRV_IOCTL_DISABLE_SELECTIVE_SUSPEND});
}

qebResult_t palDeviceRemount(palDevice_t* hDevice) {
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_DEVICE_REMOUNT});
}

qebResult_t palDeviceStartup(palDevice_t* hDevice) {
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_DEVICE_STARTUP});
}

qebResult_t palDeviceShutdown(palDevice_t* hDevice) {
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_DEVICE_SHUTDOWN});
}

qebResult_t palDeviceEventListen(palDevice_t* hDevice, uint32_t data, palDeviceEventCallback_t callback, void* ctx) {
  const palEventListener_t record{callback, ctx, data};
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_DEVICE_EVENT_LISTEN, &record, sizeof record});
}

qebResult_t palDeviceEventCancel(palDevice_t* hDevice, uint32_t eventType) {
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_DEVICE_EVENT_CANCEL, &eventType, sizeof eventType});
}

qebResult_t palDeviceCmdSend(palDevice_t* hDevice, const qebBlobData_s* pCmdBuff, qebBlobData_s* pReplyBuff) {
  Trace trace{kSystemDevice};
  if (hDevice == nullptr) return noDevice(trace);
  const uint8_t* command = pCmdBuff != nullptr ? pCmdBuff->pData : nullptr;
  const uint8_t* reply = pReplyBuff != nullptr ? pReplyBuff->pData : nullptr;
  if (command == nullptr || reply == nullptr) {
    return trace.warn(
        QEB_RESULT_GEN_BAD_PARAM,
        "Bad param is sepecified: pCmdBuff(%p) pCmdBuff->pData(%p) pReplyBuff(%p) pReplyBuff->pData(%p)\n", pCmdBuff,
        command, pReplyBuff, reply);
  }
  uint32_t replyLength = 0;
  QEB_TRY(trace, hDevice->pfnIoControl(hDevice->hProto, QEBDRV_IOCTL_SEND_CMD_DATA, pCmdBuff, sizeof *pCmdBuff,
                                       pReplyBuff, sizeof *pReplyBuff, &replyLength, 0));
  pReplyBuff->length = replyLength;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palDeviceFpDataRead(palDevice_t* hDevice, void* buffer, uint32_t bufferSize, uint32_t minBytes,
                                uint32_t* pBytesWritten, uint32_t* pComplete) {
  const palFpReadRequest_t record{buffer, bufferSize, minBytes};
  return send(Trace{kSystemDevice}, hDevice,
              {QEBDRV_IOCTL_READ_FINGERPRINT, &record, sizeof record, pComplete, sizeof *pComplete, pBytesWritten});
}

qebResult_t palDeviceFpDataFlush(palDevice_t* hDevice) {
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_FLUSH_FINGERPRINT});
}

qebResult_t palDeviceSetPipeTimeout(palDevice_t* hDevice, uint32_t pipe, uint32_t ms) {
  const palPipeTimeout_t record{pipe, ms};
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_SET_PIPE_TIMEOUT, &record, sizeof record});
}

qebResult_t palDeviceGetPipeTimeout(palDevice_t* hDevice, uint32_t pipe, uint32_t* pMs) {
  return send(Trace{kSystemDevice}, hDevice, {QEBDRV_IOCTL_GET_PIPE_TIMEOUT, &pipe, sizeof pipe, pMs, sizeof *pMs});
}
