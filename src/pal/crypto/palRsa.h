// RSA with PKCS#1 v1.5 padding. Moduli, exponents, key blobs, ciphertexts and signatures are little-endian, as the
// sensor keeps them, and the public exponent in use is always 65537.
#pragma once

#include <jox/qebTypes.h>

#include "pal/crypto/palCrypto.h"
#include "pal/crypto/palCryptoObject.h"

inline constexpr uint32_t PAL_RSA_MAX_MODULUS_SIZE = 256;
inline constexpr uint32_t PAL_RSA_PRIVATE_KEY_BLOB_SIZE = 1172;
inline constexpr uint32_t PAL_RSA_PUBLIC_EXPONENT = 65537;

// A public key of 1024 or 2048 bits; the exponent is four bytes.
JOX_API qebResult_t palCryptoRsaCreatePublicKeyHandle(uint32_t bitLength, const void* pExponent,
                                                      const uint8_t* pModulus, palCryptoObject_t** phObj);

// A private key from a 2048-bit key blob. It signs and decrypts, but cannot be exported again.
JOX_API qebResult_t palCryptoRsaCreatePrivateKeyHandle(uint32_t blobLength, const uint8_t* pBlob,
                                                       palCryptoObject_t** phObj);

// A new 2048-bit pair. Its private half can only be exported; import the blob to use it.
JOX_API qebResult_t palCryptoRsaGenerateKeypair(uint32_t reserved, palCryptoObject_t** phPublic,
                                                palCryptoObject_t** phPrivate);

// The reverse of the two imports. A null `pBlob` asks for the length only.
JOX_API qebResult_t palCryptoRsaExportPublicKey(uint32_t* pBitLength, void* pExponent, uint8_t* pModulus,
                                                const palCryptoObject_t* hObj);
JOX_API qebResult_t palCryptoRsaExportPrivateKey(uint32_t* pLength, uint8_t* pBlob, const palCryptoObject_t* hObj);

// `out` must hold the modulus length. Decryption delivers the message with its bytes in reverse order.
JOX_API qebResult_t palCryptoRsaEncrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                        const palCryptoObject_t* hPublic);
JOX_API qebResult_t palCryptoRsaDecrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                        const palCryptoObject_t* hPrivate);

// Signs a digest; `signature` must hold the modulus length.
JOX_API qebResult_t palCryptoRsaSign(const uint8_t* digest, uint32_t digestLength, palCryptoDigestType_t hashType,
                                     uint8_t* signature, uint32_t* pSignatureLength, const palCryptoObject_t* hPrivate);

// A bad signature is QEB_RESULT_GEN_INVALID.
JOX_API qebResult_t palCryptoRsaVerify(const uint8_t* signature, uint32_t signatureLength, const uint8_t* digest,
                                       uint32_t digestLength, palCryptoDigestType_t hashType,
                                       const palCryptoObject_t* hPublic);

// The length of the key's modulus in bytes; 0 if it has none.
JOX_API uint32_t rsa_get_key_len(const palCryptoObject_t* hObj);

// Builds a padded block of `outLength` bytes: type 1 for signatures, type 2 for encryption. Other types do nothing.
JOX_API qebResult_t rsa_add_padding(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                                    uint32_t blockType);

// Takes the data out of a padded block. *pOutLength is the capacity on entry and the data's length afterwards.
JOX_API qebResult_t rsa_strip_padding(const uint8_t* block, uint32_t blockLength, uint8_t* out, uint32_t* pOutLength);
