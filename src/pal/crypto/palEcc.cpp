// Curve domains, keys, ECDH and ECDSA.
#include "pal/crypto/palEcc.h"

#include <algorithm>

#include "pal/crypto/libcrypto.h"
#include "pal/crypto/objectAccess.h"

using namespace pal;

namespace {

constexpr qebResult_t succeeded(bool openSslCall) { return openSslCall ? QEB_RESULT_OK : QEB_RESULT_SYS_ERROR; }

qebResult_t badParameter(Log& log) { return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter received.\n"); }

qebResult_t importNumber(palCryptoObject_t* key, palCryptoAttributeType_t type, const uint8_t* littleEndian,
                         uint32_t length) {
  const BigNumber number{BN_lebin2bn(littleEndian, static_cast<int>(length), nullptr)};
  return number ? palCryptoBIGNUM2TemplateSerialize(type, key, number.get()) : QEB_RESULT_SYS_ERROR;
}

qebResult_t loadNumber(const palCryptoObject_t* key, palCryptoAttributeType_t type, BigNumber& number) {
  number.reset(BN_new());
  return number ? palCryptoBIGNUMFromTemplateLoad(type, key, number.get()) : QEB_RESULT_SYS_ERROR;
}

struct Export {
  const BIGNUM* number;
  uint8_t* out;
};

// Writes numbers little-endian, all at one width. `length` is the room for each, and receives that width.
qebResult_t exportNumbers(const palCryptoObject_t* hDomain, std::initializer_list<Export> exports, uint32_t& length,
                          Log& log) {
  const palEccDomainParams_t* domain = palCryptoEccDomainParamsGet(hDomain);
  if (domain == nullptr) return QEB_RESULT_SYS_ERROR;
  uint32_t width = fieldSize(*domain);
  for (const Export& item : exports) width = std::max<uint32_t>(width, BN_num_bytes(item.number));

  const uint32_t room = std::exchange(length, width);
  if (room < width || std::ranges::any_of(exports, [](const Export& item) { return item.out == nullptr; })) {
    return log.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Output buffer too small.\n");
  }
  for (const Export& item : exports) BN_bn2lebinpad(item.number, item.out, static_cast<int>(width));
  return QEB_RESULT_OK;
}

// An OpenSSL key on the domain's curve, as yet without numbers.
qebResult_t newKey(const palCryptoObject_t* hDomain, EcKey& key) {
  const palEccDomainParams_t* domain = palCryptoEccDomainParamsGet(hDomain);
  if (domain != nullptr) key.reset(EC_KEY_new_by_curve_name(iana_2_nid(domain->curveId)));
  return succeeded(static_cast<bool>(key));
}

qebResult_t loadPrivateKey(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPrivate, EcKey& key) {
  BigNumber scalar;
  QEB_CHECK(newKey(hDomain, key));
  QEB_CHECK(loadNumber(hPrivate, PAL_ATTR_ECC_SCALAR, scalar));
  return succeeded(EC_KEY_set_private_key(key.get(), scalar.get()) == 1);
}

// Fails for a point that is not on the curve.
qebResult_t loadPublicKey(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPublic, EcKey& key) {
  BigNumber x;
  BigNumber y;
  QEB_CHECK(newKey(hDomain, key));
  QEB_CHECK(loadNumber(hPublic, PAL_ATTR_ECC_X, x));
  QEB_CHECK(loadNumber(hPublic, PAL_ATTR_ECC_Y, y));
  const EC_GROUP* group = EC_KEY_get0_group(key.get());
  const EcPoint point{EC_POINT_new(group)};
  return succeeded(point && EC_POINT_set_affine_coordinates(group, point.get(), x.get(), y.get(), nullptr) == 1 &&
                   EC_KEY_set_public_key(key.get(), point.get()) == 1);
}

qebResult_t storePublicKey(const EC_KEY* key, palCryptoObject_t* object) {
  const BigNumber x{BN_new()};
  const BigNumber y{BN_new()};
  QEB_CHECK(succeeded(x && y &&
                      EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), x.get(),
                                                      y.get(), nullptr) == 1));
  QEB_CHECK(palCryptoBIGNUM2TemplateSerialize(PAL_ATTR_ECC_X, object, x.get()));
  return palCryptoBIGNUM2TemplateSerialize(PAL_ATTR_ECC_Y, object, y.get());
}

}  // namespace

int iana_2_nid(uint32_t curveId) {
  switch (curveId) {
    case PAL_CURVE_SECP256K1: return NID_secp256k1;
    case PAL_CURVE_SECP256R1: return NID_X9_62_prime256v1;
    case PAL_CURVE_SECP384R1: return NID_secp384r1;
    case PAL_CURVE_SECP521R1: return NID_secp521r1;
    default: return NID_undef;
  }
}

qebResult_t palCryptoEccEllipticCurveSet(const void* pCurve, palCryptoObject_t** phDomain) {
  Trace trace{kSystemGeneral};
  if (phDomain != nullptr) *phDomain = nullptr;
  if (pCurve == nullptr || phDomain == nullptr)
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Object pointer is null.\n");
  ByteReader curve{{static_cast<const uint8_t*>(pCurve), offsetof(palEccCurve_t, reserved)}};
  palEccDomainParams_t params{.curveId = curve.u32(), .bitLength = curve.u32()};
  params.byteLength = static_cast<uint32_t>(pal::wordBytesForBits(params.bitLength));

  CryptoObject domain;
  QEB_TRY(trace, makeObject(PAL_OBJECT_ECC_DOMAIN, domain, trace));
  QEB_TRY(trace,
          setAttribute(*domain, PAL_ATTR_ECC_DOMAIN, {reinterpret_cast<uint8_t*>(&params), sizeof params}, trace));
  *phDomain = domain.release();
  return trace.leave(QEB_RESULT_OK);
}

const palEccDomainParams_t* palCryptoEccDomainParamsGet(const palCryptoObject_t* hDomain) {
  const Log log{kSystemGeneral};
  if (!isUsable(hDomain)) {
    log.warn("Invalid parameter received.\n");
    return nullptr;
  }
  const Bytes params = attributeValue(*hDomain, PAL_ATTR_ECC_DOMAIN);
  if (params.size() != sizeof(palEccDomainParams_t)) {
    log.warn("Failed to load the ECC domain parameters.\n");
    return nullptr;
  }
  return reinterpret_cast<const palEccDomainParams_t*>(params.data());
}

qebResult_t palCryptoEccCreatePublicKeyHandle(const palCryptoObject_t* hDomain, uint32_t length, const uint8_t* pX,
                                              const uint8_t* pY, palCryptoObject_t** phObj) {
  Trace trace{kSystemGeneral};
  if (phObj != nullptr) *phObj = nullptr;
  if (phObj == nullptr || !isUsable(hDomain) || pX == nullptr || pY == nullptr) return nullPointer(trace);
  if (length > PAL_ECC_MAX_NUMBER_SIZE) return badParameter(trace);
  CryptoObject key;
  QEB_TRY(trace, makeObject(PAL_OBJECT_ECC_PUBLIC, key, trace));
  QEB_TRY(trace, importNumber(key.get(), PAL_ATTR_ECC_X, pX, length));
  QEB_TRY(trace, importNumber(key.get(), PAL_ATTR_ECC_Y, pY, length));
  *phObj = key.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoEccCreatePrivateKeyHandle(const palCryptoObject_t* hDomain, uint32_t length,
                                               const uint8_t* pScalar, palCryptoObject_t** phObj) {
  Trace trace{kSystemGeneral};
  if (phObj != nullptr) *phObj = nullptr;
  if (phObj == nullptr || !isUsable(hDomain) || pScalar == nullptr) return nullPointer(trace);
  const palEccDomainParams_t* domain = palCryptoEccDomainParamsGet(hDomain);
  if (domain == nullptr) return trace.leave(QEB_RESULT_SYS_ERROR);
  // The scalar ends a record that may begin with other bytes, and is as wide as the curve's numbers.
  const uint32_t scalarSize = fieldSize(*domain);
  if (length < scalarSize) return badParameter(trace);
  CryptoObject key;
  QEB_TRY(trace, makeObject(PAL_OBJECT_ECC_PRIVATE, key, trace));
  QEB_TRY(trace, importNumber(key.get(), PAL_ATTR_ECC_SCALAR, pScalar + length - scalarSize, scalarSize));
  *phObj = key.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoEccKeypairGenerate(const palCryptoObject_t* hDomain, const void* pSeed,
                                        palCryptoObject_t** phPublic, palCryptoObject_t** phPrivate) {
  Trace trace{kSystemGeneral};
  if (phPublic != nullptr) *phPublic = nullptr;
  if (phPrivate != nullptr) *phPrivate = nullptr;
  if (hDomain == nullptr || phPublic == nullptr || phPrivate == nullptr) return nullPointer(trace);
  if (pSeed != nullptr) {
    return trace.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, "Seed received. Key derived from seed not implemented.\n");
  }
  EcKey pair;
  QEB_TRY(trace, newKey(hDomain, pair));
  QEB_TRY(trace, succeeded(EC_KEY_generate_key(pair.get()) == 1));

  CryptoObject publicKey;
  CryptoObject privateKey;
  QEB_TRY(trace, makeObject(PAL_OBJECT_ECC_PUBLIC, publicKey, trace));
  QEB_TRY(trace, makeObject(PAL_OBJECT_ECC_PRIVATE, privateKey, trace));
  QEB_TRY(trace, storePublicKey(pair.get(), publicKey.get()));
  const BIGNUM* scalar = EC_KEY_get0_private_key(pair.get());
  QEB_TRY(trace, palCryptoBIGNUM2TemplateSerialize(PAL_ATTR_ECC_SCALAR, privateKey.get(), scalar));
  *phPublic = publicKey.release();
  *phPrivate = privateKey.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoEccExportPublicKey(const palCryptoObject_t* hDomain, uint32_t* pLength, uint8_t* pX, uint8_t* pY,
                                        const palCryptoObject_t* hPublic) {
  Trace trace{kSystemGeneral};
  if (!isUsable(hDomain) || !isUsable(hPublic) || pLength == nullptr) return nullPointer(trace);
  BigNumber x;
  BigNumber y;
  QEB_TRY(trace, loadNumber(hPublic, PAL_ATTR_ECC_X, x));
  QEB_TRY(trace, loadNumber(hPublic, PAL_ATTR_ECC_Y, y));
  return trace.leave(exportNumbers(hDomain, {{x.get(), pX}, {y.get(), pY}}, *pLength, trace));
}

qebResult_t palCryptoEccExportPrivateKey(const palCryptoObject_t* hDomain, uint32_t* pLength, uint8_t* pOut,
                                         const palCryptoObject_t* hPrivate) {
  Trace trace{kSystemGeneral};
  if (!isUsable(hDomain) || !isUsable(hPrivate) || pLength == nullptr) return nullPointer(trace);
  BigNumber scalar;
  QEB_TRY(trace, loadNumber(hPrivate, PAL_ATTR_ECC_SCALAR, scalar));
  const uint32_t ownLength = BN_num_bytes(scalar.get());
  if (ownLength == 0 || ownLength > PAL_ECC_MAX_NUMBER_SIZE) return trace.leave(QEB_RESULT_SYS_ERROR);
  return trace.leave(exportNumbers(hDomain, {{scalar.get(), pOut}}, *pLength, trace));
}

qebResult_t palCryptoECDH(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPrivate,
                          const uint8_t* pPeerPoint, uint32_t peerPointLength, uint8_t* pSecret,
                          uint32_t* pSecretLength) {
  Trace trace{kSystemGeneral};
  if (!isUsable(hDomain) || !isUsable(hPrivate) || pPeerPoint == nullptr || pSecretLength == nullptr) {
    return nullPointer(trace);
  }
  if (hPrivate->kind != PAL_OBJECT_ECC_PRIVATE) return badParameter(trace);
  const palEccDomainParams_t* domain = palCryptoEccDomainParamsGet(hDomain);
  if (domain == nullptr) return trace.leave(QEB_RESULT_SYS_ERROR);
  if (pSecret == nullptr) {
    *pSecretLength = domain->byteLength;
    return trace.leave(QEB_RESULT_OK);
  }

  EcKey key;
  QEB_TRY(trace, loadPrivateKey(hDomain, hPrivate, key));
  const EC_GROUP* group = EC_KEY_get0_group(key.get());
  // The bit length comes from a stored record. A wrong one would cut the secret short, or claim bytes that it lacks.
  QEB_TRY(trace, succeeded(static_cast<uint32_t>(EC_GROUP_get_degree(group)) == domain->bitLength));
  const EcPoint peer{EC_POINT_new(group)};
  QEB_TRY(trace, succeeded(peer && EC_POINT_oct2point(group, peer.get(), pPeerPoint, peerPointLength, nullptr) == 1));
  std::fill_n(pSecret, domain->byteLength, 0);  // on P-521 the secret leaves the last two bytes unwritten
  QEB_TRY(trace, succeeded(ECDH_compute_key(pSecret, domain->byteLength, peer.get(), key.get(), nullptr) > 0));
  *pSecretLength = domain->byteLength;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoECDSASign(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPrivate,
                               const uint8_t* pDigest, uint32_t digestLength, uint8_t* pSignature,
                               uint32_t* pSignatureLength) {
  Trace trace{kSystemGeneral};
  if (!isUsable(hDomain) || !isUsable(hPrivate) || pDigest == nullptr || pSignature == nullptr ||
      pSignatureLength == nullptr) {
    return nullPointer(trace);
  }
  if (hPrivate->kind != PAL_OBJECT_ECC_PRIVATE) return badParameter(trace);
  EcKey key;
  QEB_TRY(trace, loadPrivateKey(hDomain, hPrivate, key));
  const int answer = ECDSA_sign(0, pDigest, static_cast<int>(digestLength), pSignature, pSignatureLength, key.get());
  return trace.leave(succeeded(answer == 1));
}

qebResult_t palCryptoECDSAVerify(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPublic,
                                 const uint8_t* pSignature, uint32_t signatureLength, const uint8_t* pDigest,
                                 uint32_t digestLength) {
  Trace trace{kSystemGeneral};
  if (!isUsable(hDomain) || !isUsable(hPublic) || pSignature == nullptr || pDigest == nullptr)
    return nullPointer(trace);
  if (hPublic->kind != PAL_OBJECT_ECC_PUBLIC) return badParameter(trace);
  EcKey key;
  QEB_TRY(trace, loadPublicKey(hDomain, hPublic, key));
  const int answer = ECDSA_verify(0, pDigest, static_cast<int>(digestLength), pSignature,
                                  static_cast<int>(signatureLength), key.get());
  if (answer != 1) return trace.warn(QEB_RESULT_SYS_ERROR, "ECDSA verify failed.\n");
  return trace.leave(QEB_RESULT_OK);
}
