// Operations with RSA key objects, and PKCS#1 v1.5 padding by hand.
#include "pal/crypto/palRsa.h"

#include "pal/crypto/libcrypto.h"
#include "pal/crypto/objectAccess.h"
#include "pal/crypto/palRsaOpenSsl.h"

using namespace pal;

namespace {

constexpr uint32_t kSignatureBlock = 1;
constexpr uint32_t kEncryptionBlock = 2;
constexpr uint32_t kBlockHeaderSize = 2;                      // a zero and the block type
constexpr uint32_t kBlockMarkersSize = kBlockHeaderSize + 1;  // and the zero that ends the padding

// The numbers of one half of a key.
class KeyNumbers {
 public:
  // Keeps views of the key object's attributes, not copies, so it must not outlive that object. A
  // number that the object lacks shows up as an empty view, which complete() reports; callers test
  // this before load().
  KeyNumbers(const palCryptoObject_t& key, palRsaKeyUse_t use)
      : modulus_{attributeValue(key, PAL_ATTR_MODULUS)},
        exponent_{
            attributeValue(key, use == PAL_RSA_USE_PUBLIC ? PAL_ATTR_PUBLIC_EXPONENT : PAL_ATTR_PRIVATE_EXPONENT)},
        use_{use} {}

  bool complete() const { return !modulus_.empty() && !exponent_.empty(); }
  uint32_t modulusSize() const { return modulus_.size(); }

  // Just one exponent is passed on. palRsaCryptoInit tells a public from a private key by whether
  // the private pointer is null, so the unused half goes in as an empty view.
  qebResult_t load(RsaKey& key) const {
    const Bytes publicExponent = use_ == PAL_RSA_USE_PUBLIC ? exponent_ : Bytes{};
    const Bytes privateExponent = use_ == PAL_RSA_USE_PRIVATE ? exponent_ : Bytes{};
    return palRsaCryptoInit(key.out(), modulus_.data(), modulus_.size(), publicExponent.data(), publicExponent.size(),
                            privateExponent.data(), privateExponent.size());
  }

 private:
  Bytes modulus_;
  Bytes exponent_;
  palRsaKeyUse_t use_;
};

// The hash kinds are the digest types, counted from 1.
palRsaHashKind_t hashKind(palCryptoDigestType_t type) { return palRsaHashKind_t{PAL_RSA_HASH_SHA256 + uint32_t{type}}; }

constexpr char kNullPointer[] = "NUll pointer received.\n";  // the RSA functions' own wording
qebResult_t badKey(Log& log) { return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Bad Key param.\n"); }
qebResult_t wrongKind(Log& log) { return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Incorrect type of key is specified.\n"); }
qebResult_t unknownHash(Log& log) {
  return log.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, "Specified hash type is not supported.\n");
}

// Draws 32 bytes at a time and drops the zeros, because rsa_strip_padding takes the first zero
// after the header for the end of the padding. Forty bytes of padding need at least two draws, and
// what is left of the last one is discarded. Empty padding draws nothing and succeeds.
qebResult_t fillWithNonZeroBytes(MutableBytes padding) {
  for (ByteWriter out{padding}; out.remaining() > 0;) {
    Secret<32> draw;
    QEB_CHECK(randomBytes(draw));
    for (const uint8_t byte : draw) {
      if (byte != 0 && out.remaining() > 0) out.u8(byte);
    }
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t palCryptoRsaEncrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                const palCryptoObject_t* hPublic) {
  Trace trace{kSystemGeneral};
  if (!isUsable(hPublic)) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "publ_key_obj pointer is null.\n");
  if (in == nullptr || out == nullptr || pOutLength == nullptr) return nullPointer(trace, kNullPointer);
  const KeyNumbers numbers{*hPublic, PAL_RSA_USE_PUBLIC};
  // The padding takes at least 11 bytes, so a 256-byte modulus carries at most 245 bytes of
  // message. The 64-bit sum keeps a huge inLength from wrapping to a value that passes.
  if (!numbers.complete() || uint64_t{inLength} + RSA_PKCS1_PADDING_SIZE > numbers.modulusSize()) return badKey(trace);

  RsaKey key;
  QEB_TRY_OR(trace, warn, numbers.load(key), "RSA crypto Initialization failed.\n");
  QEB_TRY_OR(trace, warn,
             palRsaEncrypt(key.get(), PAL_RSA_USE_PUBLIC, PAL_RSA_PADDING_PKCS1, in, inLength, out, pOutLength),
             "RSA Encryption FAILED\n");
  // OpenSSL writes the ciphertext big-endian, and it is turned round in place for callers, who
  // hold it little-endian. The message itself went in unturned.
  convert_endianess(out, *pOutLength);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoRsaDecrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                                const palCryptoObject_t* hPrivate) {
  Trace trace{kSystemGeneral};
  if (in == nullptr || out == nullptr || pOutLength == nullptr || !isUsable(hPrivate)) {
    return nullPointer(trace, kNullPointer);
  }
  const KeyNumbers numbers{*hPrivate, PAL_RSA_USE_PRIVATE};
  if (!numbers.complete()) return badKey(trace);

  RsaKey key;
  QEB_TRY_OR(trace, warn, numbers.load(key), "RSA Crypto Initialization Failed.\n");
  Buffer bigEndian;
  // The ciphertext must be big-endian for OpenSSL, and the caller's input is const, so a copy is
  // reversed.
  if (bigEndian.assign({in, inLength}) != QEB_RESULT_OK) return trace.outOfMemory();
  convert_endianess(bigEndian.data(), inLength);
  QEB_TRY_OR(
      trace, warn,
      palRsaDecrypt(key.get(), PAL_RSA_USE_PRIVATE, PAL_RSA_PADDING_PKCS1, bigEndian.data(), inLength, out, pOutLength),
      "RSA Decryption failed.\n");
  // The message is reversed as well. Bytes 1, 2, 3 given to palCryptoRsaEncrypt therefore come
  // back from here as 3, 2, 1, and a caller who wants the first order has to turn them again.
  convert_endianess(out, *pOutLength);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoRsaSign(const uint8_t* digest, uint32_t digestLength, palCryptoDigestType_t hashType,
                             uint8_t* signature, uint32_t* pSignatureLength, const palCryptoObject_t* hPrivate) {
  Trace trace{kSystemGeneral};
  if (digest == nullptr || signature == nullptr || pSignatureLength == nullptr || !isUsable(hPrivate)) {
    return nullPointer(trace, kNullPointer);
  }
  // Tested before the numbers, so that a public key is reported as the wrong kind and not as a key
  // with a missing exponent.
  if (hPrivate->kind != PAL_OBJECT_RSA_PRIVATE) return wrongKind(trace);
  // hashKind() only adds an offset, so a type beyond the last digest has to be stopped before it
  // is converted.
  if (hashType > PAL_DIGEST_MD5_SHA1) return unknownHash(trace);
  const KeyNumbers numbers{*hPrivate, PAL_RSA_USE_PRIVATE};
  // A missing number is QEB_RESULT_GEN_INVALID here, while encryption, decryption and verification
  // answer QEB_RESULT_GEN_BAD_PARAM.
  if (!numbers.complete()) return trace.warn(QEB_RESULT_GEN_INVALID, "Bad modulus in private key handle.\n");

  RsaKey key;
  QEB_TRY_OR(trace, warn, numbers.load(key), "RSA Crypto Initialization failed.\n");
  QEB_TRY_OR(trace, warn, palRsaSign(key.get(), hashKind(hashType), digest, digestLength, signature, pSignatureLength),
             "RSA Sign failed.\n");
  // palRsaSign leaves the signature in OpenSSL's big-endian order; its length is known only after
  // the call.
  convert_endianess(signature, *pSignatureLength);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoRsaVerify(const uint8_t* signature, uint32_t signatureLength, const uint8_t* digest,
                               uint32_t digestLength, palCryptoDigestType_t hashType,
                               const palCryptoObject_t* hPublic) {
  Trace trace{kSystemGeneral};
  if (signature == nullptr || digest == nullptr || !isUsable(hPublic)) return nullPointer(trace, kNullPointer);
  if (hPublic->kind != PAL_OBJECT_RSA_PUBLIC) return wrongKind(trace);
  const KeyNumbers numbers{*hPublic, PAL_RSA_USE_PUBLIC};
  if (!numbers.complete()) return badKey(trace);
  if (hashType > PAL_DIGEST_MD5_SHA1) return unknownHash(trace);

  RsaKey key;
  QEB_TRY_OR(trace, warn, numbers.load(key), "RSA crypto Initialization failed.\n");
  // The signature goes in little-endian as received. Unlike palRsaSign, palRsaVerify reverses the
  // bytes itself, so turning them here too would make good signatures fail.
  QEB_TRY_OR(trace, warn, palRsaVerify(key.get(), hashKind(hashType), digest, digestLength, signature, signatureLength),
             "rsa verify failed\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t rsa_add_padding(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                            uint32_t blockType) {
  if (in == nullptr || out == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  // An unknown type is a success that leaves `out` untouched, though null pointers have been
  // refused by then.
  if (blockType != kSignatureBlock && blockType != kEncryptionBlock) return QEB_RESULT_OK;
  // This also keeps the subtraction for paddingLength from going below zero. Fourteen bytes of
  // data need 17, so a 16-byte block is refused.
  if (uint64_t{inLength} + kBlockMarkersSize > outLength) return QEB_RESULT_GEN_BAD_PARAM;

  // The data go first, because they may lie where the padding will.
  const MutableBytes block{out, outLength};
  // `in` may overlap the end of the block too, so copyBytes has to cope with overlapping ranges.
  copyBytes(block.last(inLength), {in, inLength});
  const uint32_t paddingLength = outLength - inLength - kBlockMarkersSize;
  // Five bytes of type 1 in a 16-byte block become 00 01, eight times FF, 00 and the data. For
  // type 2 the FF bytes hold the place, so that the closing zero lands correctly, and are then
  // overwritten with random ones.
  ByteWriter{block}.u8(0).u8(blockType).fill(paddingLength, 0xFF).u8(0);
  return blockType == kEncryptionBlock ? fillWithNonZeroBytes(block.subspan(kBlockHeaderSize, paddingLength))
                                       : QEB_RESULT_OK;
}

qebResult_t rsa_strip_padding(const uint8_t* block, uint32_t blockLength, uint8_t* out, uint32_t* pOutLength) {
  if (block == nullptr || out == nullptr || pOutLength == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  ByteReader in{{block, blockLength}};
  in.skip(kBlockHeaderSize);
  // Stops behind the first zero after the header: 00 02 A7 31 00 05 06 leaves 05 06. There is no
  // length test, so u8() has to yield zero once the block has run out; the rest is then empty and
  // is refused below, as is a message of no bytes.
  while (in.u8() != 0) {
  }
  const Bytes data = in.rest();
  if (data.empty()) return QEB_RESULT_GEN_BAD_PARAM;

  // The data's length is stored even if the room is too small. With room for one byte and two
  // bytes of data, *pOutLength becomes 2, `out` stays as it was and the call fails.
  const uint32_t room = std::exchange(*pOutLength, data.size());
  if (data.size() > room) return QEB_RESULT_GEN_BAD_PARAM;
  copyBytes({out, room}, data);
  return QEB_RESULT_OK;
}
