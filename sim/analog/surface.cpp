#include "sim/analog/surface.h"

namespace sim {

Person personWith(const Finger& finger, uint32_t touches, const Spread& spread) {
  return [=](uint32_t touchNumber) mutable {
    return strikes(touches) ? std::optional{finger.touch(touchNumber, spread)} : std::nullopt;
  };
}

bool Surface::personTouches(uint32_t touchNumber) {
  const std::optional<Touch> touch = person_ ? person_(touchNumber) : std::nullopt;
  if (!touch) return false;
  place(*touch);
  contact_ = Contact::ByPerson;
  return true;
}

void Surface::triggerFalsely() { contact_ = Contact::FalseTrigger; }

void Surface::release() {
  if (contact_ != Contact::Placed) lift();
}

void Surface::place(const Touch& touch) {
  lastTouch_ = touch;
  contact_ = Contact::Placed;
  ++touches_;
}

void Surface::lift() { contact_ = Contact::None; }

const Touch* Surface::touch() const {
  const bool skin = contact_ == Contact::ByPerson || contact_ == Contact::Placed;
  return skin && lastTouch_ ? &*lastTouch_ : nullptr;
}

}  // namespace sim
