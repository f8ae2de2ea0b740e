// joxctl as a factory's test station.
#pragma once

#include "tools/joxctl/options.h"

namespace joxctl {

// Runs the scripts that the arguments name, in one series, and says whether the unit passed them all.
bool runSensorTests(const Options& options);

}  // namespace joxctl
