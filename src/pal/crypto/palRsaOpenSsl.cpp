/*
 * Runs RSA key generation, encryption, decryption, signing and verification through OpenSSL, and
 * turns its failures into result codes. A key comes from palGenRSAKeyPair or palRsaCryptoInit, is
 * borrowed by the operations and ends in palRsaCryptoFree. Key numbers arrive little-endian, but
 * input and output of encryption, decryption and signing stay in OpenSSL's order, so the caller
 * must reverse them; verification reverses the signature itself. When an operation fails inside
 * OpenSSL, the thread's error queue is read into the log and emptied.
 */
#include "pal/crypto/palRsaOpenSsl.h"

#include "pal/crypto/libcrypto.h"
#include "pal/crypto/palRsa.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"

using namespace pal;

namespace {

constexpr int kGeneratedBits = PAL_RSA_MAX_MODULUS_SIZE * 8;
constexpr int kGenerationSeedSize = 2048;

// Takes the oldest of the thread's errors, and drops the rest so that they cannot be blamed on a later call.
class OpenSslError {
 public:
  OpenSslError() {
    ERR_error_string_n(ERR_get_error(), text_, sizeof text_);
    ERR_clear_error();
  }
  // Points into this object. A temporary made within a log call lives until that call has
  // returned, which is long enough.
  const char* text() const { return text_; }

 private:
  char text_[256];
};

// Returns an empty holder if either step fails, so callers have one thing to test.
BigNumber publicExponent() {
  BigNumber exponent{BN_new()};
  if (exponent && BN_set_word(exponent.get(), PAL_RSA_PUBLIC_EXPONENT) != 1) exponent.reset();
  return exponent;
}

// An empty result means either that no bytes were given or that the conversion failed; the caller
// has to tell these apart by its own pointer.
BigNumber fromLittleEndian(const uint8_t* bytes, uint32_t length) {
  return BigNumber{bytes != nullptr ? BN_lebin2bn(bytes, static_cast<int>(length), nullptr) : nullptr};
}

int digestId(palRsaHashKind_t kind) {
  switch (kind) {
    case PAL_RSA_HASH_SHA256: return NID_sha256;
    case PAL_RSA_HASH_SHA1: return NID_sha1;
    case PAL_RSA_HASH_MD5: return NID_md5;
    case PAL_RSA_HASH_MD5_SHA1: return NID_md5_sha1;
  }
  // Also the answer for values outside the enumeration. Signing and verifying refuse it before
  // they call OpenSSL.
  return NID_undef;
}

// The functions are indexed by palRsaKeyUse_t, so the public one has to come first and the private
// one second.
struct Direction {
  decltype(&RSA_public_encrypt) byKeyUse[2];
  const char* failure;
};

constexpr Direction kEncrypt{{RSA_public_encrypt, RSA_private_encrypt}, "Error encrypting message: %s\n"};
constexpr Direction kDecrypt{{RSA_public_decrypt, RSA_private_decrypt}, "Error decrypting message: %s\n"};

qebResult_t transform(const Direction& direction, RSA* key, palRsaKeyUse_t keyUse, uint32_t padding, const uint8_t* in,
                      uint32_t inLength, uint8_t* out, uint32_t* outLength, Log& log) {
  if (key == nullptr || in == nullptr || out == nullptr || outLength == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  // Keeps the index within the two entries of byKeyUse.
  if (keyUse > PAL_RSA_USE_PRIVATE) return QEB_RESULT_GEN_BAD_PARAM;
  // Only PKCS#1 is translated; another value goes to OpenSSL unchanged as its own padding number.
  const int scheme = padding == PAL_RSA_PADDING_PKCS1 ? RSA_PKCS1_PADDING : static_cast<int>(padding);
  // No capacity is passed, and *outLength is not read, so `out` must be large enough for the key's
  // modulus.
  const int written = direction.byKeyUse[keyUse](static_cast<int>(inLength), in, out, key, scheme);
  // Zero is a valid length, since a decrypted message may be empty. On failure *outLength keeps
  // its old value.
  if (written < 0) return log.error(QEB_RESULT_SYS_ERROR, direction.failure, OpenSslError{}.text());
  *outLength = static_cast<uint32_t>(written);
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t palGenRSAKeyPair(RSA** ppRsa) {
  Trace trace{kSystemGeneral};
  if (ppRsa == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  // Stirs up to 2048 more bytes into OpenSSL's generator. The result is not examined, so
  // generation goes on even if nothing could be read.
  RAND_load_file(kEntropySource, kGenerationSeedSize);
  const BigNumber exponent = publicExponent();
  *ppRsa = exponent ? RSA_new() : nullptr;
  if (*ppRsa == nullptr) return trace.leave(QEB_RESULT_GEN_ERROR);
  // RSA_check_key answers 0 for a bad key and -1 for an error, so only 1 may pass. On this failure
  // *ppRsa still holds the allocated key, and the caller has to free it.
  if (RSA_generate_key_ex(*ppRsa, kGeneratedBits, exponent.get(), nullptr) != 1 || RSA_check_key(*ppRsa) != 1) {
    return trace.leave(QEB_RESULT_GEN_INVALID);
  }
  // Blinding mixes a random factor into private-key operations, so that their timing does not
  // follow the input.
  RSA_blinding_on(*ppRsa, nullptr);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palRsaCryptoInit(RSA** ppRsa, const uint8_t* pModulus, uint32_t modulusLength,
                             const uint8_t* pPublicExponent, uint32_t /*publicExponentLength*/,
                             const uint8_t* pPrivateExponent, uint32_t privateExponentLength) {
  Trace trace{kSystemGeneral};
  // The public exponent's pointer merely shows that a public key is meant. Its value is not read:
  // 65537 is used for both kinds of key.
  if (ppRsa == nullptr || pModulus == nullptr || (pPublicExponent == nullptr && pPrivateExponent == nullptr)) {
    return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  }
  RsaKey key{RSA_new()};
  BigNumber modulus = fromLittleEndian(pModulus, modulusLength);
  BigNumber exponent = publicExponent();
  BigNumber privateExponent = fromLittleEndian(pPrivateExponent, privateExponentLength);
  // A missing private exponent is an error only if bytes were given for it.
  if (!key || !modulus || !exponent || (pPrivateExponent != nullptr && !privateExponent)) {
    return trace.leave(QEB_RESULT_GEN_ERROR);
  }
  // OpenSSL takes over the three numbers, hence the releases. A new key must receive a modulus and
  // a public exponent, even for private use, while a null private exponent leaves it a public key.
  RSA_set0_key(key.get(), modulus.release(), exponent.release(), privateExponent.release());
  *ppRsa = key.release();
  return trace.leave(QEB_RESULT_OK);
}

void palRsaCryptoFree(RSA* pRsa) { RSA_free(pRsa); }

qebResult_t palRsaEncrypt(RSA* pRsa, palRsaKeyUse_t keyUse, uint32_t padding, const uint8_t* in, uint32_t inLength,
                          uint8_t* out, uint32_t* pOutLength) {
  Trace trace{kSystemGeneral};
  QEB_TRY(trace, transform(kEncrypt, pRsa, keyUse, padding, in, inLength, out, pOutLength, trace));
  if (keyUse == PAL_RSA_USE_PUBLIC) {
    trace.status("\n*** RSA_public_encrypt Success: %p*out_data_len=%d ***\n", pOutLength, *pOutLength);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palRsaDecrypt(RSA* pRsa, palRsaKeyUse_t keyUse, uint32_t padding, const uint8_t* in, uint32_t inLength,
                          uint8_t* out, uint32_t* pOutLength) {
  Trace trace{kSystemGeneral};
  return trace.leave(transform(kDecrypt, pRsa, keyUse, padding, in, inLength, out, pOutLength, trace));
}

qebResult_t palRsaSign(RSA* pRsa, palRsaHashKind_t hashKind, const uint8_t* digest, uint32_t digestLength,
                       uint8_t* signature, uint32_t* pSignatureLength) {
  Trace trace{kSystemGeneral};
  if (pRsa == nullptr || digest == nullptr || signature == nullptr || pSignatureLength == nullptr) {
    return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  }
  if (digestId(hashKind) == NID_undef) return trace.leave(QEB_RESULT_GEN_INVALID);
  // OpenSSL puts the hash's identifier in front of the digest before padding. The MD5 and SHA-1
  // pair is the exception: its 36 bytes are signed without one.
  if (RSA_sign(digestId(hashKind), digest, digestLength, signature, pSignatureLength, pRsa) != 1) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "RSA_sign() failed: %s\n", OpenSslError{}.text());
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palRsaVerify(RSA* pRsa, palRsaHashKind_t hashKind, const uint8_t* digest, uint32_t digestLength,
                         const uint8_t* signature, uint32_t signatureLength) {
  Trace trace{kSystemGeneral};
  if (pRsa == nullptr || digest == nullptr || signature == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (digestId(hashKind) == NID_undef) return trace.leave(QEB_RESULT_GEN_INVALID);
  uint8_t bigEndian[PAL_RSA_MAX_MODULUS_SIZE];
  // The signature is const, so a local copy is reversed; 256 bytes hold one for the largest
  // modulus. OpenSSL rejects a length that differs from the modulus, such as 128 bytes for a
  // 2048-bit key.
  const uint32_t length = copyBytes(bigEndian, {signature, signatureLength});
  convert_endianess(bigEndian, length);
  if (RSA_verify(digestId(hashKind), digest, digestLength, bigEndian, length, pRsa) != 1) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "RSA_verify() failed: %s\n", OpenSslError{}.text());
  }
  return trace.leave(QEB_RESULT_OK);
}
