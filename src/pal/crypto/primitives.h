// Cryptography for the library's own code: spans in, and contexts that release themselves.
#pragma once

#include <jox/qebResult.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "pal/crypto/palCrypto.h"
#include "pal/crypto/palCryptoObject.h"

namespace pal {

using Sha256Digest = std::array<uint8_t, PAL_SHA256_SIZE>;
using DigestOut = std::span<uint8_t, PAL_SHA256_SIZE>;
using AesIv = std::span<uint8_t, PAL_AES_BLOCK_SIZE>;

// The pieces of one message, in order.
using Pieces = std::initializer_list<std::span<const uint8_t>>;

qebResult_t randomBytes(std::span<uint8_t> out);

qebResult_t sha256(std::span<const uint8_t> data, DigestOut out);

// hmacSha256(key, {header, payload}, mac). `out` may overlap the message.
qebResult_t hmacSha256(std::span<const uint8_t> key, Pieces message, DigestOut out);

// The pseudo-random function of TLS 1.2; fills `out`.
qebResult_t tlsPrf(std::span<const uint8_t> secret, std::string_view label, std::span<const uint8_t> seed,
                   std::span<uint8_t> out);

// AES-CBC in place, over whole blocks. The IV is advanced, so the next call continues the chain.
qebResult_t aesCbcEncrypt(std::span<const uint8_t> key, AesIv iv, std::span<uint8_t> data);
qebResult_t aesCbcDecrypt(std::span<const uint8_t> key, AesIv iv, std::span<uint8_t> data);

// Compares secrets in a time that depends on their length only.
bool equalInConstantTime(std::span<const uint8_t> first, std::span<const uint8_t> second);

// A running SHA-256, such as the hash of a handshake.
class Sha256 {
 public:
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() { reset(); }

  // Begins a new message, dropping any unfinished one.
  qebResult_t start();
  qebResult_t update(std::span<const uint8_t> data);

  // The digest of everything so far; the message may go on.
  qebResult_t peek(DigestOut out) const;

  // The digest of the whole message, which ends it.
  qebResult_t finish(DigestOut out);

  void reset();
  [[nodiscard]] bool running() const { return context_ != nullptr; }

 private:
  palCryptoDigestContext_t* context_ = nullptr;
};

// A running HMAC-SHA256, such as the signature of a stream.
class HmacSha256 {
 public:
  HmacSha256() = default;
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  ~HmacSha256() { reset(); }

  qebResult_t start(std::span<const uint8_t> key);
  qebResult_t update(std::span<const uint8_t> data);
  qebResult_t finish(DigestOut out);

  void reset();
  [[nodiscard]] bool running() const { return context_ != nullptr; }

 private:
  palCryptoMacContext_t* context_ = nullptr;
};

// Owns a key or a curve domain:
//
//   pal::CryptoObject domain;
//   QEB_TRY(trace, palCryptoEccEllipticCurveSet(&elliptic_curves[0], domain.out()));
//   palCryptoEccDomainParamsGet(domain.get());
class CryptoObject {
 public:
  CryptoObject() = default;
  CryptoObject(CryptoObject&& other) noexcept : object_{other.release()} {}
  CryptoObject& operator=(CryptoObject&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~CryptoObject() { reset(); }

  [[nodiscard]] palCryptoObject_t* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Where a creating call stores its handle. Whatever was held is destroyed first.
  palCryptoObject_t** out() {
    reset();
    return &object_;
  }
  [[nodiscard]] palCryptoObject_t* release() { return std::exchange(object_, nullptr); }
  void reset() { palCryptoObjectDestroyHandle(&object_); }

 private:
  palCryptoObject_t* object_ = nullptr;
};

}  // namespace pal
