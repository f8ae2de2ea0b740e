// The sensor's handshake messages, and the transcript.
#include <algorithm>

#include "scs/security/tlsHandshake.h"

using namespace scs;
using namespace scs::tls;

namespace {

// The sensor may set this bit beside the version bits; scsTLSServerHelloProcess turns it into
// TLS_FLAG_SEQ_IN_MAC.
constexpr uint8_t kSequenceInMacBit = 0x80;  // of the minor version
constexpr uint8_t kRsaSignCertificate = 1;
constexpr uint8_t kEcdsaSignCertificate = 64;

// Turns a message down: names the reason and the alert.
class Refusal {
 public:
  // pAlert is dereferenced here, so it must point to a byte even if nothing ends up refused.
  Refusal(pal::Log& log, uint8_t* pAlert) : log_{log}, alert_{*pAlert} {}

  // All refusals share one result code; the alert left in the caller's byte and the logged reason
  // tell them apart.
  qebResult_t operator()(scsTLSAlert_t alert, const char* reason) const {
    alert_ = alert;
    return log_.warn(QEB_RESULT_SENSOR_MESSAGE_TOO_LONG, reason);
  }

 private:
  pal::Log& log_;
  uint8_t& alert_;
};

// The sensor agrees to resume by repeating the id that was offered; any other id starts a new session.
qebResult_t acceptSessionId(pal::Log& log, scsTLSClntCtx_t& context, pal::Bytes sessionId) {
  // The emptiness test keeps an empty id from matching an empty stored one, which would count as a
  // resumption. On a match the stored id, cipher spec and master secret stay for the steps that
  // follow.
  if (!sessionId.empty() && std::ranges::equal(sessionId, context.session_idp)) {
    context.flags |= TLS_FLAG_RESUMING;
    return QEB_RESULT_OK;
  }
  // The old id and cipher spec go. The null suite stands until acceptSuite picks one, and a sensor
  // that sends no id leaves none stored, so scsTLSDataGet then has nothing to export.
  context.flags &= ~TLS_FLAG_RESUMING;
  context.cipher_specp = scsTLSCipherSpecFind(TLS_SUITE_NULL);
  context.session_idp.reset();
  if (!sessionId.empty()) {
    QEB_TRY_OR(log, error, context.session_idp.assign(sessionId), "Memory allocation for session ID failed.\n");
  }
  return QEB_RESULT_OK;
}

// A suite's key exchange must be the one that the certificates were read for. A pre-shared key needs none.
bool serves(uint16_t suite, scsTLSKeyExchangeMode_t mode) {
  if (mode == TLS_KEY_EXCHANGE_PSK) return suite != TLS_SUITE_NULL;
  return suite == (mode == TLS_KEY_EXCHANGE_ECC ? TLS_SUITE_ECC : TLS_SUITE_RSA);
}

// Relies on acceptSessionId having settled TLS_FLAG_RESUMING and, for a new session, having put
// the null suite in place.
qebResult_t acceptSuite(pal::Log& log, const Refusal& refuse, scsTLSClntCtx_t& context, uint16_t suite) {
  if (context.has(TLS_FLAG_RESUMING)) {
    if (context.cipher_specp->suite == TLS_SUITE_NULL) {
      return log.warn(QEB_RESULT_GEN_NULL_POINTER, "No info about previous cipher spec.\n");
    }
    // A resumed session keeps its suite: if TLS_SUITE_ECC was stored and the sensor now answers
    // TLS_SUITE_RSA, the handshake ends here.
    if (context.cipher_specp->suite == suite) return QEB_RESULT_OK;
    return refuse(TLS_ALERT_HANDSHAKE_FAILURE,
                  "Cipher specs are different:                                   session resuming is not possible.\n");
  }

  const scsTLSCipherSpec_t* spec = scsTLSCipherSpecFind(suite);
  // A suite found in the table can still be wrong for the mode: with TLS_KEY_EXCHANGE_ECC, only
  // TLS_SUITE_ECC passes serves.
  if (spec == nullptr || !serves(suite, context.keyExchangeMode)) {
    return refuse(TLS_ALERT_HANDSHAKE_FAILURE, "Unsupported or unknown cipher suite.\n");
  }
  context.cipher_specp = spec;
  return QEB_RESULT_OK;
}

}  // namespace

// scsTLSClntCtxInit calls this on each start or restart of a context, before any message is
// hashed.
qebResult_t scsTLSHsHashInit(scsTLSClntCtx_t* pCtx) { return pCtx->hs_hashp.start(); }

qebResult_t scsTLSHsHashUpdate(scsTLSClntCtx_t* pCtx, const uint8_t* pData, uint32_t length) {
  return pCtx->hs_hashp.update({pData, length});
}

qebResult_t scsTLSHsHashFinish(scsTLSClntCtx_t* pCtx, uint8_t* pOut, uint32_t length, scsTLSHashKind_t kind) {
  pal::Trace trace{kSystemSession};
  // The side that finishes second depends on the handshake: the sensor in a full one, the client
  // in a resumed one. Only that second hash closes the transcript; the first, and TLS_HASH_RAW in
  // either case, just peeks, so that more messages can still be added.
  const bool last = kind == (pCtx->has(TLS_FLAG_RESUMING) ? TLS_HASH_CLIENT_FINISHED : TLS_HASH_SERVER_FINISHED);
  pal::Sha256Digest transcript{};
  QEB_TRY(trace, last ? pCtx->hs_hashp.finish(transcript) : pCtx->hs_hashp.peek(transcript));
  if (kind == TLS_HASH_RAW) {
    pal::copyBytes({pOut, length}, transcript);
    return trace.leave(QEB_RESULT_OK);
  }
  const char* label = kind == TLS_HASH_CLIENT_FINISHED ? "client finished" : "server finished";
  return trace.leave(pal::tlsPrf(pCtx->master_secret, label, transcript, {pOut, length}));
}

qebResult_t scsTLSServerHelloProcess(scsTLSClntCtx_t* pCtx, pal::ByteReader& body, uint8_t* pAlert) {
  pal::Trace trace{kSystemSession};
  const Refusal refuse{trace, pAlert};
  const uint8_t major = body.u8();
  const uint8_t minor = body.u8();
  const pal::Bytes random = body.bytes(kRandomSize);
  const uint8_t sessionIdLength = body.u8();
  if (!body.ok()) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "invalid SERVER_HELLO message received.\n");
  // The major byte must match exactly, but the minor byte need only contain the version bits,
  // which leaves room for kSequenceInMacBit.
  if (major != kVersionByte || (minor & kVersionByte) != kVersionByte) {
    return refuse(TLS_ALERT_HANDSHAKE_FAILURE, "Major or minor version is invalid.\n");
  }
  // The flag is only ever set here; scsTLSClntCtxInit clears it along with the others before a new
  // handshake.
  if ((minor & kSequenceInMacBit) != 0) pCtx->flags |= TLS_FLAG_SEQ_IN_MAC;
  pal::copyBytes({pCtx->server_randomp, kRandomSize}, random);

  const pal::Bytes sessionId = body.bytes(sessionIdLength);
  if (!body.ok() || (sessionIdLength != 0 && sessionIdLength != kSessionIdSize)) {
    return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Session ID length is invalid.\n");
  }
  QEB_TRY(trace, acceptSessionId(trace, *pCtx, sessionId));

  const uint16_t suite = body.u16be();
  if (!body.ok()) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Truncated message: No cipher suite.\n");
  // The suite is judged after the session id, because whether the session resumes decides which
  // rule applies to it.
  QEB_TRY(trace, acceptSuite(trace, refuse, *pCtx, suite));
  if (body.u8() != 0 || !body.ok()) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid compression method.\n");

  if (pCtx->has(TLS_FLAG_RESUMING)) {
    // The master secret is already known from the earlier session, so no new key material is
    // passed in. The sensor's Finished comes next, with no certificate or key exchange between.
    QEB_TRY(trace, scsTLSKeyBlockGenerate(pCtx, nullptr, 0));
    pCtx->hs_state = TLS_HS_FINISHED;
  } else {
    const bool psk = pCtx->keyExchangeMode == TLS_KEY_EXCHANGE_PSK;
    // Outside PSK the certificate request is mandatory: a TLS_HS_SERVER_HELLO_DONE arriving first
    // fails the state check in scsTLSHandshakeProcess.
    pCtx->hs_state = psk ? TLS_HS_SERVER_HELLO_DONE : TLS_HS_CERTIFICATE_REQUEST;
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsTLSCertificateRequestProcess(scsTLSClntCtx_t* pCtx, pal::ByteReader& body, uint8_t* pAlert) {
  pal::Trace trace{kSystemSession};
  const Refusal refuse{trace, pAlert};
  const uint8_t typeCount = body.u8();
  // Must be taken before the first type is read, while remaining() still counts the types. With 3
  // bytes left, a count of 1 fits and a count of 5 is refused.
  const bool typesFit = typeCount <= body.remaining();
  const uint8_t firstType = body.u8();
  body.skip(2);
  if (!body.ok() || !typesFit) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid CERTIFICATE_REQUEST message.\n");

  if (firstType != (pCtx->keyExchangeMode == TLS_KEY_EXCHANGE_ECC ? kEcdsaSignCertificate : kRsaSignCertificate)) {
    return refuse(TLS_ALERT_UNSUPPORTED_CERTIFICATE, "Unsupported certificate type.\n");
  }
  pCtx->hs_state = TLS_HS_SERVER_HELLO_DONE;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsTLSFinishedProcess(scsTLSClntCtx_t* pCtx, pal::ByteReader& body, uint8_t* pAlert) {
  pal::Trace trace{kSystemSession};
  const Refusal refuse{trace, pAlert};
  if (!pCtx->has(TLS_FLAG_READ_SECURE)) {
    return refuse(TLS_ALERT_UNEXPECTED_MESSAGE, "Invalid state: secure reading is not enabled.\n");
  }
  // The length is settled first, so the comparison below works on two ranges of equal size.
  if (body.remaining() != kVerifyDataSize) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid hash size.\n");

  pal::Secret<kVerifyDataSize> expected;
  // In a full handshake this closes the transcript. When resuming it only peeks, since the
  // client's own Finished has yet to be computed.
  QEB_TRY(trace, scsTLSHsHashFinish(pCtx, expected.data(), expected.size(), TLS_HASH_SERVER_FINISHED));
  // Constant time keeps the duration from telling how many leading bytes were right.
  if (!pal::equalInConstantTime(body.rest(), expected)) {
    return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Hashes of handshake messages don't match.\n");
  }
  pCtx->flags |= TLS_FLAG_PEER_VERIFIED;
  // When resuming, the sensor finishes first and the client's flight is still owed; in a full
  // handshake the client has already sent its Finished, so the session stands.
  if (pCtx->has(TLS_FLAG_RESUMING)) return trace.leave(writeResumingFlight(*pCtx));
  pCtx->hs_state = TLS_HS_ESTABLISHED;
  return trace.leave(QEB_RESULT_OK);
}

// Works through all messages in the buffer and moves *ppPosition past each one handled. On a
// failure it stays at the start of the message that failed. A length of 0 succeeds without doing
// anything.
qebResult_t scsTLSHandshakeProcess(scsTLSClntCtx_t* pCtx, const uint8_t** ppPosition, uint32_t length,
                                   uint8_t* pAlert) {
  pal::Trace trace{kSystemSession};
  const Refusal refuse{trace, pAlert};
  const uint8_t* const end = *ppPosition + length;
  while (*ppPosition != end) {
    // A fresh reader for each message makes in.position() count from that message's first byte.
    pal::ByteReader in{{*ppPosition, end}};
    const uint8_t type = in.u8();
    const uint32_t bodyLength = in.u24be();
    if (!in.ok()) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid handshake message header.\n");
    // hs_state holds the type of the one message that may come next, so it is compared with the
    // type byte directly. Once the sensor's Finished has been verified, no further handshake
    // message is taken.
    if (type != pCtx->hs_state || pCtx->has(TLS_FLAG_PEER_VERIFIED)) {
      return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Unexpected handshake message received.\n");
    }
    // The handler gets a reader over its own body only, so it cannot read into the next message. A
    // message that continues beyond this buffer is refused.
    pal::ByteReader body{in.bytes(bodyLength)};
    if (!in.ok()) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Handshake message length is invalid.\n");
    // Header and body are hashed together: a body of 10 bytes adds 14. A Finished is left out
    // because its verify data covers just the messages before it, and hashing it first would make
    // the check in scsTLSFinishedProcess fail.
    if (type != TLS_HS_FINISHED) QEB_TRY(trace, scsTLSHsHashUpdate(pCtx, *ppPosition, in.position()));

    switch (type) {
      case TLS_HS_SERVER_HELLO: QEB_TRY(trace, scsTLSServerHelloProcess(pCtx, body, pAlert)); break;
      case TLS_HS_CERTIFICATE_REQUEST: QEB_TRY(trace, scsTLSCertificateRequestProcess(pCtx, body, pAlert)); break;
      case TLS_HS_SERVER_HELLO_DONE: QEB_TRY(trace, scsTLSServerHelloDoneProcess(pCtx)); break;
      case TLS_HS_FINISHED: QEB_TRY(trace, scsTLSFinishedProcess(pCtx, body, pAlert)); break;
      default: return refuse(TLS_ALERT_UNEXPECTED_MESSAGE, "Unknown handshake message received.\n");
    }
    // The firmware sends no extensions: the next message starts behind the last field that was read.
    *ppPosition += kMessageHeaderSize + body.position();
  }
  return trace.leave(QEB_RESULT_OK);
}
