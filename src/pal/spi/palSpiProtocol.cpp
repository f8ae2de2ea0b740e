// The protocol's context, and endpoint 0: the status and all that is read from it.
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "pal/spi/palSpiProtoContext.h"

using namespace pal;

namespace {

constexpr Setting kSensorTimeout{kKeySensor, "spiSensorTimeout", 40};
constexpr uint8_t kHardResetOpcode = 0xF0;
constexpr uint32_t kShortStatusSize = 4;
constexpr uint32_t kExtendedStatusSize = 8;

uint32_t gSensorTimeoutMs = kSensorTimeout.fallback;
uint8_t gStatusSequence = 0;

constexpr uint32_t bitField(uint32_t word, uint32_t first, uint32_t width) {
  return word >> first & ((1u << width) - 1);
}

template <typename T>
void deliver(T* output, std::type_identity_t<T> value) {
  if (output != nullptr) *output = value;
}

ByteReader receivedStatus(const palSpiProtoContext_t& ctx) {
  return ByteReader{ctx.rx.span().subspan(kReadHeaderSize)};
}

// Repeats one status frame until the sensor is not busy.
qebResult_t _readEp0Loop(const palSpiProtoContext_t& ctx, uint8_t opcode, uint8_t sequence) {
  Log log{kSystemDevice};
  ByteWriter frame{ctx.tx};
  frame.u8(opcode).u8(sequence).zeros(ctx.extendedStatus ? kExtendedStatusSize : kShortStatusSize);
  for (const Stopwatch waiting;; palSleep(1)) {
    // Here and in the other waits, the clock is read before the sensor, so that a host that was slow to ask does not
    // blame the sensor.
    const bool lastTry = waiting.elapsedMs() >= gSensorTimeoutMs;
    QEB_TRY_OR(log, error, ctx.transfer(frame.position()), "Failed to read EP0 data - %d\n");
    if ((receivedStatus(ctx).u32() & kStatusBusy) == 0) return QEB_RESULT_OK;
    if (lastTry) return QEB_RESULT_GEN_TIMEOUT;
  }
}

// A sensor in integrity mode does not answer the plain opcode, and so looks busy for good.
qebResult_t readStatusInEitherMode(palSpiProtoContext_t& ctx) {
  const uint8_t sequence = gStatusSequence++;
  const qebResult_t result = _readEp0Loop(ctx, ctx.opcodes().status, sequence);
  if (result != QEB_RESULT_GEN_TIMEOUT || ctx.integrity) return result;
  QEB_CHECK(_readEp0Loop(ctx, kIntegrityOpcodes.status, sequence));
  ctx.integrity = true;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t palSpiProtoInit() {
  Trace trace{kSystemDevice};
  return trace.leave(palSpiDriverStartup());
}

qebResult_t palSpiProtoUnInit() {
  Trace trace{kSystemDevice};
  return trace.leave(palSpiDriverShutdown());
}

qebResult_t palSpiProtoOpen(const char* deviceName, palSpiProtoContext_t** phProto) {
  Trace trace{kSystemDevice, "palSpiDeviceOpen"};
  if (phProto == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  auto ctx = make<palSpiProtoContext_t>();
  if (!ctx || ctx->tx.allocate(kMaxFrameSize) != QEB_RESULT_OK || ctx->rx.allocate(kMaxFrameSize) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  QEB_TRY(trace, palSpiDriverOpen(deviceName, ctx->driver.out()));
  gSensorTimeoutMs = kSensorTimeout.read();
  *phProto = ctx.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSpiProtoClose(palSpiProtoContext_t* hProto) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkSignature(hProto, trace));
  destroy(hProto);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiSetPipeTimeout(palSpiProtoContext_t* ctx, uint32_t pipe, uint32_t ms) {
  Trace trace{kSystemSensor};
  QEB_TRY(trace, checkConnected(ctx, trace));
  if (pipe > PAL_PIPE_FINGERPRINT) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  ctx->pipeTimeoutMs[pipe] = ms;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiGetPipeTimeout(palSpiProtoContext_t* ctx, uint32_t pipe, uint32_t* pMs) {
  Trace trace{kSystemSensor};
  QEB_TRY(trace, checkConnected(ctx, trace));
  if (pMs == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pTimeout pointer is null");
  if (pipe > PAL_PIPE_FINGERPRINT) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  *pMs = ctx->pipeTimeoutMs[pipe];
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiReadEp0Status(palSpiProtoContext_t* ctx, uint32_t* pStatus, uint16_t* pExStatus, uint16_t* pEp1InSize) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkConnected(ctx, trace));
  const qebResult_t result = readStatusInEitherMode(*ctx);
  if (result == QEB_RESULT_GEN_TIMEOUT) return trace.error(QEB_RESULT_SENSOR_MALFUNCTION, "Sensor is not alive\n");
  QEB_TRY(trace, result);

  ByteReader in = receivedStatus(*ctx);
  const uint32_t status = in.u32();
  if ((status & kStatusWasReset) != 0) return trace.error(QEB_RESULT_SENSOR_RESET, "Sensor is reset\n");

  uint16_t replySize = kNotReported;
  uint16_t exStatus = kNotReported;
  if (ctx->extendedStatus) {
    replySize = in.u16();
    exStatus = in.u16();
    ctx->extendedStatus = replySize != kNotReported || exStatus != kNotReported;
    if (const uint32_t reading = uint32_t{replySize} << 16 | exStatus; ctx->loggedExtendedStatus != reading) {
      ctx->loggedExtendedStatus = reading;
      trace.status("!!!!!!!!!!!!!!!!!! EP1IN SIZE: %d, EP0 EX STATUS: %x\n", replySize, exStatus);
    }
  }
  deliver(pStatus, status);
  deliver(pExStatus, exStatus);
  deliver(pEp1InSize, replySize);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiGetSensorState(palSpiProtoContext_t* ctx, uint32_t* pReplyReady, uint32_t* pCmdReady,
                              uint16_t* pReplySize) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkConnected(ctx, trace));
  uint32_t status = 0;
  QEB_TRY_OR(trace, warn, spiReadEp0Status(ctx, &status, nullptr, pReplySize), "Request Failed \n");
  deliver(pReplyReady, (status & kStatusReplyReady) != 0);
  deliver(pCmdReady, (status & kStatusCommandReady) != 0);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiGetEp2Status(palSpiProtoContext_t* ctx, uint32_t* pByteCount, uint32_t* pComplete) {
  Trace trace{kSystemDevice};
  uint32_t status = 0;
  QEB_TRY_OR(trace, warn, spiReadEp0Status(ctx, &status, nullptr, nullptr), "Request Failed \n");
  deliver(pByteCount, (status & kStatusHasData) != 0 ? bitField(status, 8, 17) : 0);
  deliver(pComplete, (status & kStatusDataDone) != 0);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiGetDeviceState(palSpiProtoContext_t* ctx, palDeviceState_t* state) {
  Trace trace{kSystemDevice};
  if (state == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  uint32_t status = 0;
  uint16_t exStatus = 0;
  for (const Stopwatch waiting; status == 0;) {
    QEB_TRY_OR(trace, warn, spiReadEp0Status(ctx, &status, &exStatus, nullptr), "Request Failed \n");
    if (waiting.elapsedMs() >= gSensorTimeoutMs) {
      trace.warn("timed out to wait for proper finger status\n");
      break;
    }
    palSleep(1);
  }

  trace.status("EP0 - 0x%08x, EP0Ex - 0x%08x\n", status, exStatus);
  if (exStatus == kNotReported) exStatus = 0;
  state->state = static_cast<uint16_t>((state->state & 0xFF00) | bitField(status, 2, 2));
  state->acqNum = static_cast<uint8_t>(bitField(exStatus, 0, 3));
  state->evtNum = static_cast<uint8_t>(bitField(exStatus, 3, 5));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiFlushResetBit(palSpiProtoContext_t* ctx) {
  Trace trace{kSystemDevice};
  for (const Stopwatch waiting;;) {
    const bool lastTry = waiting.elapsedMs() >= 2 * uint64_t{gSensorTimeoutMs};
    uint32_t status = 0;
    const qebResult_t result = spiReadEp0Status(ctx, &status, nullptr, nullptr);
    if (result == QEB_RESULT_SENSOR_RESET) return trace.leave(QEB_RESULT_OK);
    QEB_TRY(trace, result);
    if (lastTry && status == 0) {
      return trace.error(QEB_RESULT_SENSOR_MALFUNCTION, "timed out to wait for sensor alive\n");
    }
    palSleep(1);
    if (status != 0) return trace.leave(QEB_RESULT_OK);
  }
}

qebResult_t spiEpSelHardReset(palSpiProtoContext_t* ctx) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkConnected(ctx, trace));
  ctx->tx[0] = kHardResetOpcode;
  QEB_TRY_OR(trace, error, ctx->write(1), "Failed to send reset command\n");
  return trace.leave(QEB_RESULT_OK);
}
