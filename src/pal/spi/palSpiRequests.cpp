// The map from device requests to the endpoint protocol and the driver.
#include "pal/spi/deviceRequest.h"
#include "pal/spi/palSpiProtoContext.h"

using namespace pal;

namespace {

constexpr uint32_t kInterfaceVersion = 0x00010000;
constexpr scsDrvDeviceInfo_t kDeviceInfo{
    .words = {1, 1, 1, 0xBE}, .cmdProtocolVer = PAL_CMD_PROTOCOL_VERSION, .transport = PAL_TRANSPORT_SPI};

class RequestServer : DeviceRequest {
 public:
  RequestServer(palSpiProtoContext_t* ctx, const DeviceRequest& request, uint32_t reserved, Log& log)
      : DeviceRequest{request}, ctx_{ctx}, reserved_{reserved}, log_{log} {}

  qebResult_t serve() {
    switch (code) {
      case IOCTL_IFACE_VERSION: return interfaceVersion();
      case IOCTL_DEVICE_INFO: return deviceInfo();
      case QEBDRV_IOCTL_SEND_CMD_DATA: return sendCommand();
      case QEBDRV_IOCTL_READ_FINGERPRINT: return readFingerprint();
      case QEBDRV_IOCTL_FLUSH_FINGERPRINT: return spiFlushFpData(ctx_);
      case QEBDRV_IOCTL_SWITCH_TO_FP_MODE: return switchToFpMode();
      case QEBDRV_IOCTL_GET_TLS_STATE: return tlsState();
      case QEBDRV_IOCTL_GET_DEVICE_STATE: return deviceState();
      case QEBDRV_IOCTL_GET_PIPE_TIMEOUT: return getPipeTimeout();
      case QEBDRV_IOCTL_SET_PIPE_TIMEOUT: return setPipeTimeout();
      case QEBDRV_IOCTL_WRITE_DFT:
        return brings(1) ? spiWriteDftData(ctx_, static_cast<const uint8_t*>(in), inLength) : badInput();
      case QEBDRV_IOCTL_EP_SEL_HARD_RESET: return spiEpSelHardReset(ctx_);
      case QEBDRV_IOCTL_DEVICE_INIT_CONFIG: return spiFlushResetBit(ctx_);
      case QEBDRV_IOCTL_DEVICE_REMOUNT: QEB_CHECK(passToDriver()); return spiFlushResetBit(ctx_);
      case IOCTL_HARDWARE_RESET:
      case QEBDRV_IOCTL_ENABLE_SELECTIVE_SUSPEND:
      case QEBDRV_IOCTL_DISABLE_SELECTIVE_SUSPEND:
      case QEBDRV_IOCTL_GET_SPI_SENSOR_ORIENTATION:
      case QEBDRV_IOCTL_DEVICE_ENABLE_DISABLE:
      case QEBDRV_IOCTL_DEVICE_EVENT_LISTEN:
      case QEBDRV_IOCTL_DEVICE_EVENT_CANCEL:
      case QEBDRV_IOCTL_DEVICE_STARTUP:
      case QEBDRV_IOCTL_DEVICE_SHUTDOWN:
      case QEBDRV_IOCTL_CPU_SPEEDUP: return passToDriver();
      default: return log_.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, "Unknown Request=0x%08X\n", code);
    }
  }

 private:
  qebResult_t refuse(const char* format, auto... details) {
    return log_.warn(QEB_RESULT_GEN_BAD_PARAM, format, name(), details...);
  }
  qebResult_t badInput() { return refuse("%s src=%p srcLength=%u\n", in, inLength); }
  qebResult_t badOutput() { return refuse("%s dstLength=%u dst=(%p)\n", outLength, out); }
  qebResult_t badRecords() {
    return refuse("%s src=%p srcLength=%u dst=%p dstLength=%u\n", in, inLength, out, outLength);
  }

  qebResult_t passToDriver() {
    return palSpiDriverIoControl(ctx_->driver.get(), code, in, inLength, out, outLength, pWritten, reserved_);
  }

  qebResult_t interfaceVersion() {
    if (!hasRoom(sizeof kInterfaceVersion)) return badOutput();
    log_.labelled("%s VERSION=0x%08X\n", name(), kInterfaceVersion);
    answer(kInterfaceVersion);
    return QEB_RESULT_OK;
  }

  qebResult_t deviceInfo() {
    if (!hasRoom(sizeof kDeviceInfo)) return badOutput();
    log_.status("QEBDRV_IOCTL_DEVICE_INFO ioctl\n");
    answer(kDeviceInfo);
    reportWritten(sizeof kDeviceInfo);
    return QEB_RESULT_OK;
  }

  qebResult_t sendCommand() {
    if (!bringsExactly(sizeof(qebBlobData_s)) || !hasRoomExactly(sizeof(qebBlobData_s))) return badRecords();
    const auto command = input<qebBlobData_s>();
    auto& reply = *static_cast<qebBlobData_s*>(out);
    QEB_CHECK(spiSendCmdToSensor(ctx_, command.pData, command.length, reply.pData, &reply.length));
    reportWritten(reply.length);
    return QEB_RESULT_OK;
  }

  qebResult_t readFingerprint() {
    uint32_t complete = 0;
    if (!brings(sizeof(palFpReadRequest_t)) || !hasRoom(sizeof complete) || pWritten == nullptr) {
      return refuse("%s src:(%p) srcLen:%u dst:(%p) dstLen:%u pBytesWritten(%p)\n", in, inLength, out, outLength,
                    pWritten);
    }
    const auto [buffer, bufferSize, minBytes] = input<palFpReadRequest_t>();
    QEB_CHECK(spiReadFpData(ctx_, static_cast<uint8_t*>(buffer), bufferSize, minBytes, pWritten, &complete));
    answer(complete);
    return QEB_RESULT_OK;
  }

  qebResult_t switchToFpMode() {
    if (!bringsExactly(sizeof(palFpMode_t))) return refuse("%s src:(%p) srcLen:%u\n", in, inLength);
    log_.status("QEBDRV_IOCTL_SWITCH_TO_FP_MODE ioctl\n");
    ctx_->lineLength = input<palFpMode_t>().lineLength;
    return QEB_RESULT_OK;
  }

  qebResult_t tlsState() {
    if (!hasRoom(1)) return refuse("%s Src:(%p) SrcLen:%u\n", out, outLength);
    uint32_t status = 0;
    QEB_CHECK(spiReadEp0Status(ctx_, &status, nullptr, nullptr));
    answer<uint8_t>((status & kStatusTlsOpen) != 0 ? 1 : 0);
    return QEB_RESULT_OK;
  }

  qebResult_t deviceState() {
    if (hasRoom(sizeof(palDeviceState_t))) return spiGetDeviceState(ctx_, static_cast<palDeviceState_t*>(out));
    return refuse("%s srcLength=%u src=(%p), dstLength=%u dst=(%p)\n", inLength, in, outLength, out);
  }

  qebResult_t getPipeTimeout() {
    uint32_t milliseconds = 0;
    if (!bringsExactly(sizeof(uint32_t)) || !hasRoomExactly(sizeof milliseconds)) return badRecords();
    QEB_CHECK(spiGetPipeTimeout(ctx_, input<uint32_t>(), &milliseconds));
    answer(milliseconds);
    return QEB_RESULT_OK;
  }

  qebResult_t setPipeTimeout() {
    if (!bringsExactly(sizeof(palPipeTimeout_t))) return badInput();
    const auto [pipe, milliseconds] = input<palPipeTimeout_t>();
    return spiSetPipeTimeout(ctx_, pipe, milliseconds);
  }

  palSpiProtoContext_t* ctx_;
  uint32_t reserved_;
  Log& log_;
};

}  // namespace

qebResult_t palSpiProtoIoControl(palSpiProtoContext_t* hProto, qebDrvIoctlCode_t code, const void* in,
                                 uint32_t inLength, void* out, uint32_t outLength, uint32_t* pWritten,
                                 uint32_t reserved) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkSignature(hProto, trace));
  return trace.leave(RequestServer{hProto, {code, in, inLength, out, outLength, pWritten}, reserved, trace}.serve());
}
