// Endpoint 2: fingerprint data.
#include <algorithm>
#include <atomic>
#include <optional>

#include "pal/os/palBytes.h"
#include "pal/os/palTime.h"
#include "pal/spi/palSpiProtoContext.h"

using namespace pal;

namespace {

constexpr uint32_t kMaxDataPerFrame = kMaxFrameSize - kReadHeaderSize;
constexpr uint32_t kDataTimeoutMs = 20;
constexpr uint32_t kFlushTimeoutMs = 100;
// Endpoint 2 claims at most 2^17 - 1 bytes at a time, which two reads take. One that still claims data after this many
// reads does not empty, however fast it is read: it is stuck.
constexpr uint32_t kMostFlushReads = 16;

uint8_t gDataSequence = 0;
std::atomic<bool> gStuck{false};
std::atomic<uint32_t> gStuckFlushes{0};

struct Pending {
  uint32_t count = 0;
  uint32_t done = 0;  // no more will follow
};

qebResult_t readPending(palSpiProtoContext_t& ctx, Pending& pending, Log& log) {
  QEB_TRY_OR(log, error, spiGetEp2Status(&ctx, &pending.count, &pending.done), "Failed to get EP2 status\n");
  return QEB_RESULT_OK;
}

// The sensor ignores what it is sent behind the header, so the rest of the transmit buffer stays as it is.
qebResult_t transferData(const palSpiProtoContext_t& ctx, uint32_t size) {
  ByteWriter{ctx.tx}.u8(ctx.opcodes().data).u8(gDataSequence++);
  return ctx.transfer(kReadHeaderSize + size);
}

// While more is to come only whole lines are taken, and an exact number of them leaves the last one in the sensor.
uint32_t frameSize(const Pending& pending, uint32_t room, uint32_t lineLength) {
  const uint32_t size = std::min({pending.count, room, kMaxDataPerFrame});
  if (pending.done != 0 || lineLength == 0) return size;
  const uint32_t partialLine = size % lineLength;
  return partialLine == 0 && size > lineLength ? size - lineLength : size - partialLine;
}

// Tells a sensor that has stopped from one that is slowly filling a line. Only growth counts as progress, so that no
// sequence of counts can keep a read waiting for ever.
class StallWatch {
 public:
  bool overdue() const { return sinceProgress_.elapsedMs() >= kDataTimeoutMs; }

  bool grewTo(uint32_t count) {
    if (count <= highestCount_) return false;
    highestCount_ = count;
    sinceProgress_.restart();
    return true;
  }

 private:
  Stopwatch sinceProgress_;
  uint32_t highestCount_ = 0;
};

// A count that stays short of a line tells a sensor that stopped in the middle of one from an endpoint that never
// empties, which no reset mends: only a flush tells them apart, and it names the endpoint that it finds stuck.
qebResult_t giveUpWaiting(palSpiProtoContext_t& ctx, const Pending& pending, Log& log) {
  log.error("FP data is not read after %dms\n", kDataTimeoutMs);
  if (pending.count != 0) QEB_CHECK(spiFlushFpData(&ctx));
  return QEB_RESULT_SENSOR_MALFUNCTION;
}

// Waits until there is a frame to read and gives its size, which is 0 if the room left is too small to go on.
qebResult_t awaitFrame(palSpiProtoContext_t& ctx, uint32_t room, Pending& pending, uint32_t& size, Log& log) {
  for (StallWatch watch;;) {
    const bool lastTry = watch.overdue();
    QEB_CHECK(readPending(ctx, pending, log));
    if (pending.count > room && room < std::max(ctx.lineLength, 1u)) {
      log.status("There is no enough space in FP buffer, free space=%d, bytes to read=%d\n", room, room);
      size = 0;
      return QEB_RESULT_OK;
    }
    size = frameSize(pending, room, ctx.lineLength);
    if (size != 0) return QEB_RESULT_OK;

    if (watch.grewTo(pending.count)) {
      log.status("Reading FP data size is smaller than one FP line length.\n");
    } else if (lastTry) {
      return giveUpWaiting(ctx, pending, log);
    } else {
      palSleep(1);
    }
  }
}

}  // namespace

qebResult_t spiReadFpData(palSpiProtoContext_t* ctx, uint8_t* buffer, uint32_t bufferSize, uint32_t minBytes,
                          uint32_t* pBytesRead, uint32_t* pComplete) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkConnected(ctx, trace));
  if (buffer == nullptr || pBytesRead == nullptr || pComplete == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  ByteWriter out{{buffer, bufferSize}};
  bool complete = false;
  while (minBytes == 0 || out.position() < minBytes) {
    Pending pending;
    uint32_t size = 0;
    QEB_TRY(trace, awaitFrame(*ctx, out.remaining(), pending, size, trace));
    if (size == 0) break;
    QEB_TRY_OR(trace, error, transferData(*ctx, size), "Failed to read FP data\n");
    out.bytes(ctx->rx.span().subspan(kReadHeaderSize, size));

    if (pending.done != 0) {
      complete = size == pending.count;
      if (complete) trace.status("EP2 complete status is set, complete the descriptor\n");
      break;
    }
    if (out.remaining() == 0) {
      trace.status("FP buffer is full, complete the descriptor\n");
      break;
    }
  }
  *pBytesRead = out.position();
  *pComplete = complete ? 1 : 0;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t spiFlushFpData(palSpiProtoContext_t* ctx) {
  Trace trace{kSystemDevice};
  QEB_TRY(trace, checkConnected(ctx, trace));
  const Stopwatch flushing;
  Pending pending;
  uint32_t reads = 0;
  uint32_t flushed = 0;
  qebResult_t result = QEB_RESULT_OK;
  bool stuck = false;
  {
    // The first turn is logged, and then only how the flush ended.
    std::optional<QuietTurn> repeat;
    for (;; ++reads) {
      if (reads == 1) repeat.emplace();
      result = readPending(*ctx, pending, trace);
      if (result != QEB_RESULT_OK) break;
      if (reads == 0) trace.status("Flushing FP data size - %d, EP2INDone - %d\n", pending.count, pending.done);
      if (pending.count == 0) break;
      if (reads == kMostFlushReads || flushing.elapsedMs() >= kFlushTimeoutMs) {
        stuck = true;
        break;
      }
      const uint32_t size = std::min(pending.count, kMaxDataPerFrame);
      transferData(*ctx, size);
      flushed += size;
      if (pending.done != 0 && size == pending.count) break;
    }
  }
  // A flush whose reads failed tells nothing about the endpoint, and leaves the last finding as it was.
  if (result == QEB_RESULT_OK) gStuck = stuck;
  if (stuck) {
    ++gStuckFlushes;
    return trace.error(QEB_RESULT_SENSOR_MALFUNCTION,
                       "Failed to flush FP data: endpoint 2 (EP2IN) does not empty, and still claims %d bytes after "
                       "%d reads of %d bytes in all\n",
                       pending.count, reads, flushed);
  }
  if (result != QEB_RESULT_OK) return trace.error(result, "Failed to get EP2 status after %d reads\n", reads);
  if (reads > 1) trace.status("Flushed %d bytes of FP data in %d reads\n", flushed, reads);
  return trace.leave(QEB_RESULT_OK);
}

bool spiFpDataStuck() { return gStuck; }
uint32_t spiStuckFlushes() { return gStuckFlushes; }
