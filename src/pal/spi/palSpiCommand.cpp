// Endpoint 1: commands and their replies. Also the write-only test port.
#include <algorithm>

#include "pal/os/palBytes.h"
#include "pal/os/palChecksum.h"
#include "pal/os/palTime.h"
#include "pal/spi/palSpiProtoContext.h"

using namespace pal;

namespace {

constexpr uint32_t kCrcSize = 4;
constexpr uint8_t kReplyFiller = 0xFF;

uint8_t gReplySequence = 0;

// Paces the repeats of a question to the sensor. Most answers come within a few reads, so the first do not sleep.
// Time-outs count from the start of the exchange that the question belongs to.
class Pacer {
 public:
  explicit Pacer(const Stopwatch& exchange) : exchange_{exchange} {}

  // To be called before each repeat; false once one has been made after the time-out.
  bool allowsRepeat(uint64_t timeoutMs) {
    if (eagerRepeats_ > 0) {
      --eagerRepeats_;
      return true;
    }
    if (timedOut_) return false;
    palSleep(1);
    timedOut_ = exchange_.elapsedMs() >= timeoutMs;
    return true;
  }

 private:
  const Stopwatch& exchange_;
  uint32_t eagerRepeats_ = 6;
  bool timedOut_ = false;
};

// CRC-32/BZIP2 of the payload alone. Unlike every other field, it travels most significant byte first.
uint32_t frameCrc(Bytes payload) {
  uint32_t crc = 0;
  palCRC32(UINT32_MAX, &crc, payload.data(), payload.size(), PAL_CRC_MSB_FIRST);
  return crc;
}

// The three builders leave a frame in the transmit buffer and return its length, or 0 if the payload is too long.

uint32_t spiPrepareBufferForCommand(const palSpiProtoContext_t& ctx, Bytes command) {
  const Log log{kSystemDevice};
  ByteWriter frame{ctx.tx};
  if (!frame.u8(ctx.opcodes().command).bytes(command).ok()) {
    log.warn("The provided command buffer size=%d is larger than max size=%d\n", command.size(), kMaxFrameSize);
    return 0;
  }
  if (ctx.integrity && !frame.u32be(frameCrc(command)).ok()) {
    log.warn("The provided command buffer size=%d is larger than max size=%d (integrity)\n", command.size(),
             kMaxFrameSize);
    return 0;
  }
  return frame.position();
}

uint32_t spiPrepareBufferForReply(const palSpiProtoContext_t& ctx, uint32_t replyLength) {
  ByteWriter frame{ctx.tx};
  frame.u8(ctx.opcodes().reply).u8(gReplySequence).fill(replyLength, kReplyFiller);
  if (ctx.integrity) frame.fill(kCrcSize, kReplyFiller);
  if (!frame.ok()) {
    Log{kSystemDevice}.warn("The provided reply buffer size=%d is larger than max size=%d\n", replyLength,
                            kMaxFrameSize);
    return 0;
  }
  ++gReplySequence;
  return frame.position();
}

uint32_t spiPrepareBufferForDftData(const palSpiProtoContext_t& ctx, Bytes data) {
  ByteWriter frame{ctx.tx};
  if (frame.u8(ctx.opcodes().dft).bytes(data).ok()) return frame.position();
  Log{kSystemDevice}.warn("The provided DFT buffer size=%d is larger than max size=%d\n", data.size(), kMaxFrameSize);
  return 0;
}

qebResult_t spiGetReplyBuffer(const palSpiProtoContext_t& ctx, MutableBytes reply) {
  ByteReader frame{ctx.rx.span().subspan(kReadHeaderSize)};
  const Bytes payload = frame.bytes(reply.size());
  if (ctx.integrity && frame.u32be() != frameCrc(payload)) {
    return Log{kSystemDevice}.warn(QEB_RESULT_SENSOR_MALFUNCTION, "CRC missmatch.\n");
  }
  copyBytes(reply, payload);
  return QEB_RESULT_OK;
}

// One command, from the wait for the sensor to its reply. Both time-outs count from its start, and resends do not
// restart them: the sensor must take the command within the command's time-out, and the whole exchange ends within
// the longer of the two, which is the reply's unless a caller set them otherwise.
class Exchange {
 public:
  Exchange(palSpiProtoContext_t& ctx, Log& log) : ctx_{ctx}, log_{log} {}

  // A sensor that is ready for a command instead of replying has lost this one, and gets it again.
  qebResult_t sendUntilAnswered(Bytes command) {
    for (Pacer resends{sinceStart_};; ++resent_) {
      QEB_CHECK(awaitCommandReady());
      QEB_CHECK(write(command));
      QEB_CHECK(awaitOutcome());
      if (replyReady_ != 0) break;
      if (!resends.allowsRepeat(exchangeTimeout())) return replyTimedOut();
    }
    if (resent_ != 0) log_.status("The sensor lost the command, which was sent again %d times\n", resent_);
    return QEB_RESULT_OK;
  }

  qebResult_t readReply(uint8_t* reply, uint32_t& length) {
    if (replySize_ != kNotReported) {
      if (replySize_ > length) {
        return log_.error(QEB_RESULT_SENSOR_MALFUNCTION,
                          "Reply data size if more than expected (expecte: %d, actual: %d).\n", length, replySize_);
      }
      length = replySize_;
    }
    const uint32_t frameLength = spiPrepareBufferForReply(ctx_, length);
    if (frameLength == 0) return log_.error(QEB_RESULT_GEN_BAD_PARAM, "The command size is large %d\n", length);
    QEB_TRY_OR(log_, error, ctx_.transfer(frameLength), "Failed to read reply data\n");
    QEB_CHECK(spiGetReplyBuffer(ctx_, {reply, length}));
    log_.status("Reply data is received, reply size - %d\n", length);
    return QEB_RESULT_OK;
  }

 private:
  uint32_t commandTimeout() const { return ctx_.pipeTimeoutMs[PAL_PIPE_COMMAND]; }
  uint32_t exchangeTimeout() const {
    return std::max(ctx_.pipeTimeoutMs[PAL_PIPE_COMMAND], ctx_.pipeTimeoutMs[PAL_PIPE_REPLY]);
  }

  qebResult_t awaitCommandReady() {
    do {
      QEB_TRY_OR(log_, error, spiGetSensorState(&ctx_, nullptr, &commandReady_, nullptr),
                 "Failed to get sensor state for sending command\n");
      if (commandReady_ != 0) return QEB_RESULT_OK;
    } while (readyPolls_.allowsRepeat(commandTimeout()));
    return log_.error(QEB_RESULT_SENSOR_MALFUNCTION, "Sending command data is timed out (after %dms)\n",
                      commandTimeout());
  }

  qebResult_t write(Bytes command) {
    const uint32_t frameLength = spiPrepareBufferForCommand(ctx_, command);
    if (frameLength == 0) return log_.error(QEB_RESULT_GEN_BAD_PARAM, "The command size is large %d\n", command.size());
    QEB_TRY_OR(log_, error, ctx_.write(frameLength), "Failed to send command data\n");
    // A resend is told of once, when the command has its answer or its time is up.
    if (resent_ == 0) log_.status("Command data is sent, cmd size - %d, data size %d\n", command.size(), frameLength);
    return QEB_RESULT_OK;
  }

  // Waits until the sensor has a reply, or wants a command again.
  qebResult_t awaitOutcome() {
    Pacer polls{sinceStart_};
    do {
      QEB_TRY_OR(log_, error, spiGetSensorState(&ctx_, &replyReady_, &commandReady_, &replySize_),
                 "Failed to get sensor state for reading reply\n");
      if (replyReady_ != 0 || commandReady_ != 0) return QEB_RESULT_OK;
    } while (polls.allowsRepeat(exchangeTimeout()));
    return replyTimedOut();
  }

  qebResult_t replyTimedOut() {
    if (resent_ != 0) log_.status("The sensor lost the command, which was sent again %d times\n", resent_);
    return log_.error(QEB_RESULT_SENSOR_MALFUNCTION, "Reading reply data is timed out (after %dms)\n",
                      exchangeTimeout());
  }

  palSpiProtoContext_t& ctx_;
  Log& log_;
  Stopwatch sinceStart_;
  Pacer readyPolls_{sinceStart_};  // not restarted by a resend
  uint32_t commandReady_ = 0;
  uint32_t replyReady_ = 0;
  uint16_t replySize_ = kNotReported;
  uint32_t resent_ = 0;
};

}  // namespace

qebResult_t spiSendCmdToSensor(palSpiProtoContext_t* ctx, const uint8_t* cmd, uint32_t cmdLength, uint8_t* reply,
                               uint32_t* pReplyLength) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkConnected(ctx, trace));
  if (cmd == nullptr || reply == nullptr || pReplyLength == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  Exchange exchange{*ctx, trace};
  QEB_TRY(trace, exchange.sendUntilAnswered({cmd, cmdLength}));
  return trace.leave(exchange.readReply(reply, *pReplyLength));
}

qebResult_t spiWriteDftData(palSpiProtoContext_t* ctx, const uint8_t* data, uint32_t length) {
  Trace trace{kSystemDevice};
  if (data == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  // The status itself does not matter, but reading it settles which opcodes the sensor speaks.
  QEB_TRY_OR(trace, error, spiReadEp0Status(ctx, nullptr, nullptr, nullptr),
             "Failed to get sensor state for sending DFT command\n");
  const uint32_t frameLength = spiPrepareBufferForDftData(*ctx, {data, length});
  if (frameLength == 0) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "spiPrepareBufferForDftData is failed\n");
  QEB_TRY_OR(trace, error, ctx->write(frameLength), "Failed to send DFT data\n");
  trace.status("DFT data is sent, data size - %d, actual data size %d\n", length, frameLength);
  return trace.leave(QEB_RESULT_OK);
}
