// Public keys as an uncompressed point (SEC 1) and as a SubjectPublicKeyInfo (RFC 5480).
#include <algorithm>

#include "pal/crypto/palEcc.h"
#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"

#define QEB_ISNULL(pointer) ((pointer) == nullptr)

using namespace pal;

namespace {

constexpr uint8_t kUncompressedPoint = 0x04;
constexpr uint32_t kSmallestFieldSize = 32;

constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint32_t kDerMaxShortLength = 127;
constexpr uint32_t kDerRoomAroundPoint = 31;
constexpr uint8_t kP256Algorithm[] = {
    0x30, 0x13,                                                  // SEQUENCE
    0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,        // id-ecPublicKey
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,  // prime256v1
};

constexpr uint32_t pointSize(uint32_t width) { return 2 * width + 1; }

qebResult_t checkOutputRoom(bool hasOutput, uint32_t& length, uint32_t needed, Log& log) {
  if (hasOutput && length >= needed) return QEB_RESULT_OK;
  length = needed;
  return log.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Output buffer too small.\n");
}

// Drops the zero bytes on top that both coordinates have beyond the field, and supplies those that they lack.
Bytes writePoint(Bytes x, Bytes y, uint32_t field, MutableBytes buffer) {
  uint32_t width = x.size();
  while (width > field && x[width - 1] == 0 && y[width - 1] == 0) --width;

  ByteWriter out{buffer};
  out.u8(kUncompressedPoint);
  for (const Bytes coordinate : {x, y}) {
    out.zeros(std::max(width, field) - width);
    std::ranges::reverse_copy(coordinate.first(width), out.reserve(width).begin());
  }
  return out.written();
}

}  // namespace

qebResult_t _palCryptoCommon_ECCPubkOct2DERASN1(uint32_t curveId, const uint8_t* pOctet, uint32_t octetLength,
                                                uint8_t* pOut, uint32_t* pLen) {
  Trace trace{kSystemGeneral};
  QEB_ASSERT(!QEB_ISNULL(pLen));
  if (pOctet == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pPubKeyOct = NULL parameter received.\n");
  if (curveId != PAL_CURVE_SECP256R1) {
    return trace.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, "Curve %d is not supported. \n", curveId);
  }
  if (pOut == nullptr || *pLen < uint64_t{octetLength} + kDerRoomAroundPoint) {
    *pLen = octetLength + kDerRoomAroundPoint;
    return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  }

  const uint32_t bitStringLength = 1 + octetLength;  // the count of unused bits comes first
  const uint32_t contentLength = sizeof kP256Algorithm + 2 + bitStringLength;
  if (contentLength > kDerMaxShortLength) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  ByteWriter out{{pOut, *pLen}};
  out.u8(kDerSequence).u8(contentLength).bytes(kP256Algorithm);
  out.u8(kDerBitString).u8(bitStringLength).u8(0).bytes({pOctet, octetLength});
  *pLen = out.position();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoEccEncodePublicKey(const palCryptoObject_t* hDomain, const uint8_t* pX, const uint8_t* pY,
                                        uint32_t length, palEccKeyFormat_t format, uint8_t* pOut,
                                        uint32_t* pOutLength) {
  Trace trace{kSystemGeneral};
  if (pX == nullptr || pY == nullptr || pOutLength == nullptr || length == 0 || length > PAL_ECC_MAX_NUMBER_SIZE) {
    return nullParameter(trace);
  }
  const bool der = format == PAL_ECC_FORMAT_DER;
  if (!der && format != PAL_ECC_FORMAT_UNCOMPRESSED) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);

  // A bare point can do without a domain.
  const palEccDomainParams_t* domain = hDomain != nullptr ? palCryptoEccDomainParamsGet(hDomain) : nullptr;
  if (der && domain == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid domain parameters passed.\n");
  const uint32_t field = domain != nullptr ? fieldSize(*domain) : std::min(length, kSmallestFieldSize);

  uint8_t buffer[pointSize(PAL_ECC_MAX_NUMBER_SIZE)] = {};
  uint32_t needed = pointSize(std::max(length, field));
  if (der) {
    const qebResult_t answer = _palCryptoCommon_ECCPubkOct2DERASN1(domain->curveId, buffer, needed, nullptr, &needed);
    if (answer != QEB_RESULT_GEN_BUFFER_TOO_SMALL) return trace.leave(answer);
  }
  QEB_TRY(trace, checkOutputRoom(pOut != nullptr, *pOutLength, needed, trace));

  const Bytes point = writePoint({pX, length}, {pY, length}, field, buffer);
  if (der) {
    return trace.leave(
        _palCryptoCommon_ECCPubkOct2DERASN1(domain->curveId, point.data(), point.size(), pOut, pOutLength));
  }
  *pOutLength = copyBytes({pOut, *pOutLength}, point);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoEccEncodeSignature(const palCryptoObject_t* hDomain, const uint8_t* pX, const uint8_t* pY,
                                        uint32_t length, uint8_t* pOut, uint32_t* pOutLength) {
  Trace trace{kSystemGeneral};
  return trace.leave(palCryptoEccEncodePublicKey(hDomain, pX, pY, length, PAL_ECC_FORMAT_DER, pOut, pOutLength));
}

qebResult_t palCryptoEccDecodePublicKey(const palCryptoObject_t* hDomain, palEccKeyFormat_t format, const uint8_t* pIn,
                                        uint32_t inLength, uint8_t* pX, uint8_t* pY, uint32_t* pLength) {
  Trace trace{kSystemGeneral};
  if (pLength == nullptr || pIn == nullptr || inLength == 0) return nullParameter(trace);
  if (format == PAL_ECC_FORMAT_DER) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  if (format != PAL_ECC_FORMAT_UNCOMPRESSED) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  const palEccDomainParams_t* domain = palCryptoEccDomainParamsGet(hDomain);
  if (domain == nullptr) return trace.leave(QEB_RESULT_SYS_ERROR);

  ByteReader in{{pIn, inLength}};
  const uint32_t width = inLength / 2;
  if (width == 0 || inLength != pointSize(width) || in.u8() != kUncompressedPoint || width > domain->byteLength) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid input buffer or length.\n");
  }
  QEB_TRY(trace, checkOutputRoom(pX != nullptr && pY != nullptr, *pLength, width, trace));
  std::ranges::reverse_copy(in.bytes(width), pX);
  std::ranges::reverse_copy(in.bytes(width), pY);
  *pLength = width;
  return trace.leave(QEB_RESULT_OK);
}
