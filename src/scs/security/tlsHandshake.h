// The messages of the handshake, each {type, u24 length, body}. It always takes two round trips:
//
//   full      ClientHello -> ServerHello, [CertificateRequest], ServerHelloDone
//             [Certificate], ClientKeyExchange, [CertificateVerify], change_cipher_spec, Finished
//                         -> change_cipher_spec, Finished
//   resumed   ClientHello -> ServerHello, change_cipher_spec, Finished
//             change_cipher_spec, Finished -> the alert that confirms it
//
// The client's flights are built in `out_buf`, as a whole handshake command. The caller holds the session lock.
#pragma once

#include "scs/security/tlsRecord.h"

enum scsTLSHashKind_t : uint32_t {
  TLS_HASH_RAW = 0,
  TLS_HASH_CLIENT_FINISHED = 1,
  TLS_HASH_SERVER_FINISHED = 2,
};

// Builds the first command.
JOX_API qebResult_t scsTLSHandshakeStart(scsTLSClntCtx_t* pCtx);

// Processes the messages of one record and moves past them. A message that is refused gives 211 and sets `*pAlert`.
JOX_API qebResult_t scsTLSHandshakeProcess(scsTLSClntCtx_t* pCtx, const uint8_t** ppPosition, uint32_t length,
                                           uint8_t* pAlert);

// Each reads the body of one message. The last two also build the client's answer, where one is due.
JOX_API qebResult_t scsTLSServerHelloProcess(scsTLSClntCtx_t* pCtx, pal::ByteReader& body, uint8_t* pAlert);
JOX_API qebResult_t scsTLSCertificateRequestProcess(scsTLSClntCtx_t* pCtx, pal::ByteReader& body, uint8_t* pAlert);
JOX_API qebResult_t scsTLSServerHelloDoneProcess(scsTLSClntCtx_t* pCtx);
JOX_API qebResult_t scsTLSFinishedProcess(scsTLSClntCtx_t* pCtx, pal::ByteReader& body, uint8_t* pAlert);

// Each appends one message, header and all, to the plaintext of a record.
JOX_API qebResult_t scsTLSClientHelloWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out);
JOX_API qebResult_t scsTLSCertificateWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out);
JOX_API qebResult_t scsTLSClientKeyExchangeWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out);
JOX_API qebResult_t scsTLSCertificateVerifyWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out);
JOX_API qebResult_t scsTLSChangeCipherSpecWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out);
JOX_API qebResult_t scsTLSFinishedWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out);

// Fills in the header of a finished message and adds the message to the transcript, unless it is a Finished.
JOX_API qebResult_t scsTLSHandshakeHeaderWrite(scsTLSClntCtx_t* pCtx, uint8_t* pMessage, uint8_t type,
                                               uint32_t totalLength);

// The transcript hash. The Finished that comes last in a handshake ends it.
JOX_API qebResult_t scsTLSHsHashInit(scsTLSClntCtx_t* pCtx);
JOX_API qebResult_t scsTLSHsHashUpdate(scsTLSClntCtx_t* pCtx, const uint8_t* pData, uint32_t length);
JOX_API qebResult_t scsTLSHsHashFinish(scsTLSClntCtx_t* pCtx, uint8_t* pOut, uint32_t length, scsTLSHashKind_t kind);

// The key exchanges and signatures of the suites.
JOX_API qebResult_t scsTLSRsaPublicEncrypt(scsTLSClntCtx_t* pCtx, uint8_t* pPreMaster, uint32_t* pPreMasterLength,
                                           uint8_t* pOut, uint32_t* pOutLength);
JOX_API qebResult_t scsTLSECDH(scsTLSClntCtx_t* pCtx, uint8_t* pPreMaster, uint32_t* pPreMasterLength, uint8_t* pOut,
                               uint32_t* pOutLength);
JOX_API qebResult_t scsTLSRsaPrivateEncrypt(scsTLSClntCtx_t* pCtx, const uint8_t* pDigest, uint32_t digestLength,
                                            uint8_t* pSignature, uint32_t* pSignatureLength);
JOX_API qebResult_t scsTLSECDSASign(scsTLSClntCtx_t* pCtx, const uint8_t* pDigest, uint32_t digestLength,
                                    uint8_t* pSignature, uint32_t* pSignatureLength);

namespace scs::tls {

inline constexpr uint32_t kMessageHeaderSize = 4;
inline constexpr uint32_t kVerifyDataSize = 12;

// Builds the second command of a resumed handshake.
qebResult_t writeResumingFlight(scsTLSClntCtx_t& context);

}  // namespace scs::tls
