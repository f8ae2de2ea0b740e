// The module maker's line: the state in which a unit is shipped.
#pragma once

#include "sim/core/crypto.h"
#include "sim/core/memory.h"
#include "sim/models.h"

namespace sim {

inline constexpr size_t kPskSize = 64;

// Both kinds of host certificate, and the sensor's own, begin with two words; the public key follows.
inline constexpr size_t kCertificateHeadSize = 8;
inline constexpr size_t kEccNumberSize = 68;  // little-endian, wide enough for any curve

Bytes serialNumberOf(const Model& model, uint32_t unitSeed);

Memory shippedMemory(const Model& model);

// The key in an ECC certificate, or in the section from which one is made; nothing when it is not on the curve.
std::optional<crypto::EccKey> certifiedEccKey(View certificate);

// The sensor's modulus and the issuer's signature over it, little-endian, 256 bytes each.
Bytes rsaCertificateBody();

}  // namespace sim
