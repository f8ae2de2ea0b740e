// The values that the firmware writes into the front end anew for every line.
#pragma once

#include <optional>

#include "sim/core/bytes.h"
#include "sim/models.h"
#include "sim/observations.h"

namespace sim {

struct LineUpdate {
  View groups;   // their count, a mask and a control word each, then the data of the plain ones
  View arrays;   // a header and a packed array for each of the others
  View table;    // the time-slot table into which the groups write
  size_t lines;  // of one frame
};

// Nothing when the records are too short or too long for the groups they announce.
std::optional<AnalogSettings> decodeLineUpdate(const LineUpdate& update, const Model& model);

}  // namespace sim
