// The kernel driver with its one sensor: requests, transfers and the data-ready interrupt.
#pragma once

#include <deque>

#include "pal/spi/spiIoctl.h"
#include "sim/link/spiSlave.h"

namespace sim {

// Keeps the latest entries only, so that a long run does not grow.
template <typename Entry>
class Log {
 public:
  void add(Entry entry) {
    if (entries_.size() == kCapacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
  }
  void clear() { entries_.clear(); }
  [[nodiscard]] std::vector<Entry> entries() const { return {entries_.begin(), entries_.end()}; }

 private:
  static constexpr size_t kCapacity = 4096;

  std::deque<Entry> entries_;
};

// One mounted sensor, with everything that a test has set up or may want to see of it.
struct Unit {
  struct ArmedGlitch {
    Glitch kind;
    uint32_t amount;
  };

  Unit(const Model& model, uint32_t unitSeed, const std::string& folder);

  Hardware hardware;
  Firmware firmware{hardware};
  SpiSlave slave{firmware};

  uint64_t transferCount = 0;
  std::multimap<uint64_t, ArmedGlitch> glitches;  // by the number of their transfer
  bool dataReadyRaised = false;                   // by a test, and not yet announced

  Log<Command> commands;
  Log<DriverRequest> requests;
  Log<Transfer> transfers;
  bool logsTransfers = false;
};

// The results are 0 or an errno value.
class Driver {
 public:
  int control(Unit& unit, uint32_t request, void* argument);
  static int transfer(Unit& unit, View sent, std::span<uint8_t> received);

  // Lets the sensor and the person react to what has just happened, and announces a data-ready that comes of it.
  void settle(Unit& unit);

  [[nodiscard]] bool interruptOn() const { return interruptOn_; }

 private:
  int controlWithArgument(Unit& unit, uint32_t request, void* argument);
  void announce() const;

  hwnspiListener_t listener_{};
  bool byEventfd_ = false;
  bool interruptOn_ = false;
  bool announced_ = false;  // the line is still up, and the host has been told
};

}  // namespace sim
