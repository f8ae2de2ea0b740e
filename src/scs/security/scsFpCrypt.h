// The sensor's security state, and the keys that protect the fingerprint data of one capture. The functions that
// take a device record expect the caller to hold a reference.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

enum scsSecureState_t : uint8_t {
  SCS_SECURE_STATE_NOT_OWNED = 2,
  SCS_SECURE_STATE_PSK = 3,
  SCS_SECURE_STATE_RSA = 5,
  SCS_SECURE_STATE_ECC_ALIAS = 6,  // reported as SCS_SECURE_STATE_ECC
  SCS_SECURE_STATE_ECC = 7,
  SCS_SECURE_STATE_PSK_ALIAS = 8,
  SCS_SECURE_STATE_UNKNOWN = 15,
};

// The scsSecureState_t of the last version read. A flash-less sensor whose keys the host has lost counts as unowned.
JOX_API uint8_t _scsSensorGetSecureState(scsSensorDevice_t* pDevice);

// Sets `*pSecured` to 1 for an owned sensor, else to 0.
JOX_API qebResult_t scsSensorIsSecured(scsSensor_t* hSensor, uint32_t* pSecured);

// Draws the capture's AES key and IV.
JOX_API qebResult_t _scsSensorFpEncInit(scsSensorDevice_t* pDevice);

// Draws the capture's signing key and starts the integrity value: an HMAC, or a plain digest on an RSA sensor.
JOX_API qebResult_t _scsSensorFpSignInit(scsSensorDevice_t* pDevice);

// Adds decrypted data to the integrity value, if the capture is signed. A failure ends the context.
JOX_API qebResult_t _scsSensorFpSignUpdate(scsSensorDevice_t* pDevice, const uint8_t* pData, uint32_t length);

// Wipes the encryption keys and finishes the integrity value, which survives with its key only with `bKeep`.
JOX_API qebResult_t _scsSensorFpCryptContextFinalize(scsSensorDevice_t* pDevice, uint32_t bKeep);
JOX_API qebResult_t scsSensorFpCryptContextFinalize(scsSensor_t* hSensor, uint32_t bKeep);

namespace scs {

// Whether a sensor in this state has an owner, and so a host partition and a secure session.
constexpr bool isOwned(uint8_t secureState) {
  return secureState == SCS_SECURE_STATE_PSK || secureState == SCS_SECURE_STATE_RSA ||
         secureState == SCS_SECURE_STATE_ECC || secureState == SCS_SECURE_STATE_PSK_ALIAS;
}

}  // namespace scs
