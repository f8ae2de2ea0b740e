// Random numbers, digests, HMAC and AES. Code inside the library will find "pal/crypto/primitives.h" handier.
#pragma once

#include <jox/qebTypes.h>

inline constexpr uint32_t PAL_SHA256_SIZE = 32;
inline constexpr uint32_t PAL_SHA1_SIZE = 20;
inline constexpr uint32_t PAL_MD5_SIZE = 16;
inline constexpr uint32_t PAL_AES_BLOCK_SIZE = 16;
inline constexpr uint32_t PAL_AES256_KEY_SIZE = 32;

// A "key" of this length is a prepared key schedule.
inline constexpr uint32_t PAL_AES_SCHEDULE_SIZE = 244;

enum palCryptoDigestType_t : uint32_t {
  PAL_DIGEST_SHA256 = 0,
  PAL_DIGEST_SHA1 = 1,
  PAL_DIGEST_MD5 = 2,
  PAL_DIGEST_MD5_SHA1 = 3,  // the two digests back to back; known to RSA signatures only
};

// The two reserved types are accepted and compute nothing.
enum palCryptoMacType_t : uint32_t {
  PAL_MAC_HMAC_SHA256 = 0,
  PAL_MAC_RESERVED_1 = 1,
  PAL_MAC_RESERVED_2 = 2,
};

enum palCryptoCipherMode_t : uint32_t {
  PAL_CIPHER_AES_CBC = 5,
  PAL_CIPHER_AES_CTR = 6,
};

enum palCryptoChecksumType_t : uint32_t {
  PAL_CHECKSUM_CRC32 = 7,
  PAL_CHECKSUM_ADLER32 = 8,
};

struct palCryptoDigestContext_t;
struct palCryptoMacContext_t;

// Sets up the crypto library, proves the parts that the library uses, and seeds the random generator from the
// system's. May be called any number of times; there is nothing to undo. A failure for memory can last for the process.
JOX_API qebResult_t palCryptoInitialize();
JOX_API qebResult_t palCryptoUninitialize();

// Both fill the buffer with random bytes fit for keys.
JOX_API qebResult_t palCryptoRng(void* buffer, uint32_t length);
JOX_API qebResult_t palCryptoAesKeyGen(void* buffer, uint32_t length);

// A running digest. Final writes the digest and its size and releases the context, whether it succeeds or not.
JOX_API qebResult_t palCryptoDigestInit(palCryptoDigestContext_t** pHandle, palCryptoDigestType_t digestType);
JOX_API qebResult_t palCryptoDigestUpdate(palCryptoDigestContext_t* hDigest, const void* data, uint32_t length);
JOX_API qebResult_t palCryptoDigestFinal(palCryptoDigestContext_t* hDigest, uint8_t* out, uint32_t* pLength);

// Forks a running digest: both contexts go on, and are finished, independently.
JOX_API qebResult_t palCryptoDigestCtxDuplicate(palCryptoDigestContext_t** pNewHandle,
                                                const palCryptoDigestContext_t* hDigest);

// The digest of one buffer; `out` must hold it.
JOX_API qebResult_t palCryptoDigest(const void* data, uint32_t length, uint8_t* out, palCryptoDigestType_t digestType);

// A running MAC. Final writes 32 bytes, whatever `outLength` says, and releases the context.
JOX_API qebResult_t palCryptoMACInit(palCryptoMacContext_t** pHandle, const uint8_t* key, uint32_t keyLength,
                                     palCryptoMacType_t macType);
JOX_API qebResult_t palCryptoMACUpdate(palCryptoMacContext_t* hMac, const void* data, uint32_t length);
JOX_API qebResult_t palCryptoMACFinal(palCryptoMacContext_t* hMac, uint8_t* out, uint32_t outLength);

// The MAC of one buffer.
JOX_API qebResult_t palCryptoMAC(const void* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                                 uint8_t* out, uint32_t outLength, palCryptoMacType_t macType);

// Expands a key into PAL_AES_SCHEDULE_SIZE bytes that serve counter mode and CBC encryption, but not CBC decryption.
JOX_API qebResult_t palCryptoAesKeyDerive(const uint8_t* key, uint32_t keyLength, void* pSchedule);

// AES without padding; `out` may be `in`, and `pOutLength` may be null. The 16-byte IV or counter is advanced, so that
// the next call continues the stream. CBC takes whole blocks only; counter mode drops the key stream left over from a
// partial last block.
JOX_API qebResult_t palCryptoEncrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                     const uint8_t* key, uint32_t keyLength, uint8_t* iv,
                                     palCryptoCipherMode_t cipherMode);
JOX_API qebResult_t palCryptoDecrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                     const uint8_t* key, uint32_t keyLength, uint8_t* iv,
                                     palCryptoCipherMode_t cipherMode);

// The two modes by themselves. `encrypt` is 1 or 0, and makes no difference to counter mode.
JOX_API qebResult_t palCryptoAesCbc(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                    const uint8_t* key, uint32_t keyLength, uint8_t* iv, uint32_t encrypt);
JOX_API qebResult_t palCryptoAesCtr(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                    const uint8_t* key, uint32_t keyLength, uint8_t* iv, uint32_t encrypt);

// The reflected CRC-32 or the Adler-32 of a buffer, continued from `initial`.
JOX_API qebResult_t palCryptoChecksum(uint32_t initial, uint32_t* pResult, const uint8_t* data, uint32_t length,
                                      palCryptoChecksumType_t checksumType);

// Not available on this platform.
JOX_API qebResult_t palCryptoProtectMemory(void* data, uint32_t length);
