// The text file through which a client that cannot call the simulator chooses the model, the finger, how the person
// touches and the stimulus.
#pragma once

#include <string>

#include "sim/analog/surface.h"
#include "sim/models.h"

namespace sim {

struct Config {
  // The defaults for an empty text. Throws for a line that it does not understand, naming the file as `source`.
  static Config parse(const std::string& text, const std::string& source = std::string{kConfigFileName});

  // Null without a finger. Throws for an impression that cannot be read, naming the file that chose it.
  [[nodiscard]] Person person() const;

  std::string source = std::string{kConfigFileName};  // the file that the text came from

  const Model* model = &kModels.front();
  uint32_t unitSeed = 1;
  std::vector<std::string> finger;  // a seed, or the files of its impressions
  uint32_t touches = kForever;
  bool tour = false;  // each touch on another part of the finger, as an enrollment asks
  bool stimulus = false;
};

}  // namespace sim
