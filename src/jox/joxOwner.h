// The core beneath an owner. The extended API starts the core, opens its one device and stops it again for the life of
// a context, and while it does, the core is its alone: the exported start, stop and open answer QEB_RESULT_GEN_BUSY to
// anyone else, as a second owner of the sensor is answered, and change nothing.
#pragma once

#include <jox/joxDevice.h>

namespace jox {

// Claims the core and starts it. The claim holds, also after a failure, until releaseCore(). Refused, with nothing
// claimed, by QEB_RESULT_GEN_BUSY while another client of the core has started it or has a device open, and in a
// child of fork whose parent holds the core: stopping it with the claim would pull it from under that client.
qebResult_t ownCore(const joxInitParams_t& params);
qebResult_t openOwnedDevice(joxDevice_t** phDevice, const qebBlobData_s* deviceId);
// Stops the core and gives up the claim.
qebResult_t releaseCore();

}  // namespace jox
