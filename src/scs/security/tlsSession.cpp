// The life of a session's context, and the command path's way through it.
#include "pal/crypto/palSecureWrap.h"
#include "scs/security/tlsHandshake.h"

using namespace scs;
using namespace scs::tls;

namespace {

// {u16 suite, u32 key exchange mode, session id, master secret}, little-endian.
using scsTLSSessionData_t = pal::Secret<2 + 4 + kSessionIdSize + kMasterSecretSize>;
// Also the length that marks a blob as unwrapped data, and it counts the bytes correctly only
// while pal::Secret holds nothing besides them.
constexpr uint32_t kSessionDataSize = sizeof(scsTLSSessionData_t);

// Accepts a null context, so callers can pass the device's pointer unchecked.
bool isEstablished(const scsTLSClntCtx_t* context) {
  return context != nullptr && context->hs_state == TLS_HS_ESTABLISHED;
}

// The handshake's own records, and every command outside a session, pass untouched.
bool protectsCommands(const pal::Log& log, const scsTLSClntCtx_t* context) {
  // The order matters: null must be ruled out before the fields are read. establishState follows
  // the whole set-up and hs_state the handshake alone, and both must be complete.
  if (context == nullptr) {
    log.notice("TLS context is not initialized.\n");
  } else if (context->establishState != TLS_INIT_DONE) {
    log.notice("Clear session - NO TLS.\n");
  } else if (!isEstablished(context)) {
    log.notice("TLS session is not established.\n");
  } else {
    return true;
  }
  return false;
}

// The length decides the form: exactly kSessionDataSize bytes are copied as they are, and any
// other length goes through palSecureUnwrap.
qebResult_t unwrapSessionData(const qebBlobData_s& blob, scsTLSSessionData_t& data) {
  if (blob.pData == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (blob.length == kSessionDataSize) {
    pal::copyBytes(data, pal::bytesOf(blob));
    return QEB_RESULT_OK;
  }
  pal::Secret<pal::wrappedSize(kSessionDataSize)> room;
  qebBlobData_s clear = pal::blobOf(room);
  QEB_CHECK(palSecureUnwrap(&blob, &clear, nullptr, nullptr, 0));
  // Unwrapping may succeed on data of another size; only the exact size can be split into the four
  // fields.
  if (clear.length != kSessionDataSize) return QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  pal::copyBytes(data, room);
  return QEB_RESULT_OK;
}

// Builds a context that holds just what a resumption needs, then lets scsTLSClntCtxInit fill in
// the rest. Expects the device to have no context, which scsTLSDataRestore checks.
qebResult_t restore(pal::Log& log, scsSensorDevice_t& device, const qebBlobData_s& blob) {
  scsTLSSessionData_t data;
  const bool readable = unwrapSessionData(blob, data) == QEB_RESULT_OK;
  pal::ByteReader in{data};
  const scsTLSCipherSpec_t* spec = scsTLSCipherSpecFind(in.u16());
  const uint32_t mode = in.u32();
  // The fields were read before it is known whether the blob was readable, so nothing may use them
  // ahead of this test. The null suite is turned down because acceptSuite could not resume with
  // it, and the mode is bounded before its cast to the enumeration.
  if (!readable || spec == nullptr || spec->suite == TLS_SUITE_NULL || mode > TLS_KEY_EXCHANGE_PSK) {
    return log.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Incorrect TLS data is provided\n");
  }

  auto context = pal::make<scsTLSClntCtx_t>();
  // The reads follow the layout of scsTLSSessionData_t: the id here, then the master secret. Until
  // the release below, a failure frees the context with its owner.
  if (!context || context->session_idp.assign(in.bytes(kSessionIdSize)) != QEB_RESULT_OK) {
    return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  in.copyTo(context->master_secret);
  context->cipher_specp = spec;
  // The device must own the context before the call: scsTLSClntCtxInit finds a pointer that is not
  // null and so keeps the id, secret and cipher spec. If it fails, it frees the context and clears
  // the device's pointer.
  device.pSSLClntCtx = context.release();
  return scsTLSClntCtxInit(&device.pSSLClntCtx, static_cast<scsTLSKeyExchangeMode_t>(mode));
}

}  // namespace

// Creates a context or restarts an existing one. A restart keeps session_idp, master_secret and
// cipher_specp, which lets scsTLSSuspendSession and restore lead to a resumed handshake.
qebResult_t scsTLSClntCtxInit(scsTLSClntCtx_t** ppCtx, scsTLSKeyExchangeMode_t mode) {
  pal::Trace trace{kSystemSession};
  if (ppCtx == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (*ppCtx == nullptr) {
    *ppCtx = pal::make<scsTLSClntCtx_t>().release();
    if (*ppCtx == nullptr) {
      return trace.error(QEB_RESULT_SYS_OUT_OF_MEMORY, "Memory allocation for TLS context failed.\n");
    }
    (*ppCtx)->cipher_specp = scsTLSCipherSpecFind(TLS_SUITE_NULL);
  }

  scsTLSClntCtx_t& context = **ppCtx;
  // Dropping TLS_FLAG_PEER_VERIFIED and TLS_FLAG_READ_SECURE with the rest is what allows a new
  // handshake on a used context.
  context.flags = 0;
  context.key_block.fill(0);
  context.write_seq_num = {};
  context.read_seq_num = {};
  context.out_len = 0;
  context.alertPending = 0;
  context.closeAlertSent = 0;
  context.hs_state = TLS_HS_NONE;
  context.keyExchangeMode = mode;
  // A pre-shared key needs no server certificate, so the set-up enters at a different step.
  context.establishState = mode == TLS_KEY_EXCHANGE_PSK ? TLS_INIT_PSK_GET : TLS_INIT_SRVR_CERT_GET;

  // A context without a transcript could never finish a handshake.
  const qebResult_t result = scsTLSHsHashInit(&context);
  if (result != QEB_RESULT_OK) scsTLSCtxFree(ppCtx);
  return trace.leave(result);
}

qebResult_t scsTLSInitCallbacks(scsSensorDevice_t* /*pDevice*/) { return QEB_RESULT_OK; }

void scsTLSCtxFree(scsTLSClntCtx_t** ppCtx) {
  // The caller's pointer is cleared before the context is destroyed, so it never refers to a freed
  // one.
  if (ppCtx != nullptr) pal::destroy(std::exchange(*ppCtx, nullptr));
}

// On success under a session, *ppRequest is replaced by a new record and the old buffer is freed,
// so the request must come from the pal allocator and the caller must keep no other pointer to it.
qebResult_t scsTLSEncrypt(scsSensorDevice_t* pDevice, uint8_t** ppRequest, uint32_t* pRequestLength,
                          qebBlobData_s* pReply) {
  pal::Trace trace{kSystemSession};
  return underLock(trace, pDevice, [&] {
    scsTLSClntCtx_t* const context = pDevice->pSSLClntCtx;
    if (context != nullptr && pReply != nullptr) {
      // Checked before adding, as the sum would wrap around to a small length. The reply grows
      // whenever a context exists, even if the command itself then goes out in the clear.
      if (pReply->length > UINT32_MAX - SCS_TLS_RECORD_OVERHEAD) return QEB_RESULT_GEN_BAD_PARAM;
      pReply->length += SCS_TLS_RECORD_OVERHEAD;
    }
    // Once the close alert has been sent, commands pass through unencrypted.
    if (!protectsCommands(trace, context) || context->closeAlertSent != 0) return QEB_RESULT_OK;
    if (ppRequest == nullptr || *ppRequest == nullptr || pRequestLength == nullptr) {
      return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer received.\n");
    }

    QEB_CHECK(scsTLSAppDataWrite(context, *ppRequest, *pRequestLength));
    // The record is put in place first and only then is the old request freed; ownership leaves
    // the context with release().
    pal::deallocate(std::exchange(*ppRequest, context->pAppRecord.release()));
    *pRequestLength = context->out_len;
    return QEB_RESULT_OK;
  });
}

// Decrypts within the caller's buffer and shortens *pReplyLength to the plaintext; outside a
// session both stay as they are.
qebResult_t scsTLSDecrypt(scsSensorDevice_t* pDevice, uint8_t* pReply, uint32_t* pReplyLength) {
  pal::Trace trace{kSystemSession};
  return underLock(trace, pDevice, [&] {
    scsTLSClntCtx_t* const context = pDevice->pSSLClntCtx;
    if (!protectsCommands(trace, context)) return QEB_RESULT_OK;
    if (pReply == nullptr || pReplyLength == nullptr) {
      return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer received.\n");
    }

    if (const qebResult_t result = scsTLSProcess(context, pReply, *pReplyLength); result != QEB_RESULT_OK) {
      pal::wipe(pReply, *pReplyLength);  // what was decrypted of it, which nobody reads
      return result;
    }
    // The plaintext moves to the front. What it leaves behind lies beyond the reply's new length, out of reach of
    // whoever wipes the reply, and may be the end of fingerprint data.
    const uint32_t length = context->out_len;
    // Source and target may overlap, which memmove allows. A plaintext of 100 bytes ends up in
    // bytes 0 to 99, and everything from byte 100 to the old end is wiped below. With length 0 the
    // whole reply is wiped.
    if (length != 0) std::memmove(pReply, pReply + kHeaderSize + kBlockSize, length);
    pal::wipe(pReply + length, *pReplyLength - length);
    *pReplyLength = length;
    return QEB_RESULT_OK;
  });
}

uint32_t scsTLSIsInSecureSession(scsSensorDevice_t* pDevice) {
  pal::Trace trace{kSystemSession};
  // Stays 0 if the body under the lock does not run, since underLock's own result is not looked
  // at.
  uint32_t established = 0;
  underLock(trace, pDevice, [&] {
    established = isEstablished(pDevice->pSSLClntCtx);
    return QEB_RESULT_OK;
  });
  return trace.leave(established);
}

uint32_t scsTLSHasSession(scsSensorDevice_t* pDevice) {
  pal::Trace trace{kSystemSession};
  uint32_t kept = 0;
  underLock(trace, pDevice, [&] {
    const scsTLSClntCtx_t* context = pDevice->pSSLClntCtx;
    // A stored id is enough: after scsTLSSuspendSession the session is no longer established but
    // can still be resumed.
    kept = isEstablished(context) || (context != nullptr && context->session_idp);
    return QEB_RESULT_OK;
  });
  return trace.leave(kept);
}

uint32_t scsTLSIsCloseAlertSent(scsSensorDevice_t* pDevice) {
  pal::Trace trace{kSystemSession};
  uint32_t sent = 0;
  underLock(trace, pDevice, [&] {
    if (pDevice->pSSLClntCtx != nullptr) sent = pDevice->pSSLClntCtx->closeAlertSent;
    return QEB_RESULT_OK;
  });
  return trace.leave(sent);
}

qebResult_t scsTLSGetSessionKeyLength(scsSensorDevice_t* pDevice, uint8_t* pKeyLength) {
  pal::Trace trace{kSystemSession};
  return underLock(trace, pDevice, [&] {
    if (pKeyLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer received.\n");
    const scsTLSClntCtx_t* context = pDevice->pSSLClntCtx;
    // Goes by the set-up state, and the null test comes first so that cipher_specp is read only
    // from a real context.
    const bool done = context != nullptr && context->establishState == TLS_INIT_DONE;
    *pKeyLength = done ? static_cast<uint8_t>(context->cipher_specp->keyLength) : 0;
    // A length of 0 is an error to the caller, yet *pKeyLength has been written by then.
    if (*pKeyLength == 0) return trace.warn(QEB_RESULT_SENSOR_NO_SECURE_SESSION, "TLS session is not established.\n");
    return QEB_RESULT_OK;
  });
}

qebResult_t scsTLSSessionClose(scsSensorDevice_t* pDevice, uint32_t sendAlert) {
  pal::Trace trace{kSystemSession};
  return underLock(trace, pDevice, [&] {
    // Only the value 1 asks for an alert, and one that has already gone out is not repeated.
    const bool alertDue =
        sendAlert == 1 && pDevice->pSSLClntCtx != nullptr && pDevice->pSSLClntCtx->closeAlertSent == 0;
    const qebResult_t result = alertDue ? scsTLSAlertNotify(pDevice) : QEB_RESULT_OK;
    // The context goes even if the alert failed, and the id and master secret with it, so this
    // session cannot be resumed from the device. The result still reports the alert.
    scsTLSCtxFree(&pDevice->pSSLClntCtx);
    return result;
  });
}

// Ends the session but keeps what a resumption needs, unlike scsTLSSessionClose.
qebResult_t scsTLSSuspendSession(scsSensorDevice_t* pDevice, uint32_t sendAlert) {
  pal::Trace trace{kSystemSession};
  return underLock(trace, pDevice, [&] {
    if (!isEstablished(pDevice->pSSLClntCtx)) {
      // A handshake that never completed leaves nothing worth resuming, so the context is dropped
      // and the call still succeeds.
      scsTLSCtxFree(&pDevice->pSSLClntCtx);
      return trace.warn(QEB_RESULT_OK, "TLS session is not established.\n");
    }
    const qebResult_t alerted = sendAlert != 0 ? scsTLSAlertNotify(pDevice) : QEB_RESULT_OK;
    // A bad answer to the alert has made the command path drop the session.
    if (pDevice->pSSLClntCtx == nullptr) return QEB_RESULT_SENSOR_MALFUNCTION;

    // The restart happens even if the alert failed, but the alert's error takes precedence in the
    // result.
    const qebResult_t restarted = scsTLSClntCtxInit(&pDevice->pSSLClntCtx, pDevice->pSSLClntCtx->keyExchangeMode);
    return alerted != QEB_RESULT_OK ? alerted : restarted;
  });
}

qebResult_t scsTLSDataGet(scsSensorDevice_t* pDevice, qebBlobData_s* pBlob) {
  pal::Trace trace{kSystemSession};
  return underLock(trace, pDevice, [&] {
    if (pBlob == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer received.\n");
    const scsTLSClntCtx_t* context = pDevice->pSSLClntCtx;
    // Having nothing to export counts as success and leaves *pBlob untouched, so the caller must
    // prepare the blob beforehand to tell the two outcomes apart.
    if (context == nullptr || !context->session_idp) {
      return trace.warn(QEB_RESULT_OK, "The TLS session context is NULL\n");
    }

    scsTLSSessionData_t data;
    pal::ByteWriter out{data};
    // The order and widths must match what restore reads. An id is stored only at kSessionIdSize
    // bytes, so the fields fill the data exactly.
    out.u16(context->cipher_specp->suite).u32(context->keyExchangeMode);
    out.bytes(context->session_idp).bytes(context->master_secret);

    pal::Buffer<> wrapped;
    if (wrapped.allocate(pal::wrappedSize(kSessionDataSize)) != QEB_RESULT_OK) {
      return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
    }
    const qebBlobData_s clear = pal::blobOf(data);
    qebBlobData_s sealed = wrapped.blob();
    // A failure returns here with *pBlob unchanged, and the buffer frees itself. On success its
    // memory passes to the caller.
    QEB_CHECK(palSecureWrap(&clear, &sealed, nullptr, nullptr, 0));
    *pBlob = {sealed.length, wrapped.release()};
    return QEB_RESULT_OK;
  });
}

qebResult_t scsTLSDataRestore(scsSensorDevice_t* pDevice, const qebBlobData_s* pBlob) {
  pal::Trace trace{kSystemSession};
  return underLock(trace, pDevice, [&] {
    if (pBlob == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer received.\n");
    // An existing context wins: the blob is ignored and the call still reports success.
    if (pDevice->pSSLClntCtx != nullptr) return trace.warn(QEB_RESULT_OK, "The TLS session context is already exist\n");
    return restore(trace, *pDevice, *pBlob);
  });
}
