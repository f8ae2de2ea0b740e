#include "sim/link/spiSlave.h"

#include <utility>

#include "sim/core/crypto.h"

namespace sim {
namespace {

constexpr uint8_t kResetOpcode = 0xF0;
constexpr size_t kHeaderSize = 2;  // opcode and sequence byte of a read; the sensor has no use for the latter
constexpr size_t kCrcSize = 4;
constexpr uint8_t kBusyByte = 0xFF;  // what the bus reads while the sensor does not drive it

enum StatusBit : uint32_t {
  kWasReset = 1U << 30,
  kHasData = 1U << 29,
  kHasReply = 1U << 28,
  kTakesCommand = 1U << 27,
  kDataComplete = 1U << 25,
  kSessionOpen = 1U << 4,
};

constexpr size_t kLargestCount = 0x1FFFF;
constexpr size_t kLargestDataFrame = 0xFFFE;
constexpr uint16_t kUnknown = 0xFFFF;

// A command costs one status read, and so does a look at the device state. More mean that the host is after data.
constexpr uint32_t kReadsOfAWaitingHost = 4;

uint32_t countBits(size_t count) {
  return count == 0 ? 0 : kHasData | static_cast<uint32_t>(std::min(count, kLargestCount)) << 8;
}

}  // namespace

const SpiSlave::Opcodes& SpiSlave::opcodes() const {
  static constexpr Opcodes kPlain{0x01, 0x02, 0x03, 0x05, 0x06};
  static constexpr Opcodes kWithCrc{0x61, 0xA2, 0x23, 0x45, 0x86};
  return integrity() ? kWithCrc : kPlain;
}

void SpiSlave::transfer(View sent, std::span<uint8_t> received) {
  std::ranges::fill(received, 0);
  if (sent.empty() || !running()) return;
  if (sent.size() == 1 && sent.front() == kResetOpcode) return reset();

  const std::span<uint8_t> room = received.subspan(std::min(kHeaderSize, received.size()));
  const Bytes answer = exchange(sent.front(), sent.subspan(1), room.size());
  std::copy_n(answer.begin(), std::min(answer.size(), room.size()), room.begin());
}

Bytes SpiSlave::exchange(uint8_t opcode, View payload, size_t answerSize) {
  statusReadsInARow_ = opcode == opcodes().status ? statusReadsInARow_ + 1 : 0;
  if (faults_.stuckBusy || faults_.deadForResets != 0) return Bytes(answerSize, kBusyByte);

  if (opcode == opcodes().status) return status();
  if (opcode == opcodes().reply) return giveReply(answerSize);
  if (opcode == opcodes().data) return giveData(answerSize);
  if (opcode == opcodes().command) takeCommand(payload);
  if (opcode == opcodes().dft) firmware_.writeDft(payload);
  return Bytes(answerSize, kBusyByte);
}

Bytes SpiSlave::status() {
  if (faults_.silent) return {};
  if (statusReadsInARow_ >= kReadsOfAWaitingHost) firmware_.ram().lines.hostPollsEndpoint();

  uint32_t word = dataStatus();
  const Signals signals = firmware_.signals();
  word |= uint32_t{signals.deviceState} << 2;
  if (std::exchange(resetToReport_, false) || faults_.stuckResetBit) word |= kWasReset;
  if (reply_) word |= kHasReply;
  if (!working_ && !faults_.neverReady) word |= kTakesCommand;
  if (firmware_.session.isOpen()) word |= kSessionOpen;

  Writer out;
  out.u32(word);
  if (!firmware_.hardware.model.link.extendedStatus) return out.u16(kUnknown).u16(kUnknown).take();
  out.u16(reply_ ? reply_->size() : 0);
  return out.u16((signals.acquisitionNumber & 0x7U) | (signals.eventNumber & 0x1FU) << 3).take();
}

uint32_t SpiSlave::dataStatus() {
  if (faults_.stuckDataCount) return countBits(*faults_.stuckDataCount);
  const DataQueue& data = firmware_.ram().lines.endpoint();
  // The host stops after the first frame that it takes under this bit, so the rest must fit one.
  const bool complete = data.finished() && data.size() > 0 && data.size() <= kLargestDataFrame;
  return countBits(data.size()) | (complete ? uint32_t{kDataComplete} : 0);
}

void SpiSlave::takeCommand(View payload) {
  reply_.reset();
  if (working_ || faults_.neverReady || strikes(faults_.droppedCommands)) return;
  working_ = faults_.neverReplies;
  if (working_) return;

  Reader in{payload};
  const View request = in.bytes(payload.size() - (integrity() ? kCrcSize : 0));
  const bool intact = !integrity() || (in.bigEndian(kCrcSize) == crypto::crc32(request) && in.ok());
  Bytes reply = intact ? firmware_.answer(request) : Writer{}.u16(kBadCrc).take();
  if (const auto edit = editReply) edit(request, reply);  // a copy: an editor may remove itself

  const int64_t size = static_cast<int64_t>(reply.size()) + std::exchange(replySizeChange_, 0);
  reply.resize(static_cast<size_t>(std::clamp<int64_t>(size, 0, kUnknown - 1)));
  reply_ = std::move(reply);
}

// A host that was not told the size reads more than there is, and gets zeros under the same CRC.
Bytes SpiSlave::giveReply(size_t size) {
  if (!reply_ || (integrity() && size < kCrcSize)) return {};
  Bytes reply = std::move(*reply_);
  reply_.reset();
  if (firmware_.ram().restartDue) restart();
  if (!integrity()) return reply;

  reply.resize(size - kCrcSize);
  const uint32_t crc = crypto::crc32(reply) ^ (strikes(faults_.badReplyCrcs) ? 1 : 0);
  return Writer{}.bytes(reply).bigEndian(crc, kCrcSize).take();
}

Bytes SpiSlave::giveData(size_t size) {
  Bytes data = copyOf(firmware_.ram().lines.endpoint().take(size));
  if (const auto edit = editData) edit(data);
  return data;
}

void SpiSlave::restart() {
  firmware_.restart();
  reply_.reset();
  working_ = false;
  resetToReport_ = true;
}

void SpiSlave::reset() {
  ++resets_;
  strikes(faults_.deadForResets);
  holdInReset();
  held_ = false;
}

void SpiSlave::holdInReset() {
  firmware_.session.close();
  restart();
  held_ = true;
}

void SpiSlave::setPower(bool on) {
  if (on == powered_) return;
  powered_ = on;
  if (on) {
    ++powerCycles_;
    held_ = false;
  } else {
    holdInReset();
    firmware_.session.forget();
  }
}

}  // namespace sim
