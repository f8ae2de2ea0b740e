// Frames and finger events of an area sensor.
#pragma once

#include <deque>

#include "sim/firmware/reply.h"
#include "sim/hardware.h"

namespace sim {

class AreaCapture {
 public:
  explicit AreaCapture(Hardware& hardware) : hardware_{hardware} {}

  Reply getState(Reader& in);
  Reply acquire(Reader& in);
  Reply readFrame(Reader& in);
  Reply finish(Reader& in);
  Reply configureEvents(Reader& in);
  Reply readEvents(Reader& in);

  void update();
  void hostWaits();
  [[nodiscard]] Signals signals() const;
  [[nodiscard]] bool running() const { return acquisition_.has_value(); }

 private:
  enum EventType : uint8_t { kFingerDownEvent = 1, kFingerUpEvent = 2 };

  struct Acquisition {
    bool continuous = false;
    bool waitsForFinger = false;
    bool buildsImage = false;
    uint16_t framesRead = 0;
    Bytes frame{};  // taken and not yet read
  };

  [[nodiscard]] Bytes dimensions() const;
  [[nodiscard]] Bytes baseline() const;
  [[nodiscard]] Bytes rawFrame(const Levels& levels) const;
  [[nodiscard]] bool awaitsFinger() const;
  [[nodiscard]] bool reports(EventType type) const { return (eventMask_ >> type & 1) != 0; }
  void takeFrameIfDue(Acquisition& acquisition);
  void reportFinger();

  Hardware& hardware_;
  std::optional<Acquisition> acquisition_;
  uint16_t framesTaken_ = 0;

  uint32_t eventMask_ = 0;
  bool fingerSeen_ = false;
  std::deque<EventType> events_;  // not yet read
  uint16_t eventCount_ = 0;
};

}  // namespace sim
