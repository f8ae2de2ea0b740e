// Records on their way to the sensor.
#include "scs/protocol/scsCommand.h"
#include "scs/security/tlsRecord.h"

using namespace scs;
using namespace scs::tls;

namespace {

// The longest plaintext whose protected body still fits the record's 16-bit length.
constexpr uint32_t kMaxPlaintext = 65471;
constexpr uint32_t kAlertReplySize = 2404;

uint32_t paddingSize(uint32_t plaintextLength) { return kBlockSize - (plaintextLength + kMacSize) % kBlockSize; }

// `body` is the IV's place, the plaintext, and room for MAC and padding.
qebResult_t protect(scsTLSClntCtx_t& context, uint8_t contentType, pal::MutableBytes body, uint32_t length) {
  pal::ByteWriter out{body};
  const pal::MutableBytes iv = out.reserve(kBlockSize);
  const pal::MutableBytes plaintext = out.reserve(length);
  const pal::MutableBytes mac = out.reserve(kMacSize);
  out.fill(paddingSize(length), static_cast<uint8_t>(paddingSize(length) - 1));

  QEB_CHECK(scsTLSMacSha(&context, context.write_mac_secretp, context.write_seq_num.data(), contentType,
                         plaintext.data(), length, mac.data()));
  std::array<uint8_t, kBlockSize> chain{};
  QEB_CHECK(scsTLSGetRandom(chain.data(), kBlockSize));
  pal::copyBytes(iv, chain);
  return scsTLSAesEncDec(&context, plaintext.data(), plaintext.data(), body.size() - kBlockSize, chain.data(), 1);
}

bool isFatal(uint8_t description) {
  return description == TLS_ALERT_UNEXPECTED_MESSAGE || description == TLS_ALERT_BAD_RECORD_MAC ||
         description == TLS_ALERT_HANDSHAKE_FAILURE || description == TLS_ALERT_ILLEGAL_PARAMETER;
}

}  // namespace

uint32_t tls::plaintextOffset(const scsTLSClntCtx_t& context) {
  return context.has(TLS_FLAG_WRITE_SECURE) ? kHeaderSize + kBlockSize : kHeaderSize;
}

uint32_t tls::recordSize(const scsTLSClntCtx_t& context, uint32_t plaintextLength) {
  const uint32_t trailer = context.has(TLS_FLAG_WRITE_SECURE) ? kMacSize + paddingSize(plaintextLength) : 0;
  return plaintextOffset(context) + plaintextLength + trailer;
}

qebResult_t scsTLSRecordPack(scsTLSClntCtx_t* pCtx, uint8_t* pRecord, uint8_t contentType, uint32_t length) {
  const pal::MutableBytes record{pRecord, recordSize(*pCtx, length)};
  const pal::MutableBytes body = record.subspan(kHeaderSize);
  if (pCtx->has(TLS_FLAG_WRITE_SECURE)) QEB_CHECK(protect(*pCtx, contentType, body, length));
  pal::ByteWriter{record}.u8(contentType).u8(kVersionByte).u8(kVersionByte).u16be(body.size());
  pCtx->out_len += record.size();
  return QEB_RESULT_OK;
}

qebResult_t scsTLSAppDataWrite(scsTLSClntCtx_t* pCtx, const uint8_t* pMessage, uint32_t length) {
  pal::Trace trace{kSystemSession};
  pCtx->out_len = 0;
  if (pCtx->hs_state != TLS_HS_ESTABLISHED || !pCtx->has(TLS_FLAG_WRITE_SECURE)) {
    return trace.warn(QEB_RESULT_SENSOR_NO_SECURE_SESSION,
                      "Unexpected application data message.                               "
                      "TLS session is not established yet.\n");
  }
  if (length > kMaxPlaintext) {
    return trace.warn(QEB_RESULT_SENSOR_MESSAGE_TOO_LONG, "Maximal allowed plaintext size is exceeded.\n");
  }

  pal::Buffer<> record;
  QEB_TRY_OR(trace, error, record.allocate(recordSize(*pCtx, length)),
             "Memory allocation for application data failed.\n");
  pal::copyBytes(record.span().subspan(plaintextOffset(*pCtx)), {pMessage, length});
  QEB_TRY(trace, scsTLSRecordPack(pCtx, record.data(), TLS_CONTENT_APPLICATION_DATA, length));
  pCtx->pAppRecord = std::move(record);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsTLSAlertWrite(scsTLSClntCtx_t* pCtx, uint8_t* pRecord, uint8_t description) {
  pal::Trace trace{kSystemSession};
  pCtx->out_len = 0;
  pCtx->sentAlertLevel = isFatal(description) ? kAlertLevelFatal : kAlertLevelWarning;
  pCtx->sentAlertDescription = description;

  const std::array<uint8_t, 2> alert{pCtx->sentAlertLevel, description};
  pal::copyBytes({pRecord + plaintextOffset(*pCtx), alert.size()}, alert);
  return trace.leave(scsTLSRecordPack(pCtx, pRecord, TLS_CONTENT_ALERT, alert.size()));
}

qebResult_t scsTLSAlertNotify(scsSensorDevice_t* pDevice) {
  pal::Trace trace{kSystemSession};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device handle received.\n");
  scsTLSClntCtx_t* const context = pDevice->pSSLClntCtx;
  if (context == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "TLS context is NULL.\n");
  if (context->closeAlertSent != 0) {
    return trace.warn(QEB_RESULT_SENSOR_MALFUNCTION, "TLS alert: level = %d; description = %d\n",
                      context->sentAlertLevel, context->sentAlertDescription);
  }

  trace.status("TLS send close alert.\n");
  QEB_TRY(trace, scsTLSAlertWrite(context, context->out_buf.data(), TLS_ALERT_CLOSE_NOTIFY));
  const uint32_t length = context->out_len;
  pal::Buffer<> request;
  if (request.assign({context->out_buf.data(), length}) != QEB_RESULT_OK) return trace.outOfMemory();

  // Set first, so that the command path lets the record pass as it is. The session is over whatever the answer.
  context->closeAlertSent = 1;
  scsSend(pDevice, request.release(), length, kAlertReplySize, nullptr, nullptr);
  return trace.leave(QEB_RESULT_OK);
}
