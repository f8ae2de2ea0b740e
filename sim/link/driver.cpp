/*
 * Plays the kernel driver between the host's requests and the simulated SPI sensor. control
 * records a request, applies injected failures and then acts on the sensor's power, its reset
 * line, the interrupt settings or a transfer. transfer applies the glitches armed for its number
 * before and after the exchange with the slave. settle lets the firmware catch up and tells the
 * registered listener about data-ready, by signal or eventfd.
 */
#include "sim/link/driver.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace sim {
namespace {

// The argument of a request may be anywhere in the caller's memory.
template <typename Value>
Value load(const void* argument) {
  Value value{};
  std::memcpy(&value, argument, sizeof value);
  return value;
}

template <typename Value>
void store(void* argument, const Value& value) {
  std::memcpy(argument, &value, sizeof value);
}

uint32_t valueToLog(uint32_t request, const void* argument) {
  if (argument == nullptr) return 0;
  switch (request) {
    case HWNSPI_IOCTL_SET_CLK:
    // The width follows what each request's argument points to, so that no more is read than these
    // requests carry.
    case HWNSPI_IOCTL_DRDY_INTERRUPT: return load<uint16_t>(argument);
    case HWNSPI_IOCTL_SEND_PID:
    case HWNSPI_IOCTL_CPU_SPEEDUP:
    case HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE: return load<uint32_t>(argument);
    default: return 0;
  }
}

// The first bytes of a frame are spared: they are its opcode, or were clocked in before the sensor knew it.
void flipBit(std::span<uint8_t> frame, size_t spared, uint32_t bit) {
  if (frame.size() <= spared) return;
  // The bit number wraps around within the bytes that are not spared. In a frame of 10 with 2
  // spared, bit 70 falls on byte 2 + 8 % 8 = 2, and there on bit 6.
  frame[spared + bit / 8 % (frame.size() - spared)] ^= static_cast<uint8_t>(1U << bit % 8);
}

}  // namespace

Unit::Unit(const Model& model, uint32_t unitSeed, const std::string& folder) : hardware{model, unitSeed, folder} {
  // The callback holds this, and the slave and firmware refer to their neighbours, so a Unit has
  // to stay at its address.
  firmware.taps.log = [this](Command command) { commands.add(std::move(command)); };
}

int Driver::transfer(Unit& unit, View sent, std::span<uint8_t> received) {
  bool fails = received.empty() && unit.hardware.faults.failingWrites;
  std::optional<uint32_t> bitToFlip;
  // Counted before the lookup, so the first transfer is number 1. Each extract removes one glitch,
  // which lets several share a number and each strike once.
  ++unit.transferCount;
  while (const auto due = unit.glitches.extract(unit.transferCount)) {
    const auto [kind, amount] = due.mapped();
    if (kind == Glitch::Reset) unit.slave.reset();
    if (kind == Glitch::FailTransfer) fails = true;
    if (kind == Glitch::FlipBit) bitToFlip = amount;
    if (kind == Glitch::CutReply) unit.slave.resizeNextReply(-int64_t{amount});
    if (kind == Glitch::InflateReply) unit.slave.resizeNextReply(amount);
  }
  // The frame never reaches the slave, but a reset or a changed reply size from the loop above has
  // already taken effect.
  if (fails) return EIO;

  Bytes onTheWire = copyOf(sent);  // the caller may receive into the buffer that it sends from
  if (bitToFlip && received.empty()) flipBit(onTheWire, 1, *bitToFlip);
  unit.slave.transfer(onTheWire, received);
  // With a receive buffer the flip strikes the answer, after the slave has computed any CRC.
  // Otherwise it strikes the outgoing bytes above.
  if (bitToFlip) flipBit(received, 2, *bitToFlip);
  if (unit.logsTransfers) unit.transfers.add({std::move(onTheWire), copyOf(received)});
  return 0;
}

int Driver::control(Unit& unit, uint32_t request, void* argument) {
  // Recorded before any failure, so the log also shows requests that were refused. Transfers have
  // a log of their own.
  if (request != HWNSPI_IOCTL_READ_WRITE) unit.requests.add({request, valueToLog(request, argument)});
  if (request == unit.hardware.faults.failingRequest) return EIO;
  switch (request) {
    case HWNSPI_IOCTL_SENSOR_RESET: unit.slave.reset(); return 0;
    case HWNSPI_IOCTL_DEVICE_DISABLE: unit.slave.holdInReset(); return 0;
    case HWNSPI_IOCTL_TURN_ON:
    case HWNSPI_IOCTL_TURN_OFF: unit.slave.setPower(request == HWNSPI_IOCTL_TURN_ON); return 0;
    default: return argument == nullptr ? EFAULT : controlWithArgument(unit, request, argument);
  }
}

int Driver::controlWithArgument(Unit& unit, uint32_t request, void* argument) {
  const Link& link = unit.hardware.model.link;
  switch (request) {
    case HWNSPI_IOCTL_READ_WRITE: {
      const auto frame = load<hwnspiTransfer_t>(argument);
      if (frame.rxBuffer == nullptr || frame.txBuffer == nullptr) return EFAULT;
      return transfer(unit, {frame.txBuffer, frame.length}, {frame.rxBuffer, frame.length});
    }
    case HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE: {
      if (!link.eventfd) return ENOTTY;
      const uint32_t offered = load<hwnspiNotifyChoice_t>(argument).offered;
      byEventfd_ = (offered & HWNSPI_NOTIFY_EVENTFD) != 0;
      // The choice is written back over the caller's offer. If both ways are offered, eventfd
      // wins.
      store(argument, hwnspiNotifyChoice_t{offered, byEventfd_ ? HWNSPI_NOTIFY_EVENTFD : HWNSPI_NOTIFY_SIGNAL});
      return 0;
    }
    case HWNSPI_IOCTL_SEND_PID: listener_ = load<hwnspiListener_t>(argument); return 0;
    case HWNSPI_IOCTL_DRDY_INTERRUPT:
      interruptOn_ = load<uint16_t>(argument) != 0;
      // Forgetting the announcement makes a line that is already up count as a new rise once the
      // interrupt is enabled.
      announced_ = false;
      return 0;
    case HWNSPI_IOCTL_GET_SENSOR_ORIENTATION: store(argument, link.mountOrientation); return 0;
    case HWNSPI_IOCTL_SET_CLK:
    case HWNSPI_IOCTL_CPU_SPEEDUP: return 0;
    default: return ENOTTY;
  }
}

void Driver::settle(Unit& unit) {
  Firmware& firmware = unit.firmware;
  firmware.update();
  if (!interruptOn_) return;
  // The person gets a chance to touch only when the host has nothing to collect. The second update
  // lets the firmware act on that touch.
  if (!firmware.signals().dataReady) {
    firmware.hostWaits();
    firmware.update();
  }

  // A sensor that has restarted raises the line too, or a sleeping host would never learn of it.
  const bool lineUp = firmware.signals().dataReady || unit.slave.resetUnreported();
  const bool rose = lineUp && !announced_;
  announced_ = lineUp;
  // The exchange stands first so that a test's request is used up even when the line rose as well;
  // the two then make one announcement. While the interrupt is off, the early return above keeps
  // the request pending.
  if (!std::exchange(unit.dataReadyRaised, false) && !rose) return;
  firmware.ram().lines.dataReadyAnnounced();
  announce();
}

void Driver::announce() const {
  if (listener_.pid == 0) return;
  if (byEventfd_) {
    eventfd_write(static_cast<int>(listener_.signalOrEventfd), 1);
  } else {
    kill(static_cast<pid_t>(listener_.pid), static_cast<int>(listener_.signalOrEventfd));
  }
}

}  // namespace sim
