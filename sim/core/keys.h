// The development keys of the module maker and of the units. They protect nothing but the simulator.
#pragma once

#include "sim/core/crypto.h"

namespace sim::keys {

// The private halves of the library's two tables of sensor public keys.
crypto::EccKey eccIssuer();
crypto::RsaKey rsaIssuer();

// The public half of the key that the library derives to sign with.
crypto::EccKey hostSigning();

crypto::EccKey sensorEcc(View serialNumber);
crypto::RsaKey sensorRsa();  // one for all units: making a pair takes too long
crypto::RsaKey factoryHostRsa();

}  // namespace sim::keys
