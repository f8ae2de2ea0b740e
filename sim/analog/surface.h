// The top of the sensor: what lies on it, and the person who puts it there.
#pragma once

#include <functional>
#include <optional>

#include "sim/faults.h"
#include "sim/finger/finger.h"

namespace sim {

// Gives the touch of that number in the unit's life, or none to stay away.
using Person = std::function<std::optional<Touch>(uint32_t touchNumber)>;

// Touches that many times, each at another place.
Person personWith(const Finger& finger, uint32_t touches, const Spread& spread);

// Whether a counted switch strikes this time.
inline bool strikes(uint32_t& count) {
  if (count == 0) return false;
  if (count != kForever) --count;
  return true;
}

class Surface {
 public:
  void setPerson(Person person) { person_ = std::move(person); }

  // The person, if one is there and willing, comes down as for the touch of that number. True if so.
  bool personTouches(uint32_t touchNumber);
  // Something sets off the finger detector and leaves no print.
  void triggerFalsely();
  // The sensor has no more use for the finger. One that a test has placed stays.
  void release();

  void place(const Touch& touch);
  void lift();

  [[nodiscard]] bool occupied() const { return contact_ != Contact::None; }
  // The finger that lies on the sensor now, or null.
  [[nodiscard]] const Touch* touch() const;
  [[nodiscard]] const std::optional<Touch>& lastTouch() const { return lastTouch_; }
  [[nodiscard]] uint32_t touches() const { return touches_; }

 private:
  enum class Contact : uint8_t { None, FalseTrigger, ByPerson, Placed };

  Person person_;  // null for nobody
  Contact contact_ = Contact::None;
  std::optional<Touch> lastTouch_;
  uint32_t touches_ = 0;
};

}  // namespace sim
