// Cryptography for the library's own code: spans in, and contexts that release themselves.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

#include "pal/crypto/palCrypto.h"
#include "pal/crypto/palCryptoObject.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"

struct evp_cipher_ctx_st;  // OpenSSL's cipher context

namespace pal {

class Log;

// The warnings of the cryptography functions for a missing argument; `warning` keeps a function's own wording.
qebResult_t nullPointer(Log& log, const char* warning = "NULL pointer received.\n");
qebResult_t nullParameter(Log& log);

using Sha256Digest = std::array<uint8_t, PAL_SHA256_SIZE>;
using DigestOut = std::span<uint8_t, PAL_SHA256_SIZE>;
using AesIv = std::span<uint8_t, PAL_AES_BLOCK_SIZE>;

// The pieces of one message, in order.
using Pieces = std::initializer_list<Bytes>;

qebResult_t randomBytes(MutableBytes out);

qebResult_t sha256(Bytes data, DigestOut out);

// hmacSha256(key, {header, payload}, mac). `out` may overlap the message.
qebResult_t hmacSha256(Bytes key, Pieces message, DigestOut out);

// The pseudo-random function of TLS 1.2; fills `out`.
qebResult_t tlsPrf(Bytes secret, std::string_view label, Bytes seed, MutableBytes out);

// AES-CBC in place, over whole blocks. The IV is advanced, so the next call continues the chain.
qebResult_t aesCbcEncrypt(Bytes key, AesIv iv, MutableBytes data);
qebResult_t aesCbcDecrypt(Bytes key, AesIv iv, MutableBytes data);

// Compares secrets in a time that depends on their length only.
bool equalInConstantTime(Bytes first, Bytes second);

// End a running context whose result nobody wants.
void discardDigest(palCryptoDigestContext_t* context);
void discardMac(palCryptoMacContext_t* context);

// A running SHA-256, such as the hash of a handshake.
class Sha256 {
 public:
  // Begins a new message, dropping any unfinished one.
  qebResult_t start();
  qebResult_t update(Bytes data);

  // The digest of everything so far; the message may go on.
  qebResult_t peek(DigestOut out) const;

  // The digest of the whole message, which ends it.
  qebResult_t finish(DigestOut out);

  void reset() { context_.reset(); }
  bool running() const { return static_cast<bool>(context_); }

 private:
  Handle<palCryptoDigestContext_t*, discardDigest> context_;
};

// A running HMAC-SHA256, such as the signature of a stream.
class HmacSha256 {
 public:
  qebResult_t start(Bytes key);
  qebResult_t update(Bytes data);
  qebResult_t finish(DigestOut out);

  void reset() { context_.reset(); }
  bool running() const { return static_cast<bool>(context_); }

 private:
  Handle<palCryptoMacContext_t*, discardMac> context_;
};

void discardCipher(evp_cipher_ctx_st* context);

// AES-CBC decryption of a few blocks at a time under one key, whose schedule is made once: a check that decrypts a
// handful of blocks of each of many blobs would otherwise expand the key for every one.
class AesCbcDecryption {
 public:
  qebResult_t start(Bytes key);
  // In place, over whole blocks; the IV is left as it was.
  qebResult_t decrypt(Bytes iv, MutableBytes data);
  void reset() { context_.reset(); }
  bool running() const { return static_cast<bool>(context_); }

 private:
  Handle<evp_cipher_ctx_st*, discardCipher> context_;
};

inline void destroyCryptoObject(palCryptoObject_t* object) { palCryptoObjectDestroyHandle(&object); }

// Owns a key or a curve domain: palCryptoEccEllipticCurveSet(&elliptic_curves[0], domain.out());
using CryptoObject = Handle<palCryptoObject_t*, destroyCryptoObject>;

}  // namespace pal
