// All work is done in a private copy, and the output is written last. That lets callers wrap and unwrap in place, and
// leaves them their input after a failure.
#include "pal/crypto/palSecureWrap.h"

#include "pal/crypto/palSecureContext.h"
#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"

using namespace pal;

namespace {

constexpr uint32_t kBlockSize = PAL_AES_BLOCK_SIZE;
constexpr uint32_t kMacSize = PAL_SHA256_SIZE;
constexpr uint32_t kLengthFieldSize = sizeof(uint32_t);

// Which of the optional parts a blob has. They lie in this order, and the MAC follows.
struct Shape {
  bool encrypted;        // an IV in front, ciphertext behind the clear bytes
  uint32_t clearLength;  // data bytes that stay readable
  bool extended;         // the clear length is stored

  // Only an encrypted blob carries an IV, so this also tells unseal where the data begin.
  uint32_t ivSize() const { return encrypted ? kBlockSize : 0; }

  // Everything but the ciphertext.
  int64_t frameSize() const { return int64_t{clearLength} + ivSize() + (extended ? kLengthFieldSize : 0) + kMacSize; }
};

// Its frame is 16 + 0 + 0 + 32 = 48 bytes: the IV and the MAC.
constexpr Shape kPlainShape{.encrypted = true, .clearLength = 0, .extended = false};

// Borrowed pointers: the key blobs must outlive the call that uses them. A null `encryption` goes
// with a shape that is not encrypted.
struct Keys {
  const qebBlobData_s* encryption;
  const qebBlobData_s* mac;
};

qebResult_t badLength(Log& log) { return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid input buffer length.\n"); }

// A size query needs neither keys nor the input's bytes.
qebResult_t checkArguments(const qebBlobData_s* in, const qebBlobData_s* out, bool hasKeys, Log& log) {
  if (in == nullptr || out == nullptr) return nullPointer(log);
  // A null input with length 0 passes as an empty message. Wrapped with kPlainShape it becomes 16
  // bytes of IV, 16 of padding and 32 of MAC, 64 in all.
  if (out->pData != nullptr && (!hasKeys || (in->pData == nullptr && in->length != 0))) return nullPointer(log);
  return QEB_RESULT_OK;
}

// On success `out.length` keeps the capacity, which the final copy still needs. On failure it
// becomes the size to ask for, so a size query is simply a call that ends here with "too small".
qebResult_t checkBlobRoom(qebBlobData_s& out, uint32_t needed, Log& log) {
  if (out.pData != nullptr && out.length >= needed) return QEB_RESULT_OK;
  out.length = needed;
  return log.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Output buffer too small.\n");
}

// The MAC of all that lies before a blob's own MAC field.
qebResult_t computeMac(Bytes blob, const Keys& keys, DigestOut mac, Log& log) {
  // The blob must hold at least kMacSize bytes, or the subtraction wraps. seal sizes its buffer
  // that way, and the length checks ahead of unseal's call see to it there.
  QEB_TRY_OR(log, warn, hmacSha256(bytesOf(*keys.mac), {blob.first(blob.size() - kMacSize)}, mac),
             "Failed to calculate HMAC. \n");
  return QEB_RESULT_OK;
}

// Builds the blob front to back in a private buffer: IV, clear bytes, secret bytes with padding,
// length field, MAC. `shape.clearLength` must not exceed `in.length`, or the secret length wraps;
// palCryptoEncryptAndSignEx checks this beforehand.
qebResult_t seal(const qebBlobData_s& in, qebBlobData_s& out, const Keys& keys, const Shape& shape, Log& log) {
  const uint32_t secretLength = in.length - shape.clearLength;
  // Always 1 to 16 bytes, so that the last byte can tell how many to strip. 20 secret bytes get 16
  // - 4 = 12, and 32 get a whole block of 16. In kPlainShape the 20 bytes make a blob of 48 + 20 +
  // 12 = 80.
  const uint32_t padding = shape.encrypted ? kBlockSize - secretLength % kBlockSize : 0;
  const int64_t total = shape.frameSize() + secretLength + padding;
  // The sum is done in 64 bits, as frame and padding can carry a long input past what the 32-bit
  // length field of a blob can express.
  if (total > UINT32_MAX) return badLength(log);
  // A size query leaves here, before any random bytes are drawn or a key is looked at.
  QEB_CHECK(checkBlobRoom(out, static_cast<uint32_t>(total), log));

  SecretBuffer blob;
  if (blob.allocate(total) != QEB_RESULT_OK) {
    return log.outOfMemory(shape.encrypted ? QEB_RESULT_SYS_OUT_OF_MEMORY : QEB_RESULT_GEN_INVALID);
  }
  std::array<uint8_t, kBlockSize> iv{};
  ByteWriter writer{blob};
  if (shape.encrypted) {
    QEB_TRY_OR(log, warn, randomBytes(iv), "Failed to generate random IV. \n");
    // The IV goes into the blob before encryption, because aesCbcEncrypt advances the local array
    // and the starting value would be lost.
    writer.bytes(iv);
  }
  // Each padding byte holds the padding's length. Without encryption the length is 0 and nothing
  // is added.
  writer.bytes(bytesOf(in)).fill(padding, static_cast<uint8_t>(padding));
  if (shape.encrypted) {
    // Encrypts just the tail written so far, which leaves the IV and the clear bytes readable. The
    // length field must not be written yet, since last() counts back from the end of what is
    // written.
    QEB_TRY_OR(log, warn, aesCbcEncrypt(bytesOf(*keys.encryption), iv, writer.written().last(secretLength + padding)),
               "Failed to encrypt using AES CBC. \n");
  }
  if (shape.extended) writer.u32(shape.clearLength);
  // Comes last, so that the MAC covers the IV, the clear bytes, the ciphertext and the length
  // field alike.
  QEB_CHECK(computeMac(blob, keys, blob.span().last<kMacSize>(), log));

  out.length = copyBytes(bytesOf(out), blob);
  return QEB_RESULT_OK;
}

// Sets `refused` where the failure proves that the blob does not open under these keys: its length, its MAC or its
// padding. Any other failure (memory, the cipher) says nothing of the blob.
qebResult_t unseal(const qebBlobData_s& in, qebBlobData_s& out, const Keys& keys, const Shape& shape, Log& log,
                   bool& refused) {
  refused = false;
  // Signed, so that an input shorter than its frame gives a negative number and not a huge one. 80
  // bytes in kPlainShape give 80 - 48 = 32. Without encryption the caller's shape makes it 0.
  const int64_t cipherLength = in.length - shape.frameSize();
  // seal pads even empty data to a full block, so fewer than 16 bytes of ciphertext cannot be one
  // of its blobs.
  if (shape.encrypted && (cipherLength < kBlockSize || cipherLength % kBlockSize != 0)) {
    refused = true;
    return badLength(log);
  }
  // How much padding will go is unknown before decryption, so the whole wrapped length is asked
  // for: 80 bytes for a blob that holds 20.
  QEB_CHECK(checkBlobRoom(out, in.length, log));

  SecretBuffer blob;
  if (blob.assign(bytesOf(in)) != QEB_RESULT_OK) return log.outOfMemory();
  Secret<kMacSize> mac;
  // The MAC is checked ahead of decryption, which overwrites both the ciphertext and the IV that
  // it covers. If computing it fails, `refused` stays false, as nothing was learnt about the blob.
  QEB_CHECK(computeMac(blob, keys, mac, log));
  if (!equalInConstantTime(mac, blob.span().last(kMacSize))) {
    refused = true;
    return log.warn(QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED, "HMAC Verification failed. \n");
  }

  // Steps over the IV and stops before the length field and the MAC. The cast loses nothing: the
  // length is at least 16 with encryption and 0 without.
  MutableBytes data = blob.span().subspan(shape.ivSize(), shape.clearLength + static_cast<size_t>(cipherLength));
  if (shape.encrypted) {
    QEB_TRY_OR(
        log, warn,
        aesCbcDecrypt(bytesOf(*keys.encryption), blob.span().first<kBlockSize>(), data.subspan(shape.clearLength)),
        "Failed to decrypt using AES CBC. \n");
    // The MAC has vouched for the padding, so its last byte is all that needs a look.
    const uint8_t padding = data.back();
    // A matching MAC does not prove that the encryption key is the right one, so the byte can
    // still be out of range. The check also keeps the subtraction below from wrapping, since there
    // are at least 16 bytes. 32 bytes ending in 12 leave 20.
    if (padding == 0 || padding > kBlockSize) {
      refused = true;
      return log.warn(QEB_RESULT_GEN_ERROR, "Invalid padding length.\n");
    }
    data = data.first(data.size() - padding);
  }
  // The result is the clear bytes followed by the decrypted ones. `out.length` is the capacity up
  // to this point and the length of the data from here on.
  out.length = copyBytes(bytesOf(out), data);
  return QEB_RESULT_OK;
}

// The caller's keys, with the device's default keys in place of those that are asked for.
class ResolvedKeys : public Keys {
 public:
  enum Form { kPlain, kExtended };
  enum Purpose { kUnwrap, kWrap };

  ResolvedKeys(const qebBlobData_s* encKey, const qebBlobData_s* macKey) : Keys{encKey, macKey} {}

  // Must run before `encryption` and `mac` are used. Defaults are loaded into this object and the
  // base's pointers are turned to them, so the object has to live until the wrap or unwrap has
  // returned.
  qebResult_t resolve(const qebBlobData_s* in, const qebBlobData_s* out, uint32_t reserved, Form form, Purpose purpose,
                      Log& log) {
    if (in == nullptr || out == nullptr) return nullPointer(log);
    if (reserved != 0) return QEB_RESULT_GEN_BAD_PARAM;
    // A size query is let through without fetching, so it does not create default keys. The key
    // pointers stay as the caller gave them, which is enough to tell whether there will be an IV
    // and padding.
    if (out->pData == nullptr) return QEB_RESULT_OK;

    // In the extended form null already means "no encryption", so there the default is asked for
    // by a blob whose data pointer is null.
    const bool wantsDefault =
        form == kPlain ? encryption == nullptr : encryption != nullptr && encryption->pData == nullptr;
    if (wantsDefault) QEB_CHECK(defaultEncryption_.fetch(PAL_SECURE_KEY_ENCRYPTION, purpose, encryption));
    if (mac == nullptr) QEB_CHECK(defaultMac_.fetch(PAL_SECURE_KEY_MAC, purpose, mac));
    return QEB_RESULT_OK;
  }

 private:
  // `blob` points into `bytes` of the same object, so `bytes` must be declared first and a copied
  // DefaultKey would refer to the original's bytes.
  struct DefaultKey {
    Secret<PAL_SECURE_KEY_SIZE> bytes;
    qebBlobData_s blob = blobOf(bytes);

    qebResult_t fetch(palSecureKeyId_t id, Purpose purpose, const qebBlobData_s*& key) {
      key = &blob;
      // The second argument is true for a wrap alone: unwrapping with a newly made key could not
      // open anything. Whatever the cause of a failure, the caller sees QEB_RESULT_GEN_ERROR.
      return palSecureCtxKeyGet(id, purpose == kWrap, &blob) == QEB_RESULT_OK ? QEB_RESULT_OK : QEB_RESULT_GEN_ERROR;
    }
  };

  DefaultKey defaultEncryption_;
  DefaultKey defaultMac_;
};

}  // namespace

qebResult_t palCryptoEncryptAndSign(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                                    const qebBlobData_s* macKey) {
  Trace trace{kSystemGeneral};
  QEB_TRY(trace, checkArguments(pInData, pOutData, encKey != nullptr && macKey != nullptr, trace));
  return trace.leave(seal(*pInData, *pOutData, {encKey, macKey}, kPlainShape, trace));
}

qebResult_t palCryptoVerifyAndDecrypt(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                      const qebBlobData_s* encKey, const qebBlobData_s* macKey) {
  Trace trace{kSystemGeneral};
  QEB_TRY(trace, checkArguments(pInData, pOutData, encKey != nullptr && macKey != nullptr, trace));
  bool refused = false;
  return trace.leave(unseal(*pInData, *pOutData, {encKey, macKey}, kPlainShape, trace, refused));
}

qebResult_t palCryptoEncryptAndSignEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                      const qebBlobData_s* encKey, const qebBlobData_s* macKey, uint32_t plainTextLen) {
  Trace trace{kSystemGeneral};
  if (pInData == nullptr || pOutData == nullptr) return nullPointer(trace);
  // Keeps seal's `in.length - clearLength` from wrapping.
  if (plainTextLen > pInData->length) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid plain text length provided\n");
  }
  const bool encrypted = encKey != nullptr;
  // Without an encryption key nothing may be left secret: 100 bytes with a prefix of 40 are turned
  // down, and with a prefix of 100 they are accepted.
  const bool hasKeys = macKey != nullptr && (encrypted || plainTextLen == pInData->length);
  QEB_TRY(trace, checkArguments(pInData, pOutData, hasKeys, trace));
  // With a key, 100 bytes of which 40 are clear give 16 + 40 + 64 + 4 + 32 = 156: the 60 secret
  // bytes are padded to 64.
  const Shape shape{encrypted, encrypted ? plainTextLen : pInData->length, true};
  return trace.leave(seal(*pInData, *pOutData, {encKey, macKey}, shape, trace));
}

qebResult_t palCryptoVerifyAndDecryptEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData,
                                        const qebBlobData_s* encKey, const qebBlobData_s* macKey) {
  Trace trace{kSystemGeneral};
  QEB_TRY(trace, checkArguments(pInData, pOutData, macKey != nullptr, trace));
  if (pInData->length < kLengthFieldSize + kMacSize) return badLength(trace);
  // Unlike in the other calls, even a size query needs the input's bytes here, because the length
  // field in them determines the shape.
  if (pInData->pData == nullptr) return nullPointer(trace);

  const uint32_t bodyLength = pInData->length - kLengthFieldSize - kMacSize;
  // Read before the MAC is verified, so the value is held to the body's length first. For the blob
  // of 156 bytes the body is 120, the field at offset 120 says 40, and unseal finds 156 - 92 = 64
  // bytes of ciphertext.
  const uint32_t clearLength = ByteReader{bytesOf(*pInData).subspan(bodyLength)}.u32();
  if (clearLength > bodyLength) return trace.warn(QEB_RESULT_GEN_INVALID, "Invalid plain text length.\n");
  const bool encrypted = encKey != nullptr;
  // Without encryption the whole body counts as clear, which leaves no ciphertext for unseal.
  const Shape shape{encrypted, encrypted ? clearLength : bodyLength, true};
  bool refused = false;
  return trace.leave(unseal(*pInData, *pOutData, {encKey, macKey}, shape, trace, refused));
}

qebResult_t palSecureWrap(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                          const qebBlobData_s* macKey, uint32_t reserved) {
  Trace trace{kSystemGeneral};
  ResolvedKeys keys{encKey, macKey};
  QEB_TRY(trace, keys.resolve(pInData, pOutData, reserved, ResolvedKeys::kPlain, ResolvedKeys::kWrap, trace));
  return trace.leave(palCryptoEncryptAndSign(pInData, pOutData, keys.encryption, keys.mac));
}

qebResult_t palSecureUnwrap(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                            const qebBlobData_s* macKey, uint32_t reserved) {
  Trace trace{kSystemGeneral};
  ResolvedKeys keys{encKey, macKey};
  QEB_TRY(trace, keys.resolve(pInData, pOutData, reserved, ResolvedKeys::kPlain, ResolvedKeys::kUnwrap, trace));
  return trace.leave(palCryptoVerifyAndDecrypt(pInData, pOutData, keys.encryption, keys.mac));
}

qebResult_t palSecureWrapEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                            const qebBlobData_s* macKey, uint32_t plainTextLen, uint32_t reserved) {
  Trace trace{kSystemGeneral};
  ResolvedKeys keys{encKey, macKey};
  QEB_TRY(trace, keys.resolve(pInData, pOutData, reserved, ResolvedKeys::kExtended, ResolvedKeys::kWrap, trace));
  return trace.leave(palCryptoEncryptAndSignEx(pInData, pOutData, keys.encryption, keys.mac, plainTextLen));
}

qebResult_t palSecureUnwrapEx(const qebBlobData_s* pInData, qebBlobData_s* pOutData, const qebBlobData_s* encKey,
                              const qebBlobData_s* macKey, uint32_t reserved) {
  Trace trace{kSystemGeneral};
  ResolvedKeys keys{encKey, macKey};
  QEB_TRY(trace, keys.resolve(pInData, pOutData, reserved, ResolvedKeys::kExtended, ResolvedKeys::kUnwrap, trace));
  return trace.leave(palCryptoVerifyAndDecryptEx(pInData, pOutData, keys.encryption, keys.mac));
}

qebResult_t pal::verifyAndDecrypt(const qebBlobData_s& in, qebBlobData_s& out, Bytes encryption, Bytes mac,
                                  bool& opened) {
  Trace trace{kSystemGeneral};
  opened = false;
  const qebBlobData_s encryptionKey = blobOf(encryption);
  const qebBlobData_s macKey = blobOf(mac);
  QEB_TRY(trace, checkArguments(&in, &out, true, trace));
  bool refused = false;
  const qebResult_t result = unseal(in, out, {&encryptionKey, &macKey}, kPlainShape, trace, refused);
  opened = result == QEB_RESULT_OK;
  // A refusal is an answer, so it turns into success with `opened` false. An output that is too
  // small is not a refusal and comes back as its own error.
  return trace.leave(opened || refused ? QEB_RESULT_OK : result);
}
