#pragma once

#include "sim/finger/finger.h"
#include "sim/finger/seededRandom.h"

// Poor touches. The less of a finger an image shows, the more it shows of the sensor, which is the same for everybody.
namespace accuracy {

enum class Contact {
  kFirm,
  kFaint,    // 5 to 50 % of the contrast
  kPartial,  // skin only on one side of a line that passes within 20 pixels of the sensor's centre
  kBlank,    // sets off the finger detector and leaves no print
};

// The touch with that contact, and over it the sensor's one fixed pattern with a deviation of `residue` grey levels.
sim::Touch spoil(const sim::Touch& firm, Contact contact, double residue, sim::SeededRandom& random);

}  // namespace accuracy
