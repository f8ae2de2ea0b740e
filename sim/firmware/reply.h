#pragma once

#include "sim/core/bytes.h"

namespace sim {

enum FirmwareStatus : uint16_t {
  kOk = 0,
  kNotYet = 1,
  kFingerSettled = 2,
  kFingerRemoved = 4,
  kFingerAlreadyOn = 5,
  kFingerDetected = 6,
  kBadCommand = 0x0401,
  kBadCrc = 0x0402,
  kBadParameter = 0x0404,
  kBadSignature = 0x044F,
  kNoSuchObject = 0x04B0,
};

// What a command answers: a failure or a progress status alone, or success with a payload.
struct Reply {
  Reply(FirmwareStatus answer) : status{answer} {}   // NOLINT(google-explicit-constructor)
  Reply(Bytes bytes) : payload{std::move(bytes)} {}  // NOLINT(google-explicit-constructor)

  uint16_t status = kOk;
  Bytes payload;
};

// What the status endpoint and the data-ready line say about a capture.
struct Signals {
  static constexpr uint8_t kFingerDown = 2;

  uint8_t deviceState = 0;
  uint16_t acquisitionNumber = 0;
  uint16_t eventNumber = 0;
  bool dataReady = false;
};

// Fingerprint data that wait for the host.
class DataQueue {
 public:
  void append(View bytes) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(taken_));
    taken_ = 0;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void finish() { finished_ = true; }

  // At most `count` bytes, valid until the next append.
  View take(size_t count) {
    const View bytes = View{bytes_}.subspan(taken_, std::min(count, size()));
    taken_ += bytes.size();
    return bytes;
  }

  [[nodiscard]] size_t size() const { return bytes_.size() - taken_; }
  // No more will be appended.
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  Bytes bytes_;
  size_t taken_ = 0;
  bool finished_ = false;
};

}  // namespace sim
