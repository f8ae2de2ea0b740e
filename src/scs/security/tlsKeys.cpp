// The suites, and the cryptography of the record layer.
#include <algorithm>

#include "scs/security/tlsHandshake.h"

using namespace scs;
using namespace scs::tls;

namespace {

constexpr scsTLSCipherSpec_t kCipherSpecs[] = {
    {TLS_SUITE_ECC, kKeySize, scsTLSECDH, scsTLSECDSASign},
    {TLS_SUITE_RSA, kKeySize, scsTLSRsaPublicEncrypt, scsTLSRsaPrivateEncrypt},
    {TLS_SUITE_PSK, kKeySize, nullptr, nullptr},
    {TLS_SUITE_NULL, 0, nullptr, nullptr},
};

void increment(pal::MutableBytes counter) {
  for (auto digit = counter.rbegin(); digit != counter.rend(); ++digit) {
    if (++*digit != 0) break;
  }
}

}  // namespace

const scsTLSCipherSpec_t* scsTLSCipherSpecFind(uint16_t suite) {
  const auto* row = std::ranges::find(kCipherSpecs, suite, &scsTLSCipherSpec_t::suite);
  return row != std::end(kCipherSpecs) ? row : nullptr;
}

qebResult_t scsTLSReadCipherSuiteActivate(scsTLSClntCtx_t* pCtx) {
  pCtx->read_seq_num = {};
  if (pCtx->cipher_specp->suite != TLS_SUITE_NULL) pCtx->flags |= TLS_FLAG_READ_SECURE;
  return QEB_RESULT_OK;
}

qebResult_t scsTLSWriteCipherSuiteActivate(scsTLSClntCtx_t* pCtx) {
  pCtx->write_seq_num = {};
  if (pCtx->cipher_specp->suite != TLS_SUITE_NULL) pCtx->flags |= TLS_FLAG_WRITE_SECURE;
  return QEB_RESULT_OK;
}

qebResult_t scsTLSMasterSecretGenerate(scsTLSClntCtx_t* pCtx, const uint8_t* pPreMaster, uint32_t length) {
  pal::Trace trace{kSystemSession};
  if (!pCtx->client_randomp) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (pCtx->has(TLS_FLAG_RESUMING)) return trace.leave(QEB_RESULT_OK);
  if (pPreMaster == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  return trace.leave(pal::tlsPrf({pPreMaster, length}, "master secret", pCtx->client_randomp, pCtx->master_secret));
}

qebResult_t scsTLSKeyBlockGenerate(scsTLSClntCtx_t* pCtx, const uint8_t* pPreMaster, uint32_t length) {
  pal::Trace trace{kSystemSession};
  QEB_TRY(trace, scsTLSMasterSecretGenerate(pCtx, pPreMaster, length));
  // The firmware seeds this with the client's random first, unlike RFC 5246.
  QEB_TRY(trace, pal::tlsPrf(pCtx->master_secret, "key expansion", pCtx->client_randomp, pCtx->key_block));

  pCtx->write_mac_secretp = pCtx->key_block.data();
  pCtx->read_mac_secretp = pCtx->write_mac_secretp + kMacSize;
  pCtx->write_keyp = pCtx->read_mac_secretp + kMacSize;
  pCtx->read_keyp = pCtx->write_keyp + kKeySize;
  pCtx->client_randomp.reset();
  pCtx->server_randomp = nullptr;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsTLSMacSha(scsTLSClntCtx_t* pCtx, const uint8_t* pMacKey, uint8_t* pSeqNum, uint8_t contentType,
                         const uint8_t* pData, uint32_t length, uint8_t* pMac) {
  std::array<uint8_t, kHeaderSize> header{};
  pal::ByteWriter{header}.u8(contentType).u8(kVersionByte).u8(kVersionByte).u16be(length);
  const pal::Bytes sequence{pSeqNum, pCtx->has(TLS_FLAG_SEQ_IN_MAC) ? kSequenceSize : 0};

  QEB_CHECK(pal::hmacSha256({pMacKey, kMacSize}, {sequence, header, {pData, length}}, pal::DigestOut{pMac, kMacSize}));
  increment({pSeqNum, kSequenceSize});
  return QEB_RESULT_OK;
}

qebResult_t scsTLSAesEncDec(scsTLSClntCtx_t* pCtx, const uint8_t* pIn, uint8_t* pOut, uint32_t length, uint8_t* pIv,
                            uint32_t encrypt) {
  const uint32_t keyLength = pCtx->cipher_specp->keyLength;
  if (encrypt != 0) {
    return palCryptoEncrypt(pIn, length, pOut, nullptr, pCtx->write_keyp, keyLength, pIv, PAL_CIPHER_AES_CBC);
  }
  return palCryptoDecrypt(pIn, length, pOut, nullptr, pCtx->read_keyp, keyLength, pIv, PAL_CIPHER_AES_CBC);
}

qebResult_t scsTLSGetRandom(uint8_t* pBuffer, uint32_t size) {
  const qebResult_t result = palCryptoRng(pBuffer, size);
  if (result == QEB_RESULT_OK) return result;
  if (pBuffer != nullptr) pal::wipe(pBuffer, size);
  return pal::Log{kSystemSession}.warn(result, "Error generating random numbers.\n");
}

void scsTLSInt2BytesConvert(uint8_t* pBuffer, uint32_t value, uint32_t length) {
  for (; length > 0; value >>= 8) pBuffer[--length] = static_cast<uint8_t>(value);
}

uint32_t scsTLSBytes2IntConvert(const uint8_t* pBuffer, uint32_t length) {
  uint32_t value = 0;
  for (const uint8_t byte : pal::Bytes{pBuffer, length}) value = value << 8 | byte;
  return value;
}
