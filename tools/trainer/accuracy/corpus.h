#pragma once

#include <string>
#include <vector>

#include "sim/finger/finger.h"

// Recorded fingers, for training and for measuring.
namespace accuracy {

// One finger as one sensor saw it.
struct Print {
  std::string sensor;    // the folder it came from
  std::string identity;  // the same for this finger on another sensor
  bool heldOut;          // its owner takes no part in any fitting
  sim::Finger finger;
};

enum class People { kAll, kTraining, kHeldOut };

// Reads the files <finger>_<impression>.pgm (363 dpi, centred on the finger) in `folder` and its subfolders, in the
// order of their names. Throws std::runtime_error when there is none or one cannot be read.
//
// Subfolders whose names agree up to the first '-' form a collection and show the same fingers. A finger's name up to
// its first '_' is the person. The last third of each collection's people, rounded up, is held out.
std::vector<Print> loadPrints(const std::string& folder, People people);

// A synthetic finger of its own for every seed.
Print syntheticPrint(uint64_t seed);

}  // namespace accuracy
