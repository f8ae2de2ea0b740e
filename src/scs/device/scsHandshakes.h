// The handshakes of one start-up, and what they say together about the sensor's owner.
#pragma once

#include "pal/debug/palTrace.h"
#include "scs/scsSensor.h"

namespace scs {

// Opens the secure session of an owned sensor. Noise on the link spoils a handshake as surely as a stranger's keys
// do, so a failed one is made again after a pause, and 205 comes only where the sensor refused every handshake that
// it answered, four of them at least; a reply that failed the host's checks answers nothing and is made again
// without counting. A start-up that ends without that many refusals gives 202, the link fault that it may be.
qebResult_t establishJudgedSession(scsSensor_t* sensor, scsSensorDevice_t& device, pal::Log& log);

}  // namespace scs
