// Records from the sensor. Nothing in them is trusted before its MAC is.
#include "scs/security/tlsHandshake.h"

using namespace scs;
using namespace scs::tls;

namespace {

constexpr uint32_t kMaxClearAlertSize = 15;

// IV, MAC and one block: whatever the padding byte says, if it is below the block size the plaintext fits.
constexpr uint32_t kMinProtectedSize = kBlockSize + kMacSize + kBlockSize;

// The MAC does not cover the padding. Were only its last byte checked, a forged last block would pass once in 256
// tries, and each time give away a byte of plaintext.
bool isPadding(pal::Bytes padding) {
  uint8_t difference = 0;
  for (const uint8_t byte : padding) difference |= byte ^ padding.back();
  return difference == 0;
}

// Walks the records of one reply.
class Receiver {
 public:
  Receiver(scsTLSClntCtx_t& context, pal::MutableBytes reply, pal::Log& log)
      : context_{context}, rest_{reply}, log_{log} {}

  qebResult_t run() {
    context_.out_len = 0;
    for (bool first = true; !rest_.empty() && !atFiller(); first = false) {
      uint8_t type = 0;
      pal::MutableBytes body;
      QEB_CHECK(takeRecord(type, body));
      // The firmware sends short alerts in clear also inside a session.
      const bool clearAlert = type == TLS_CONTENT_ALERT && body.size() <= kMaxClearAlertSize;
      if (context_.has(TLS_FLAG_READ_SECURE) && !clearAlert) QEB_CHECK(unprotect(type, body));
      QEB_CHECK(dispatch(type, body, first));
    }
    return QEB_RESULT_OK;
  }

 private:
  // The sensor is never told; the caller drops the session.
  qebResult_t raise(uint8_t alert) {
    context_.alertPending = 1;
    return log_.warn(QEB_RESULT_SENSOR_MALFUNCTION, "TLS alert: description = %d\n", alert);
  }

  qebResult_t refuse(scsTLSAlert_t alert, const char* reason) {
    log_.warn(reason);
    return raise(alert);
  }

  // Once a reply has said all that is due, the rest of the transfer may be filler.
  bool atFiller() const {
    const bool complete = context_.out_len != 0 || context_.hs_state == TLS_HS_ESTABLISHED;
    return complete && (rest_.front() == 0x00 || rest_.front() == 0xFF);
  }

  qebResult_t takeRecord(uint8_t& type, pal::MutableBytes& body) {
    pal::ByteReader in{rest_};
    type = in.u8();
    const uint8_t major = in.u8();
    const uint8_t minor = in.u8();
    const uint16_t length = in.u16be();
    if (!in.ok()) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Record header length is invalid.\n");
    if (major != kVersionByte || minor != kVersionByte) {
      return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid minor or major version.\n");
    }
    if (length == 0) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Record length exceeded the limit.\n");
    if (length > in.remaining()) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Message length is invalid.\n");

    body = rest_.subspan(kHeaderSize, length);
    rest_ = rest_.subspan(kHeaderSize + length);
    return QEB_RESULT_OK;
  }

  // Decrypts in place and narrows `body` to the plaintext.
  qebResult_t unprotect(uint8_t type, pal::MutableBytes& body) {
    if (body.size() < kMinProtectedSize) return refuse(TLS_ALERT_BAD_RECORD_MAC, "Invalid MAC size.\n");
    if (body.size() % kBlockSize != 0) return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid record length.\n");
    const pal::MutableBytes sealed = body.subspan(kBlockSize);
    QEB_CHECK(scsTLSAesEncDec(&context_, sealed.data(), sealed.data(), sealed.size(), body.data(), 0));

    const uint32_t padding = sealed.back() + 1U;
    if (padding > kBlockSize || !isPadding(sealed.last(padding))) {
      return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid padding length.\n");
    }
    body = sealed.first(sealed.size() - padding - kMacSize);
    const pal::MutableBytes mac = sealed.subspan(body.size(), kMacSize);

    pal::Sha256Digest expected{};
    QEB_CHECK(scsTLSMacSha(&context_, context_.read_mac_secretp, context_.read_seq_num.data(), type, body.data(),
                           body.size(), expected.data()));
    if (!pal::equalInConstantTime(mac, expected)) return refuse(TLS_ALERT_BAD_RECORD_MAC, "Invalid MAC.\n");
    pal::wipe(mac.data(), mac.size());
    return QEB_RESULT_OK;
  }

  qebResult_t dispatch(uint8_t type, pal::Bytes plaintext, bool first) {
    switch (type) {
      case TLS_CONTENT_CHANGE_CIPHER_SPEC: return onChangeCipherSpec(plaintext);
      case TLS_CONTENT_ALERT: return onAlert(plaintext);
      case TLS_CONTENT_HANDSHAKE: return onHandshake(plaintext);
      case TLS_CONTENT_APPLICATION_DATA: return onApplicationData(plaintext, first);
      default: return refuse(TLS_ALERT_UNEXPECTED_MESSAGE, "Unknown message received.\n");
    }
  }

  qebResult_t onChangeCipherSpec(pal::Bytes plaintext) {
    if (context_.hs_state != TLS_HS_FINISHED) return refuse(TLS_ALERT_UNEXPECTED_MESSAGE, "Invalid state.\n");
    if (plaintext.empty() || plaintext[0] != kChangeCipherSpec) {
      return refuse(TLS_ALERT_ILLEGAL_PARAMETER, "Invalid CHANGE_CIPHER_SPEC message.\n");
    }
    return scsTLSReadCipherSuiteActivate(&context_);
  }

  qebResult_t onAlert(pal::Bytes plaintext) {
    if (plaintext.size() < 2) return raise(TLS_ALERT_ILLEGAL_PARAMETER);
    const uint8_t level = context_.rcvdAlertLevel = plaintext[0];
    const uint8_t description = context_.rcvdAlertDescription = plaintext[1];

    // Anyone can send the confirmation, which comes in clear: it counts only after the sensor has proved itself.
    const bool confirmationDue =
        context_.has(TLS_FLAG_RESUMING) && context_.has(TLS_FLAG_PEER_VERIFIED) && context_.hs_state == TLS_HS_FINISHED;
    if (confirmationDue && level == kAlertLevelWarning && description == TLS_ALERT_SESSION_RESUMED) {
      context_.hs_state = TLS_HS_ESTABLISHED;
      log_.status("TLS Session is successfully resumed!\n");
    } else if (description == TLS_ALERT_CLOSE_NOTIFY) {
      log_.status("Session close confirmed by the server.\n");
    } else {
      return log_.warn(QEB_RESULT_SENSOR_MALFUNCTION, "TLS Alert received: level = %d; description = %d\n", level,
                       description);
    }
    return QEB_RESULT_OK;
  }

  qebResult_t onHandshake(pal::Bytes plaintext) {
    uint8_t alert = 0;
    const uint8_t* position = plaintext.data();
    const qebResult_t result = scsTLSHandshakeProcess(&context_, &position, plaintext.size(), &alert);
    return alert != 0 ? raise(alert) : result;
  }

  // The command path takes the reply from a fixed place, which only the first record's MAC covers.
  qebResult_t onApplicationData(pal::Bytes plaintext, bool first) {
    if (context_.hs_state != TLS_HS_ESTABLISHED || !context_.has(TLS_FLAG_READ_SECURE)) {
      return refuse(TLS_ALERT_UNEXPECTED_MESSAGE,
                    "Unexpected application data message.                                       "
                    "TLS session is not established yet.\n");
    }
    if (!first) return refuse(TLS_ALERT_UNEXPECTED_MESSAGE, "Application data is not the first record.\n");
    context_.out_len = plaintext.size();
    return QEB_RESULT_OK;
  }

  scsTLSClntCtx_t& context_;
  pal::MutableBytes rest_;
  pal::Log& log_;
};

}  // namespace

qebResult_t scsTLSProcess(scsTLSClntCtx_t* pCtx, uint8_t* pData, uint32_t length) {
  pal::Trace trace{kSystemSession};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "TLS context is not initialized.\n");
  return trace.leave(Receiver{*pCtx, pal::bytesOf(qebBlobData_s{length, pData}), trace}.run());
}
