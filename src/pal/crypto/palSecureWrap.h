// Encrypt-then-MAC (AES-CBC, HMAC-SHA256) for data that leave the library.
//
//   palWrappedBlob           IV | ciphertext | MAC
//   palWrappedBlobEx         IV | clear prefix | ciphertext | prefix length (u32) | MAC
//   ... without encryption   data | data length (u32) | MAC
//
// The output's length is its capacity on entry. An output that is too small, or has no data, receives the size needed
// and the call gives QEB_RESULT_GEN_BUFFER_TOO_SMALL; opening needs room for the whole wrapped length. Input and output
// may share their bytes, or be one and the same blob.
#pragma once

#include <jox/qebTypes.h>

#include "pal/os/palBytes.h"

// With the caller's keys.
JOX_API qebResult_t palCryptoEncryptAndSign(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                            const qebBlobData_s* encKey, const qebBlobData_s* macKey);
JOX_API qebResult_t palCryptoVerifyAndDecrypt(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                              const qebBlobData_s* encKey, const qebBlobData_s* macKey);

// The first `plainTextLen` bytes stay readable. A null `encKey` only authenticates, and needs all data to be clear.
JOX_API qebResult_t palCryptoEncryptAndSignEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                              const qebBlobData_s* encKey, const qebBlobData_s* macKey,
                                              uint32_t plainTextLen);
JOX_API qebResult_t palCryptoVerifyAndDecryptEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                                const qebBlobData_s* encKey, const qebBlobData_s* macKey);

// A null key stands for the device's default key, which the first wrap creates. `reserved` must be 0.
JOX_API qebResult_t palSecureWrap(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                                  const qebBlobData_s* macKey, uint32_t reserved);
JOX_API qebResult_t palSecureUnwrap(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                                    const qebBlobData_s* macKey, uint32_t reserved);

// Here a null `encKey` means no encryption; the default encryption key is asked for with a blob without data.
JOX_API qebResult_t palSecureWrapEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                                    const qebBlobData_s* macKey, uint32_t plainTextLen, uint32_t reserved);
JOX_API qebResult_t palSecureUnwrapEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                      const qebBlobData_s* encKey, const qebBlobData_s* macKey, uint32_t reserved);

namespace pal {

// The length of the palWrappedBlob of so many bytes: IV, data padded by 1 to 16 bytes, MAC.
constexpr uint64_t wrappedSize(uint32_t dataLength) { return 16 + (uint64_t{dataLength} / 16 + 1) * 16 + 32; }

// palCryptoVerifyAndDecrypt, for a check that must tell a "no" from a look that failed: `opened` says whether the blob
// opens under these keys, and the call fails only where that could not be told, for memory or the cipher.
qebResult_t verifyAndDecrypt(const qebBlobData_s& in, qebBlobData_s& out, Bytes encryption, Bytes mac, bool& opened);

}  // namespace pal
