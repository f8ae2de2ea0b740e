// Captures and wake-on-finger of a line-by-line sensor. Lines are scanned when the host asks for them, so a capture
// never outruns a slow machine and never leaves a fast one waiting.
#pragma once

#include <deque>

#include "sim/capture/lineScanner.h"
#include "sim/firmware/reply.h"

namespace sim {

class LineCapture {
 public:
  explicit LineCapture(Hardware& hardware) : hardware_{hardware} {}

  Reply start(PrintRequest request);
  Reply stop(Reader& in);
  Reply readImage(Reader& in);
  Reply readLines(Reader& in);
  Reply fingerStatus(Reader& in);
  Reply statistics(Reader& in);
  Reply configureWake(Reader& in);
  Reply wakeStatus(Reader& in);

  // Endpoint 2, topped up with the lines that are due.
  DataQueue& endpoint();

  void update();
  void hostWaits();
  // The host keeps reading the status for data on endpoint 2.
  void hostPollsEndpoint();
  // The host has learnt of the finger from a data-ready, and need not be told again.
  void dataReadyAnnounced();
  [[nodiscard]] Signals signals() const;
  [[nodiscard]] bool running() const { return capture_.has_value(); }

 private:
  enum class Stage : uint8_t { AwaitingFinger, AwaitingLift, Scanning };
  enum WakeMode : uint8_t { kWakeOff = 0, kWakeOnTouch = 2, kWakeOnLift = 3 };

  struct Capture {
    LineScanner scanner;
    Stage stage = Stage::AwaitingFinger;
    std::deque<FirmwareStatus> news{};  // what READ_FPDATA reports before any data
    DataQueue data{};                   // for the two read commands
  };

  void beginScanning(Capture& capture);
  [[nodiscard]] Capture* delivering(Delivery delivery);
  bool fingerHasCome(Capture& capture);
  bool fingerHasLeft();
  void end();

  Hardware& hardware_;
  std::optional<Capture> capture_;
  DataQueue endpoint_;
  uint16_t framesScanned_ = 0;  // by the last capture that ended
  uint8_t wakeMode_ = kWakeOff;
};

}  // namespace sim
