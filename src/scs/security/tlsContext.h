// The state of one secure channel, in which the library is the client and the firmware the server.
//
// The protocol follows TLS 1.2 in outline only; docs/security.md lists where the firmware departs from it.
#pragma once

#include <optional>

#include "pal/crypto/primitives.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "pal/os/palSync.h"
#include "scs/security/scsTLS.h"

enum scsTLSKeyExchangeMode_t : uint32_t {
  TLS_KEY_EXCHANGE_RSA = 0,
  TLS_KEY_EXCHANGE_ECC = 1,
  TLS_KEY_EXCHANGE_PSK = 2,
};

enum scsTLSFlag_t : uint32_t {
  TLS_FLAG_READ_SECURE = 0x1,
  TLS_FLAG_WRITE_SECURE = 0x2,
  TLS_FLAG_RESUMING = 0x4,
  TLS_FLAG_PEER_VERIFIED = 0x8,  // the sensor's Finished was right
  TLS_FLAG_SEQ_IN_MAC = 0x100,
};

// Handshake message types, and what `hs_state` holds once none is expected any more.
enum scsTLSMessageType_t : uint8_t {
  TLS_HS_NONE = 0,
  TLS_HS_CLIENT_HELLO = 1,
  TLS_HS_SERVER_HELLO = 2,
  TLS_HS_CERTIFICATE = 11,
  TLS_HS_CERTIFICATE_REQUEST = 13,
  TLS_HS_SERVER_HELLO_DONE = 14,
  TLS_HS_CERTIFICATE_VERIFY = 15,
  TLS_HS_CLIENT_KEY_EXCHANGE = 16,
  TLS_HS_FINISHED = 20,
  TLS_HS_ESTABLISHED = 255,
};

enum scsTLSEstablishState_t : uint8_t {
  TLS_INIT_PSK_GET,
  TLS_INIT_SRVR_CERT_GET,
  TLS_INIT_CLIENT_KEYPAIR_GET,
  TLS_INIT_HS_STEP1,
  TLS_INIT_HS_STEP2,
  TLS_INIT_ALERT,
  TLS_INIT_FAILED,
  TLS_INIT_DONE,
};

namespace scs::tls {

inline constexpr uint8_t kVersionByte = 3;  // both major and minor
inline constexpr uint32_t kRandomSize = 32;
inline constexpr uint32_t kSessionIdSize = 7;
inline constexpr uint32_t kMasterSecretSize = 48;
inline constexpr uint32_t kPskSize = 64;
inline constexpr uint32_t kMacSize = PAL_SHA256_SIZE;
inline constexpr uint32_t kKeySize = PAL_AES256_KEY_SIZE;
inline constexpr uint32_t kSequenceSize = 8;

// The handshake command with the longest client flight, that of an RSA session.
inline constexpr uint32_t kMaxFrameSize = 924;

// A key exchange fills in or takes the pre-master secret and writes what the sensor needs to learn it. A signing
// function takes a digest. Both outputs have room for 256 bytes.
using KeyExchange = qebResult_t(scsTLSClntCtx_t* pCtx, uint8_t* pPreMaster, uint32_t* pPreMasterLength, uint8_t* pOut,
                                uint32_t* pOutLength);
using Sign = qebResult_t(scsTLSClntCtx_t* pCtx, const uint8_t* pDigest, uint32_t digestLength, uint8_t* pSignature,
                         uint32_t* pSignatureLength);

}  // namespace scs::tls

// Whatever their ids mean elsewhere, all suites are AES-256-CBC with HMAC-SHA256 and differ only in the key exchange.
struct scsTLSCipherSpec_t {
  uint16_t suite;
  uint16_t keyLength;
  scs::tls::KeyExchange* keyExchange;
  scs::tls::Sign* pk_signver_funcp;
};

struct scsTLSClntCtx_t {
  // What survives a suspension.
  pal::Buffer<> session_idp;  // empty when the sensor gave none
  pal::Secret<scs::tls::kMasterSecretSize> master_secret;
  const scsTLSCipherSpec_t* cipher_specp;  // the null suite until the sensor has chosen
  scsTLSKeyExchangeMode_t keyExchangeMode;

  // The record layer. The four key pointers lead into the key block.
  uint32_t flags;
  pal::Secret<2 * (scs::tls::kMacSize + scs::tls::kKeySize)> key_block;
  const uint8_t* write_mac_secretp;
  const uint8_t* read_mac_secretp;
  const uint8_t* write_keyp;
  const uint8_t* read_keyp;
  std::array<uint8_t, scs::tls::kSequenceSize> write_seq_num;
  std::array<uint8_t, scs::tls::kSequenceSize> read_seq_num;
  uint32_t out_len;  // the bytes written so far or, after a reply, the length of its application data
  std::array<uint8_t, scs::tls::kMaxFrameSize> out_buf;
  pal::Buffer<> pAppRecord;  // until the command path takes it

  // Alerts.
  uint32_t alertPending;    // a record or message of the sensor was refused
  uint32_t closeAlertSent;  // requests pass in clear from then on
  uint8_t rcvdAlertLevel;
  uint8_t rcvdAlertDescription;
  uint8_t sentAlertLevel;
  uint8_t sentAlertDescription;

  // The handshake.
  scsTLSMessageType_t hs_state;  // the message expected next
  pal::Sha256 hs_hashp;
  pal::SecretBuffer client_randomp;  // both randoms, until the keys are derived
  uint8_t* server_randomp;           // the second half of the above

  // The establishment, and what it has read from the host partition.
  scsTLSEstablishState_t establishState;
  qebResult_t lastResult;
  std::optional<uint32_t> savedReplyTimeout;  // set while the handshake's own is in force; 0 is a time-out too
  pal::Buffer<> server_certp;
  pal::Buffer<> client_certp;
  pal::SecretBuffer pskp;
  pal::CryptoObject hHostPrivateKey;
  pal::CryptoObject hECCDomainParameters;

  bool has(scsTLSFlag_t flag) const { return (flags & flag) != 0; }
};

// Makes a context, or readies the existing one for a new handshake with its resumption data kept.
JOX_API qebResult_t scsTLSClntCtxInit(scsTLSClntCtx_t** ppCtx, scsTLSKeyExchangeMode_t mode);

// A hook for a newly made context; this platform has nothing to add.
JOX_API qebResult_t scsTLSInitCallbacks(scsSensorDevice_t* pDevice);

namespace scs::tls {

// Runs `action()` with the device's session locked.
template <typename Action>
qebResult_t underLock(pal::Log& trace, const scsSensorDevice_t* pDevice, Action action) {
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device handle received.\n");
  const pal::Lock lock{pDevice->hSSLLock};
  if (lock.result() != QEB_RESULT_OK) return trace.warn(lock.result(), "Failed to aquire critical section.\n");
  return trace.leave(action());
}

}  // namespace scs::tls
