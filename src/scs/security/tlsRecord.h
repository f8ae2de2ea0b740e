// The record layer. A record is {type, 3, 3, u16 length, body}; a protected body is a random IV followed by the
// AES-CBC encryption of plaintext, MAC and padding. Numbers are big-endian. The caller holds the session lock.
#pragma once

#include "scs/security/tlsContext.h"

enum scsTLSContentType_t : uint8_t {
  TLS_CONTENT_CHANGE_CIPHER_SPEC = 20,
  TLS_CONTENT_ALERT = 21,
  TLS_CONTENT_HANDSHAKE = 22,
  TLS_CONTENT_APPLICATION_DATA = 23,
};

enum scsTLSAlert_t : uint8_t {
  TLS_ALERT_CLOSE_NOTIFY = 0,
  TLS_ALERT_UNEXPECTED_MESSAGE = 10,
  TLS_ALERT_BAD_RECORD_MAC = 20,
  TLS_ALERT_HANDSHAKE_FAILURE = 40,
  TLS_ALERT_UNSUPPORTED_CERTIFICATE = 43,
  TLS_ALERT_ILLEGAL_PARAMETER = 47,
  TLS_ALERT_SESSION_RESUMED = 50,  // the firmware's own use of this number
};

enum scsTLSSuite_t : uint16_t {
  TLS_SUITE_NULL = 0x0000,
  TLS_SUITE_RSA = 0x003D,
  TLS_SUITE_PSK = 0x008D,
  TLS_SUITE_ECC = 0xC005,
};

// The row of a suite, the null suite included; null for any other id.
JOX_API const scsTLSCipherSpec_t* scsTLSCipherSpecFind(uint16_t suite);

// Start counting one direction's records from zero and, unless the suite is the null one, protecting them.
JOX_API qebResult_t scsTLSReadCipherSuiteActivate(scsTLSClntCtx_t* pCtx);
JOX_API qebResult_t scsTLSWriteCipherSuiteActivate(scsTLSClntCtx_t* pCtx);

// Derives the master secret from the randoms; a session that is being resumed keeps its own.
JOX_API qebResult_t scsTLSMasterSecretGenerate(scsTLSClntCtx_t* pCtx, const uint8_t* pPreMaster, uint32_t length);

// Derives the master secret and from it the keys, and drops the randoms.
JOX_API qebResult_t scsTLSKeyBlockGenerate(scsTLSClntCtx_t* pCtx, const uint8_t* pPreMaster, uint32_t length);

// The MAC of a record. Advances the sequence number, whether or not it is part of the input.
JOX_API qebResult_t scsTLSMacSha(scsTLSClntCtx_t* pCtx, const uint8_t* pMacKey, uint8_t* pSeqNum, uint8_t contentType,
                                 const uint8_t* pData, uint32_t length, uint8_t* pMac);

// AES-CBC under the write key or the read key, in place if need be. The IV is advanced.
JOX_API qebResult_t scsTLSAesEncDec(scsTLSClntCtx_t* pCtx, const uint8_t* pIn, uint8_t* pOut, uint32_t length,
                                    uint8_t* pIv, uint32_t encrypt);

// Random bytes; zeros after a failure.
JOX_API qebResult_t scsTLSGetRandom(uint8_t* pBuffer, uint32_t size);

// Write and read a big-endian number of `length` bytes in a caller's buffer. The record layer's own fields go through
// the bounded ByteReader and ByteWriter instead, which check that each field fits.
JOX_API void scsTLSInt2BytesConvert(uint8_t* pBuffer, uint32_t value, uint32_t length);
JOX_API uint32_t scsTLSBytes2IntConvert(const uint8_t* pBuffer, uint32_t length);

// Frames, and protects if that is in force, a plaintext that lies at plaintextOffset() in `pRecord`. There must be
// room for recordSize(), which is added to `out_len`.
JOX_API qebResult_t scsTLSRecordPack(scsTLSClntCtx_t* pCtx, uint8_t* pRecord, uint8_t contentType, uint32_t length);

// Builds the record of one request in `pAppRecord`.
JOX_API qebResult_t scsTLSAppDataWrite(scsTLSClntCtx_t* pCtx, const uint8_t* pMessage, uint32_t length);

// Writes an alert record.
JOX_API qebResult_t scsTLSAlertWrite(scsTLSClntCtx_t* pCtx, uint8_t* pRecord, uint8_t description);

// Sends the close alert. A bad answer ends the session, so the context may be gone afterwards.
JOX_API qebResult_t scsTLSAlertNotify(scsSensorDevice_t* pDevice);

// Processes the records of one reply in place. Whatever breaks the protocol gives 202.
JOX_API qebResult_t scsTLSProcess(scsTLSClntCtx_t* pCtx, uint8_t* pData, uint32_t length);

namespace scs::tls {

inline constexpr uint32_t kHeaderSize = 5;
inline constexpr uint32_t kBlockSize = PAL_AES_BLOCK_SIZE;
inline constexpr uint8_t kAlertLevelWarning = 1;
inline constexpr uint8_t kAlertLevelFatal = 2;
inline constexpr uint8_t kChangeCipherSpec = 1;
static_assert(SCS_TLS_RECORD_OVERHEAD == kHeaderSize + kBlockSize + kMacSize + kBlockSize);

// Where the plaintext of the next outgoing record goes, and how long the record will be.
uint32_t plaintextOffset(const scsTLSClntCtx_t& context);
uint32_t recordSize(const scsTLSClntCtx_t& context, uint32_t plaintextLength);

}  // namespace scs::tls
