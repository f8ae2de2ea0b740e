// RSA key objects: import, generation and export.
#include "pal/crypto/libcrypto.h"
#include "pal/crypto/objectAccess.h"
#include "pal/crypto/palRsa.h"
#include "pal/crypto/palRsaOpenSsl.h"

using namespace pal;

namespace {

constexpr uint32_t kModulusSize = PAL_RSA_MAX_MODULUS_SIZE;
constexpr uint32_t kPrimeSize = kModulusSize / 2;
constexpr uint32_t kExponentSize = sizeof(uint32_t);
// The moduli that a public key may have.
constexpr uint32_t kShortModulusBits = 1024;
constexpr uint32_t kLongModulusBits = 2048;

// A private-key blob is this header and then the numbers below. Import does not read the header.
constexpr uint8_t kBlobHeader[] = {
    0x07, 0x02, 0x00, 0x00,  // a private key, version 2
    0x00, 0x24, 0x00, 0x00,  // for RSA signatures
    'R',  'S',  'A',  '2',   // magic
    0x00, 0x08, 0x00, 0x00,  // 2048 bits
    0x01, 0x00, 0x01, 0x00,  // e = 65537
};

// One number of the blob: the attribute that holds it, the width of its slot in bytes, and the
// OpenSSL getter that supplies it after generation. The getter's result still belongs to the RSA
// key, so it must not be freed or used after that key is gone.
struct BlobField {
  palCryptoAttributeType_t type;
  uint32_t size;
  const BIGNUM* (*number)(const RSA*);
};

// Generation stores these numbers and export writes them in this order. Import knows the places of
// just two, the modulus first and the private exponent last, so those must stay at the ends.
constexpr BlobField kBlobFields[] = {
    {PAL_ATTR_MODULUS, kModulusSize, RSA_get0_n},
    {PAL_ATTR_PRIME_1, kPrimeSize, RSA_get0_p},
    {PAL_ATTR_PRIME_2, kPrimeSize, RSA_get0_q},
    {PAL_ATTR_EXPONENT_1, kPrimeSize, RSA_get0_dmp1},
    {PAL_ATTR_EXPONENT_2, kPrimeSize, RSA_get0_dmq1},
    {PAL_ATTR_COEFFICIENT, kPrimeSize, RSA_get0_iqmp},
    {PAL_ATTR_GENERATED_EXPONENT, kModulusSize, RSA_get0_d},
};
// 20 bytes of header, 2 * 256 and 5 * 128 make 1172.
static_assert(sizeof kBlobHeader + 2 * kModulusSize + 5 * kPrimeSize == PAL_RSA_PRIVATE_KEY_BLOB_SIZE);

// Stores a number little-endian and without leading zeros. It is first padded to 256 bytes, which
// puts the zeros at the end, and then cut to its true length: 65537 becomes 01 00 01. An attribute
// can thus be shorter than its slot, and the exports pad it again. A number of more than 256 bytes
// is QEB_RESULT_GEN_INVALID.
qebResult_t setNumber(palCryptoObject_t& object, palCryptoAttributeType_t type, const BIGNUM* number, Log& log) {
  Secret<kModulusSize> bytes;
  const int length = BN_num_bytes(number);
  if (BN_bn2lebinpad(number, bytes.data(), kModulusSize) < 0) return QEB_RESULT_GEN_INVALID;
  return setAttribute(object, type, Bytes{bytes}.first(length), log);
}

// The caller works out `hasOutputs`, because the two exports need different pointers. Null
// pointers and a wrong kind of key get different results.
qebResult_t checkExport(const palCryptoObject_t* object, palCryptoObjectKind_t kind, bool hasOutputs, Log& log) {
  if (!isUsable(object) || !hasOutputs) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Null pointer recevied.\n");
  if (object->kind != kind) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Incorrect type of key is specified.\n");
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t palCryptoRsaCreatePublicKeyHandle(uint32_t bitLength, const void* pExponent, const uint8_t* pModulus,
                                              palCryptoObject_t** phObj) {
  Trace trace{kSystemGeneral};
  // Cleared ahead of the checks, so that after a failure the caller does not hold a stale handle.
  if (phObj != nullptr) *phObj = nullptr;
  if (pExponent == nullptr || pModulus == nullptr || phObj == nullptr) {
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL parameter received.\n");
  }
  if (bitLength != kShortModulusBits && bitLength != kLongModulusBits) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid bit-length received.\n");
  }
  CryptoObject key;
  QEB_TRY(trace, makeObject(PAL_OBJECT_RSA_PUBLIC, key, trace));
  // The bit length decides how much is read: 128 bytes of modulus for 1024 bits, 256 for 2048. The
  // caller's buffer must hold that much, and four bytes of exponent.
  QEB_TRY(trace, setAttribute(*key, PAL_ATTR_MODULUS, {pModulus, bitLength / 8}, trace));
  const Bytes exponent{static_cast<const uint8_t*>(pExponent), kExponentSize};
  QEB_TRY(trace, setAttribute(*key, PAL_ATTR_PUBLIC_EXPONENT, exponent, trace));
  *phObj = key.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoRsaCreatePrivateKeyHandle(uint32_t blobLength, const uint8_t* pBlob, palCryptoObject_t** phObj) {
  Trace trace{kSystemGeneral};
  if (phObj != nullptr) *phObj = nullptr;
  if (pBlob == nullptr || phObj == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Object pointer is null.\n");
  // A longer blob is accepted, and what follows the first 1172 bytes is ignored.
  if (blobLength < PAL_RSA_PRIVATE_KEY_BLOB_SIZE) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Private key blob is too short.\n");
  }
  // The blob is cut to its nominal size first, because last() below counts from the end. In a
  // longer blob it would otherwise take trailing bytes for the private exponent.
  const Bytes numbers = Bytes{pBlob, PAL_RSA_PRIVATE_KEY_BLOB_SIZE}.subspan(sizeof kBlobHeader);

  CryptoObject key;
  QEB_TRY(trace, makeObject(PAL_OBJECT_RSA_PRIVATE, key, trace));
  QEB_TRY(trace,
          setAttribute(*key, PAL_ATTR_MODULUS, numbers.first(kModulusSize), trace,
                       "Failed to build modulus attribute for                               private key handle.\n",
                       "Failed to add modulus attribute                               for private key handle.\n"));
  // The exponent is bytes 916 to 1171 of the blob. The primes and the other numbers between it and
  // the modulus are not kept, and since export demands every field, an imported key fails there.
  QEB_TRY(
      trace,
      setAttribute(*key, PAL_ATTR_PRIVATE_EXPONENT, numbers.last(kModulusSize), trace,
                   "Failed to build Private exponent attribute                               for private key handle.\n",
                   "Failed to add private exponent attribute                               for private key handle.\n"));
  *phObj = key.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoRsaGenerateKeypair(uint32_t /*reserved*/, palCryptoObject_t** phPublic,
                                        palCryptoObject_t** phPrivate) {
  Trace trace{kSystemGeneral};
  if (phPublic == nullptr || phPrivate == nullptr)
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Object pointer is null.\n");
  *phPublic = nullptr;
  *phPrivate = nullptr;
  CryptoObject publicKey;
  CryptoObject privateKey;
  // Both objects exist before the slow generation starts, so running out of memory here costs no
  // finished key.
  QEB_TRY(trace, makeObject(PAL_OBJECT_RSA_PUBLIC, publicKey, trace));
  QEB_TRY(trace, makeObject(PAL_OBJECT_RSA_PRIVATE, privateKey, trace));

  RsaKey pair;
  // Progress messages that use the warning level; they report no fault.
  trace.warn("Generating RSA key pair...\n");
  QEB_TRY_OR(trace, warn, palGenRSAKeyPair(pair.out()), "ERROR -- palGenRSAKeyPair\n");
  trace.warn("Done.\n");

  // Each step up to the two releases can fail, and until then the local owners keep both objects.
  // The caller gets the whole pair or two null handles.
  QEB_TRY(trace, setNumber(*publicKey, PAL_ATTR_MODULUS, RSA_get0_n(pair.get()), trace));
  QEB_TRY(trace, setNumber(*publicKey, PAL_ATTR_PUBLIC_EXPONENT, RSA_get0_e(pair.get()), trace));
  // The private exponent is stored as PAL_ATTR_GENERATED_EXPONENT, whereas signing and decrypting
  // look for PAL_ATTR_PRIVATE_EXPONENT. Export followed by import moves it from one to the other.
  for (const BlobField& field : kBlobFields) {
    QEB_TRY(trace, setNumber(*privateKey, field.type, field.number(pair.get()), trace));
  }
  *phPublic = publicKey.release();
  *phPrivate = privateKey.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoRsaExportPublicKey(uint32_t* pBitLength, void* pExponent, uint8_t* pModulus,
                                        const palCryptoObject_t* hObj) {
  Trace trace{kSystemGeneral};
  const bool hasOutputs = pBitLength != nullptr && pExponent != nullptr && pModulus != nullptr;
  QEB_TRY(trace, checkExport(hObj, PAL_OBJECT_RSA_PUBLIC, hasOutputs, trace));
  const Bytes modulus = attributeValue(*hObj, PAL_ATTR_MODULUS);
  const Bytes exponent = attributeValue(*hObj, PAL_ATTR_PUBLIC_EXPONENT);
  // An exponent of more than four bytes would not fit the caller's field. The modulus has no such
  // limit here, so pModulus must have room for whatever the key holds.
  if (modulus.empty() || exponent.empty() || exponent.size() > kExponentSize) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid public key specified.\n");
  }
  *pBitLength = copyBytes({pModulus, modulus.size()}, modulus) * 8;
  // Zeros at the end do not change a little-endian number: a generated exponent of 01 00 01 leaves
  // as 01 00 01 00.
  ByteWriter{{static_cast<uint8_t*>(pExponent), kExponentSize}}.bytes(exponent).zeros(kExponentSize - exponent.size());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoRsaExportPrivateKey(uint32_t* pLength, uint8_t* pBlob, const palCryptoObject_t* hObj) {
  Trace trace{kSystemGeneral};
  // pBlob may be null and is not counted among the required outputs.
  QEB_TRY(trace, checkExport(hObj, PAL_OBJECT_RSA_PRIVATE, pLength != nullptr, trace));
  Secret<PAL_RSA_PRIVATE_KEY_BLOB_SIZE> blob;
  ByteWriter out{blob};
  out.bytes(kBlobHeader);
  for (const BlobField& field : kBlobFields) {
    const Bytes number = attributeValue(*hObj, field.type);
    if (number.empty() || number.size() > field.size) {
      return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Private key has no valid attribute 0x%X.\n", field.type);
    }
    // The writer moves on by the full slot while the number fills its low end. A 127-byte prime
    // leaves the last byte of its 128 untouched, which relies on `blob` starting out as zeros.
    copyBytes(out.reserve(field.size), number);
  }
  // Reached once every field has been found valid, so a failure writes nothing to the caller. A
  // request for the length runs the same checks and fails for the same keys.
  if (pBlob != nullptr) copyBytes({pBlob, blob.size()}, blob);
  *pLength = PAL_RSA_PRIVATE_KEY_BLOB_SIZE;
  return trace.leave(QEB_RESULT_OK);
}

// The kind is not checked, so this serves public and private keys alike.
uint32_t rsa_get_key_len(const palCryptoObject_t* hObj) {
  return hObj != nullptr ? attributeValue(*hObj, PAL_ATTR_MODULUS).size() : 0;
}
