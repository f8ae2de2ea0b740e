// The sensor's end of the SPI bus: the endpoints, the status word and the integrity mode.
#pragma once

#include "sim/firmware/firmware.h"

namespace sim {

class SpiSlave {
 public:
  explicit SpiSlave(Firmware& firmware) : firmware_{firmware}, faults_{firmware.hardware.faults} {}

  // One transfer. `received` is as long as `sent`, or empty when the host only writes.
  void transfer(View sent, std::span<uint8_t> received);

  // The reset line, and the two ways of switching the chip off until the next reset.
  void reset();
  void holdInReset();
  void setPower(bool on);

  // The next reply loses or gains so many bytes.
  void resizeNextReply(int64_t change) { replySizeChange_ = change; }

  [[nodiscard]] bool powered() const { return powered_; }
  [[nodiscard]] bool running() const { return powered_ && !held_; }
  [[nodiscard]] bool resetUnreported() const { return running() && resetToReport_; }
  [[nodiscard]] uint32_t resets() const { return resets_; }
  [[nodiscard]] uint32_t powerCycles() const { return powerCycles_; }

  std::function<void(View request, Bytes& reply)> editReply;
  std::function<void(std::span<uint8_t> data)> editData;

 private:
  struct Opcodes {
    uint8_t status;
    uint8_t command;
    uint8_t reply;
    uint8_t data;
    uint8_t dft;
  };

  [[nodiscard]] const Opcodes& opcodes() const;
  [[nodiscard]] bool integrity() const { return firmware_.hardware.model.link.integrity; }
  Bytes exchange(uint8_t opcode, View payload, size_t answerSize);
  Bytes status();
  uint32_t dataStatus();
  void takeCommand(View payload);
  Bytes giveReply(size_t size);
  Bytes giveData(size_t size);
  void restart();

  Firmware& firmware_;
  Faults& faults_;
  bool powered_ = true;
  bool held_ = false;
  bool resetToReport_ = false;
  bool working_ = false;
  std::optional<Bytes> reply_;
  int64_t replySizeChange_ = 0;
  uint32_t statusReadsInARow_ = 0;
  uint32_t resets_ = 0;
  uint32_t powerCycles_ = 0;
};

}  // namespace sim
