#include "sim/analog/surface.h"

namespace sim {

bool Surface::personTouches(uint32_t touchNumber) {
  if (!person_ || !strikes(person_->touchesLeft)) return false;
  place(person_->finger.touch(touchNumber, person_->spread));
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
