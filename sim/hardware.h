// Everything of one unit that its firmware runs on, and that outlasts a reset.
#pragma once

#include <functional>

#include "sim/analog/otp.h"
#include "sim/analog/surface.h"
#include "sim/core/memory.h"
#include "sim/swipe.h"

namespace sim {

struct Hardware {
  // Loads the unit's state from the folder, or ships a new unit. With an empty folder name nothing is kept.
  Hardware(const Model& unitModel, uint32_t unitSeed, const std::string& folder);

  // To be called after every change of `memory` and before the reply that reports it.
  void save() const;

  // The sensor waits for a finger and the host with it: the moment at which a person touches.
  void inviteFinger();

  bool feelsStimulus() const;

  Model model;
  Bytes serialNumber;
  std::string stateFile;
  Memory memory;
  PixelArray array;
  std::vector<OtpRecord> otp;
  Surface surface;
  bool stimulus = false;  // the test station presses its striped stamp on the sensor
  Swipe swipe;
  Faults faults;
  std::function<void()> beforeTouch;  // the last chance to change the person, or the stimulus
};

}  // namespace sim
