// RSA on OpenSSL's own key record: the layer under "pal/crypto/palRsa.h". Data are big-endian unless said otherwise.
#pragma once

#include <jox/qebTypes.h>

struct rsa_st;  // OpenSSL's RSA

enum palRsaKeyUse_t : uint32_t {
  PAL_RSA_USE_PUBLIC = 0,
  PAL_RSA_USE_PRIVATE = 1,
};

enum palRsaHashKind_t : uint32_t {
  PAL_RSA_HASH_SHA256 = 1,
  PAL_RSA_HASH_SHA1 = 2,
  PAL_RSA_HASH_MD5 = 3,
  PAL_RSA_HASH_MD5_SHA1 = 4,
};

// Any other padding code goes to OpenSSL as it is.
inline constexpr uint32_t PAL_RSA_PADDING_PKCS1 = 2;

// Generates a 2048-bit key. One that fails its check is still the caller's to free.
JOX_API qebResult_t palGenRSAKeyPair(rsa_st** ppRsa);

// Loads a key from little-endian numbers. One exponent must be given, but the public one is 65537 whatever it says.
JOX_API qebResult_t palRsaCryptoInit(rsa_st** ppRsa, const uint8_t* pModulus, uint32_t modulusLength,
                                     const uint8_t* pPublicExponent, uint32_t publicExponentLength,
                                     const uint8_t* pPrivateExponent, uint32_t privateExponentLength);
JOX_API void palRsaCryptoFree(rsa_st* pRsa);

// `out` must hold the modulus length.
JOX_API qebResult_t palRsaEncrypt(rsa_st* pRsa, palRsaKeyUse_t keyUse, uint32_t padding, const uint8_t* in,
                                  uint32_t inLength, uint8_t* out, uint32_t* pOutLength);
JOX_API qebResult_t palRsaDecrypt(rsa_st* pRsa, palRsaKeyUse_t keyUse, uint32_t padding, const uint8_t* in,
                                  uint32_t inLength, uint8_t* out, uint32_t* pOutLength);

// Signing writes a big-endian signature, but verifying reads a little-endian one, of which 256 bytes count.
JOX_API qebResult_t palRsaSign(rsa_st* pRsa, palRsaHashKind_t hashKind, const uint8_t* digest, uint32_t digestLength,
                               uint8_t* signature, uint32_t* pSignatureLength);
JOX_API qebResult_t palRsaVerify(rsa_st* pRsa, palRsaHashKind_t hashKind, const uint8_t* digest, uint32_t digestLength,
                                 const uint8_t* signature, uint32_t signatureLength);
