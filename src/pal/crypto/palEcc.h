// Elliptic curves. Coordinates and scalars are little-endian, as the sensor keeps them; encoded points, signatures
// (DER) and shared secrets are big-endian, as their standards say. A key does not know its curve: pass the domain with
// it.
#pragma once

#include <jox/qebTypes.h>

#include "pal/crypto/palCryptoObject.h"

// The width of a number in a curve record and in the sensor's keys.
inline constexpr uint32_t PAL_ECC_MAX_NUMBER_SIZE = 68;

// The named-curve numbers of TLS (RFC 4492).
enum palEccCurveId_t : uint32_t {
  PAL_CURVE_SECP256K1 = 22,
  PAL_CURVE_SECP256R1 = 23,
  PAL_CURVE_SECP384R1 = 24,
  PAL_CURVE_SECP521R1 = 25,
};

enum palEccKeyFormat_t : uint32_t {
  PAL_ECC_FORMAT_DER = 1,           // SubjectPublicKeyInfo (RFC 5480), P-256 only
  PAL_ECC_FORMAT_UNCOMPRESSED = 2,  // 0x04, X, Y
};

// A curve as the host partition stores it, byte for byte.
struct palEccCurve_t {
  uint32_t curveId;
  uint32_t bitLength;
  uint32_t reserved;  // 1
  uint8_t a[PAL_ECC_MAX_NUMBER_SIZE];
  uint8_t b[PAL_ECC_MAX_NUMBER_SIZE];
  uint8_t gx[PAL_ECC_MAX_NUMBER_SIZE];
  uint8_t gy[PAL_ECC_MAX_NUMBER_SIZE];
  uint8_t n[PAL_ECC_MAX_NUMBER_SIZE];
  uint8_t p[PAL_ECC_MAX_NUMBER_SIZE];
};
static_assert(sizeof(palEccCurve_t) == 420);

struct palEccDomainParams_t {
  uint32_t curveId;
  uint32_t bitLength;
  uint32_t byteLength;  // the bit length rounded up to whole 32-bit words
};

// P-256, secp256k1, P-384 and P-521, in that order.
extern const palEccCurve_t elliptic_curves[4];

// OpenSSL's id of a named curve; 0 for one that is not supported.
JOX_API int iana_2_nid(uint32_t curveId);

// Makes a domain from a palEccCurve_t of any alignment. Only its id and bit length are read, and neither is checked.
JOX_API qebResult_t palCryptoEccEllipticCurveSet(const void* pCurve, palCryptoObject_t** phDomain);

// The domain's parameters, valid while it lives; null if the handle is not a domain.
JOX_API const palEccDomainParams_t* palCryptoEccDomainParamsGet(const palCryptoObject_t* hDomain);

// A public key from two coordinates of `length` bytes. The point is checked against the curve only when it is used.
JOX_API qebResult_t palCryptoEccCreatePublicKeyHandle(const palCryptoObject_t* hDomain, uint32_t length,
                                                      const uint8_t* pX, const uint8_t* pY, palCryptoObject_t** phObj);

// A private key whose scalar ends the `length` bytes, little-endian and as wide as the curve's numbers (32 on P-256).
JOX_API qebResult_t palCryptoEccCreatePrivateKeyHandle(const palCryptoObject_t* hDomain, uint32_t length,
                                                       const uint8_t* pScalar, palCryptoObject_t** phObj);

// A new random pair; `pSeed` must be null.
JOX_API qebResult_t palCryptoEccKeypairGenerate(const palCryptoObject_t* hDomain, const void* pSeed,
                                                palCryptoObject_t** phPublic, palCryptoObject_t** phPrivate);

// Numbers come out at least as wide as the curve's field. *pLength is the room on entry and that width afterwards; a
// missing or short output gives QEB_RESULT_GEN_BUFFER_TOO_SMALL.
JOX_API qebResult_t palCryptoEccExportPublicKey(const palCryptoObject_t* hDomain, uint32_t* pLength, uint8_t* pX,
                                                uint8_t* pY, const palCryptoObject_t* hPublic);
JOX_API qebResult_t palCryptoEccExportPrivateKey(const palCryptoObject_t* hDomain, uint32_t* pLength, uint8_t* pOut,
                                                 const palCryptoObject_t* hPrivate);

// Agrees on a secret with an uncompressed point. `pSecret` must hold the domain's byte length; a null one asks for that
// length, and succeeds.
JOX_API qebResult_t palCryptoECDH(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPrivate,
                                  const uint8_t* pPeerPoint, uint32_t peerPointLength, uint8_t* pSecret,
                                  uint32_t* pSecretLength);

// Signs a digest. `pSignature` must hold the curve's longest signature: 72 bytes for P-256.
JOX_API qebResult_t palCryptoECDSASign(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPrivate,
                                       const uint8_t* pDigest, uint32_t digestLength, uint8_t* pSignature,
                                       uint32_t* pSignatureLength);

// A bad signature, or a key that is not on the curve, is QEB_RESULT_SYS_ERROR.
JOX_API qebResult_t palCryptoECDSAVerify(const palCryptoObject_t* hDomain, const palCryptoObject_t* hPublic,
                                         const uint8_t* pSignature, uint32_t signatureLength, const uint8_t* pDigest,
                                         uint32_t digestLength);

// Encodes two coordinates of `length` bytes, without the padding above the curve's field. The output needs room for the
// coordinates at their full `length`; if it is missing or short, *pOutLength receives that size.
JOX_API qebResult_t palCryptoEccEncodePublicKey(const palCryptoObject_t* hDomain, const uint8_t* pX, const uint8_t* pY,
                                                uint32_t length, palEccKeyFormat_t format, uint8_t* pOut,
                                                uint32_t* pOutLength);

// The same, always as DER.
JOX_API qebResult_t palCryptoEccEncodeSignature(const palCryptoObject_t* hDomain, const uint8_t* pX, const uint8_t* pY,
                                                uint32_t length, uint8_t* pOut, uint32_t* pOutLength);

// Splits an uncompressed point into its coordinates. *pLength is the room in each on entry and their width afterwards.
JOX_API qebResult_t palCryptoEccDecodePublicKey(const palCryptoObject_t* hDomain, palEccKeyFormat_t format,
                                                const uint8_t* pIn, uint32_t inLength, uint8_t* pX, uint8_t* pY,
                                                uint32_t* pLength);

// Puts an uncompressed P-256 point into its DER record. It asks for five bytes more room than it uses.
JOX_API qebResult_t _palCryptoCommon_ECCPubkOct2DERASN1(uint32_t curveId, const uint8_t* pOctet, uint32_t octetLength,
                                                        uint8_t* pOut, uint32_t* pOutLength);

namespace pal {

// The width of a coordinate or a scalar on the curve. Numbers are never handed out narrower: whoever reads them back
// would refuse them.
constexpr uint32_t fieldSize(const palEccDomainParams_t& domain) {
  return domain.bitLength < PAL_ECC_MAX_NUMBER_SIZE * 8 ? (domain.bitLength + 7) / 8 : PAL_ECC_MAX_NUMBER_SIZE;
}

}  // namespace pal
