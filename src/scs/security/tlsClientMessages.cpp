// The client's handshake messages, and the commands that carry them.
#include "pal/crypto/palEcc.h"
#include "pal/crypto/palRsa.h"
#include "scs/protocol/qebFwCommand.h"
#include "scs/security/tlsHandshake.h"

using namespace scs;
using namespace scs::tls;

namespace {

constexpr uint32_t kCommandPrefixSize = 4;
constexpr uint32_t kRsaPreMasterSize = 48;
constexpr uint16_t kOfferedSuites[] = {TLS_SUITE_ECC, TLS_SUITE_RSA, TLS_SUITE_PSK};
constexpr uint16_t kEllipticCurvesExtension = 0x000A;
constexpr uint16_t kPointFormatsExtension = 0x000B;
constexpr uint8_t kUncompressedPoints = 0;

// Room for a pre-master secret, a key exchange or a signature.
using Scratch = pal::Secret<PAL_RSA_MAX_MODULUS_SIZE>;

using MessageWriter = qebResult_t (*)(scsTLSClntCtx_t*, pal::ByteWriter&);

// A message under construction: its header is filled in once the body has been written.
class Message {
 public:
  explicit Message(pal::ByteWriter& out) : out_{out}, start_{out.position()} { out.zeros(kMessageHeaderSize); }

  qebResult_t finish(scsTLSClntCtx_t* pCtx, scsTLSMessageType_t type) {
    if (!out_.ok()) return QEB_RESULT_SENSOR_MESSAGE_TOO_LONG;
    const pal::MutableBytes message = out_.written().subspan(start_);
    return scsTLSHandshakeHeaderWrite(pCtx, message.data(), type, message.size());
  }

 private:
  pal::ByteWriter& out_;
  uint32_t start_;
};

void startCommand(scsTLSClntCtx_t& context) {
  pal::ByteWriter{context.out_buf}.u8(QEBFW_CMD_TLS_HANDSHAKE).zeros(kCommandPrefixSize - 1);
  context.out_len = kCommandPrefixSize;
}

qebResult_t appendRecord(scsTLSClntCtx_t& context, scsTLSContentType_t type,
                         std::initializer_list<MessageWriter> writers) {
  const pal::MutableBytes room = std::span{context.out_buf}.subspan(context.out_len);
  if (room.size() < plaintextOffset(context)) return QEB_RESULT_SENSOR_MESSAGE_TOO_LONG;
  pal::ByteWriter plaintext{room.subspan(plaintextOffset(context))};
  for (const MessageWriter write : writers) QEB_CHECK(write(&context, plaintext));

  if (recordSize(context, plaintext.position()) > room.size()) return QEB_RESULT_SENSOR_MESSAGE_TOO_LONG;
  return scsTLSRecordPack(&context, room.data(), type, plaintext.position());
}

qebResult_t appendFinished(scsTLSClntCtx_t& context) {
  QEB_CHECK(appendRecord(context, TLS_CONTENT_CHANGE_CIPHER_SPEC, {scsTLSChangeCipherSpecWrite}));
  QEB_CHECK(scsTLSWriteCipherSuiteActivate(&context));
  return appendRecord(context, TLS_CONTENT_HANDSHAKE, {scsTLSFinishedWrite});
}

// The layout of RFC 4279, with an empty identity.
uint32_t exchangePsk(scsTLSClntCtx_t& context, Scratch& preMaster, pal::ByteWriter& out) {
  out.u16be(0);
  pal::ByteWriter secret{preMaster};
  secret.u16be(kPskSize).zeros(kPskSize).u16be(kPskSize).bytes(context.pskp);
  context.pskp.reset();
  return secret.position();
}

qebResult_t exchangeByPublicKey(scsTLSClntCtx_t& context, Scratch& preMaster, uint32_t& length, pal::ByteWriter& out) {
  length = preMaster.size();
  if (context.keyExchangeMode == TLS_KEY_EXCHANGE_RSA) {
    length = kRsaPreMasterSize;
    QEB_CHECK(scsTLSGetRandom(preMaster.data(), length));
    preMaster[0] = preMaster[1] = kVersionByte;
  }
  Scratch exchange;
  uint32_t exchangeLength = exchange.size();
  QEB_CHECK(context.cipher_specp->keyExchange(&context, preMaster.data(), &length, exchange.data(), &exchangeLength));
  out.bytes({exchange.data(), exchangeLength});
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsTLSHandshakeHeaderWrite(scsTLSClntCtx_t* pCtx, uint8_t* pMessage, uint8_t type, uint32_t totalLength) {
  pal::ByteWriter{{pMessage, totalLength}}.u8(type).u24be(totalLength - kMessageHeaderSize);
  return type != TLS_HS_FINISHED ? scsTLSHsHashUpdate(pCtx, pMessage, totalLength) : QEB_RESULT_OK;
}

qebResult_t scsTLSClientHelloWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out) {
  pal::Trace trace{kSystemSession};
  QEB_TRY_OR(trace, error, pCtx->client_randomp.allocate(2 * kRandomSize),
             "Memory allocation for client random failed.\n");
  pCtx->server_randomp = pCtx->client_randomp.data() + kRandomSize;
  QEB_TRY(trace, scsTLSGetRandom(pCtx->client_randomp.data(), kRandomSize));

  Message message{out};
  out.u8(kVersionByte).u8(kVersionByte).bytes(pCtx->client_randomp.span().first(kRandomSize));
  // The firmware expects an id of full length even when there is nothing to resume.
  out.u8(kSessionIdSize).bytes(pCtx->session_idp).zeros(kSessionIdSize - pCtx->session_idp.size());
  out.u16be(sizeof(kOfferedSuites));
  for (const uint16_t suite : kOfferedSuites) out.u16be(suite);
  out.u8(0);  // no compression methods

  // The extensions come without their total length.
  if (pCtx->keyExchangeMode == TLS_KEY_EXCHANGE_ECC) {
    const palEccDomainParams_t* domain = palCryptoEccDomainParamsGet(pCtx->hECCDomainParameters.get());
    if (domain == nullptr) return trace.leave(QEB_RESULT_SYS_ERROR);
    out.u16be(kEllipticCurvesExtension).u16be(4).u16be(2).u16be(domain->curveId);
    out.u16be(kPointFormatsExtension).u16be(2).u8(1).u8(kUncompressedPoints);
  }
  pCtx->hs_state = TLS_HS_SERVER_HELLO;
  return trace.leave(message.finish(pCtx, TLS_HS_CLIENT_HELLO));
}

qebResult_t scsTLSCertificateWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out) {
  pal::Trace trace{kSystemSession};
  Message message{out};
  const pal::Bytes certificate = pCtx->client_certp;
  out.u24be(certificate.size()).u24be(certificate.size()).zeros(2).bytes(certificate);
  return trace.leave(message.finish(pCtx, TLS_HS_CERTIFICATE));
}

qebResult_t scsTLSClientKeyExchangeWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out) {
  pal::Trace trace{kSystemSession};
  Message message{out};
  Scratch preMaster;
  uint32_t length = 0;
  if (pCtx->keyExchangeMode == TLS_KEY_EXCHANGE_PSK) {
    length = exchangePsk(*pCtx, preMaster, out);
  } else {
    QEB_TRY(trace, exchangeByPublicKey(*pCtx, preMaster, length, out));
  }
  QEB_TRY(trace, scsTLSKeyBlockGenerate(pCtx, preMaster.data(), length));
  return trace.leave(message.finish(pCtx, TLS_HS_CLIENT_KEY_EXCHANGE));
}

qebResult_t scsTLSCertificateVerifyWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out) {
  pal::Trace trace{kSystemSession};
  pal::Sha256Digest transcript{};
  QEB_TRY(trace, scsTLSHsHashFinish(pCtx, transcript.data(), transcript.size(), TLS_HASH_RAW));
  Scratch signature;
  uint32_t length = signature.size();
  QEB_TRY_OR(
      trace, warn,
      pCtx->cipher_specp->pk_signver_funcp(pCtx, transcript.data(), transcript.size(), signature.data(), &length),
      "RSA private encryption failed.\n");
  pCtx->hHostPrivateKey.reset();

  Message message{out};
  out.bytes({signature.data(), length});
  return trace.leave(message.finish(pCtx, TLS_HS_CERTIFICATE_VERIFY));
}

qebResult_t scsTLSChangeCipherSpecWrite(scsTLSClntCtx_t* /*pCtx*/, pal::ByteWriter& out) {
  return out.u8(kChangeCipherSpec).ok() ? QEB_RESULT_OK : QEB_RESULT_SENSOR_MESSAGE_TOO_LONG;
}

qebResult_t scsTLSFinishedWrite(scsTLSClntCtx_t* pCtx, pal::ByteWriter& out) {
  pal::Trace trace{kSystemSession};
  pal::Secret<kVerifyDataSize> verifyData;
  QEB_TRY(trace, scsTLSHsHashFinish(pCtx, verifyData.data(), verifyData.size(), TLS_HASH_CLIENT_FINISHED));
  Message message{out};
  out.bytes(verifyData);
  return trace.leave(message.finish(pCtx, TLS_HS_FINISHED));
}

qebResult_t scsTLSHandshakeStart(scsTLSClntCtx_t* pCtx) {
  pal::Trace trace{kSystemSession};
  startCommand(*pCtx);
  return trace.leave(appendRecord(*pCtx, TLS_CONTENT_HANDSHAKE, {scsTLSClientHelloWrite}));
}

qebResult_t scsTLSServerHelloDoneProcess(scsTLSClntCtx_t* pCtx) {
  pal::Trace trace{kSystemSession};
  startCommand(*pCtx);
  if (pCtx->keyExchangeMode == TLS_KEY_EXCHANGE_PSK) {
    QEB_TRY(trace, appendRecord(*pCtx, TLS_CONTENT_HANDSHAKE, {scsTLSClientKeyExchangeWrite}));
  } else {
    QEB_TRY(trace, appendRecord(*pCtx, TLS_CONTENT_HANDSHAKE,
                                {scsTLSCertificateWrite, scsTLSClientKeyExchangeWrite, scsTLSCertificateVerifyWrite}));
  }
  QEB_TRY(trace, appendFinished(*pCtx));
  pCtx->hs_state = TLS_HS_FINISHED;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t tls::writeResumingFlight(scsTLSClntCtx_t& context) {
  startCommand(context);
  return appendFinished(context);
}
