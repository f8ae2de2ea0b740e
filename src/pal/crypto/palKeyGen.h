// Derivation of keying material.
#pragma once

#include <jox/qebTypes.h>

enum palPrfType_t : uint32_t {
  PAL_PRF_TLS12_SHA256 = 0,
  PAL_PRF_SHA256 = 1,  // the digest of the secret alone: exactly 32 bytes; label and seed may be null
};

// Writes `outLength` bytes derived from the secret.
JOX_API qebResult_t palPRF(const qebBlobData_s* secret, const void* label, uint32_t labelLength,
                           const qebBlobData_s* seed, uint32_t outLength, uint8_t* out, palPrfType_t prfType);

// The pseudo-random function of TLS 1.2 (RFC 5246, section 5) with SHA-256.
JOX_API qebResult_t prfTLS12SHA256(const qebBlobData_s* secret, const void* label, uint32_t labelLength,
                                   const qebBlobData_s* seed, uint32_t outLength, uint8_t* out);

// The TLS function with random stand-ins for missing inputs: 32 bytes for a null secret or seed, `length` bytes for one
// without data, 16 characters for a null label.
JOX_API qebResult_t palSymKeyGen(const qebBlobData_s* secret, const char* label, const qebBlobData_s* seed,
                                 uint32_t outLength, uint8_t* out);

// Hands out a copy of the platform's two-byte seed, for the caller to wipe and free with palPrfFree. The host's signing
// key is derived from it, so it must not change once a sensor is paired.
JOX_API qebResult_t palSystemSeedGet(void* reserved, qebBlobData_s* pSeed);
