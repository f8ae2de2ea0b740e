// Curve points in the two forms that the sensor uses.
#pragma once

#include <array>

#include "pal/crypto/palEcc.h"
#include "pal/os/palBytes.h"

namespace scs {

// In certificates and key tables: X, then Y, each little-endian and padded to full width.
inline constexpr uint32_t kEccPointSize = 2 * PAL_ECC_MAX_NUMBER_SIZE;
using EccPoint = std::array<uint8_t, kEccPointSize>;

// `point` must be zeros.
inline qebResult_t exportPoint(const palCryptoObject_t* domain, const palCryptoObject_t* publicKey, EccPoint& point) {
  uint32_t width = PAL_ECC_MAX_NUMBER_SIZE;
  return palCryptoEccExportPublicKey(domain, &width, point.data(), &point[PAL_ECC_MAX_NUMBER_SIZE], publicKey);
}

// In a key agreement: 0x04, X, Y, big-endian and as wide as the curve.
struct EncodedPoint {
  std::array<uint8_t, 1 + kEccPointSize> bytes{};
  uint32_t length = bytes.size();

  qebResult_t encode(const palCryptoObject_t* domain, pal::Bytes point) {
    if (point.size() < kEccPointSize) return QEB_RESULT_GEN_BAD_PARAM;
    return palCryptoEccEncodePublicKey(domain, point.data(), &point[PAL_ECC_MAX_NUMBER_SIZE], PAL_ECC_MAX_NUMBER_SIZE,
                                       PAL_ECC_FORMAT_UNCOMPRESSED, bytes.data(), &length);
  }
};

}  // namespace scs
