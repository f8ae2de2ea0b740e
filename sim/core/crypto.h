// The sensor's cryptography, straight on OpenSSL and independent of the library's. Big numbers are big-endian.
// What outside bytes can cause is reported by the result; a failure of OpenSSL itself throws.
#pragma once

#include <memory>
#include <optional>

#include "sim/core/bytes.h"

struct ec_key_st;
struct rsa_st;

namespace sim::crypto {

inline constexpr size_t kBlockSize = 16;
inline constexpr size_t kDigestSize = 32;
inline constexpr size_t kCoordinateSize = 32;
inline constexpr size_t kRsaSize = 256;

// Keeps OpenSSL from cleaning up at exit, when the library may still be talking to the sensor.
void initialize();

Bytes fromHex(std::string_view digits);
Bytes random(size_t count);
Bytes sha256(View data);
Bytes hmac(View key, View data);
Bytes prf(View secret, std::string_view label, View seed, size_t length);  // TLS 1.2, with SHA-256

// AES-256-CBC over whole blocks.
Bytes encrypt(View key, View iv, View plain);
Bytes decrypt(View key, View iv, View cipher);

// One to sixteen bytes more, each holding their number.
Bytes withBlockPadding(View data);

uint32_t crc32(View data);  // the bzip2 kind

// A key on P-256.
class EccKey {
 public:
  static EccKey fromScalar(View scalar);
  static std::optional<EccKey> fromPoint(View x, View y);

  [[nodiscard]] Bytes x() const;
  [[nodiscard]] Bytes y() const;
  [[nodiscard]] Bytes sign(View digest) const;  // DER
  [[nodiscard]] bool verify(View digest, View signature) const;
  [[nodiscard]] Bytes sharedSecret(const EccKey& peer) const;

 private:
  EccKey();
  [[nodiscard]] Bytes point() const;

  std::shared_ptr<ec_key_st> key_;
};

// A 2048-bit key with exponent 65537. Signatures are PKCS #1 v1.5 over a SHA-256 digest.
class RsaKey {
 public:
  static RsaKey fromPrimes(View p, View q);
  static RsaKey fromModulus(View modulus);

  [[nodiscard]] Bytes modulus() const;
  // Modulus, both primes, their exponents, the coefficient and the private exponent, each at its full width.
  [[nodiscard]] std::vector<Bytes> privateNumbers() const;
  [[nodiscard]] Bytes sign(View digest) const;
  [[nodiscard]] bool verify(View digest, View signature) const;
  [[nodiscard]] std::optional<Bytes> decrypt(View cipher) const;

 private:
  RsaKey();

  std::shared_ptr<rsa_st> key_;
};

}  // namespace sim::crypto
