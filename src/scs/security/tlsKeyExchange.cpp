// The public-key operations of the RSA and ECC suites.
#include "pal/crypto/palEcc.h"
#include "pal/crypto/palRsa.h"
#include "scs/security/scsSensorCert.h"
#include "scs/security/tlsHandshake.h"

using namespace scs;

qebResult_t scsTLSRsaPublicEncrypt(scsTLSClntCtx_t* pCtx, uint8_t* pPreMaster, uint32_t* pPreMasterLength,
                                   uint8_t* pOut, uint32_t* pOutLength) {
  pal::Trace trace{kSystemSession};
  const RsaCertificateView certificate{pCtx->server_certp};
  pal::CryptoObject sensorKey;
  QEB_TRY_OR(trace, warn,
             palCryptoRsaCreatePublicKeyHandle(8 * certificate.bodyLength, &PAL_RSA_PUBLIC_EXPONENT,
                                               certificate.body.data(), sensorKey.out()),
             "Failed to create public key handle.\n");
  QEB_TRY_OR(trace, warn, palCryptoRsaEncrypt(pPreMaster, *pPreMasterLength, pOut, pOutLength, sensorKey.get()),
             "RSA public encryption failed.\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsTLSECDH(scsTLSClntCtx_t* pCtx, uint8_t* pSharedSecret, uint32_t* pSharedLength, uint8_t* pPoint,
                       uint32_t* pPointLength) {
  pal::Trace trace{kSystemSession};
  const palCryptoObject_t* domain = pCtx->hECCDomainParameters.get();
  EncodedPoint sensorPoint;
  QEB_TRY_OR(trace, warn, sensorPoint.encode(domain, EccCertificateView{pCtx->server_certp}.point),
             "Failed to import Server's public key.\n");

  pal::CryptoObject publicKey;
  pal::CryptoObject privateKey;
  QEB_TRY_OR(trace, warn, palCryptoEccKeypairGenerate(domain, nullptr, publicKey.out(), privateKey.out()),
             "ECC key generation failed. \n");
  EccPoint ephemeral{};
  QEB_TRY_OR(trace, warn, exportPoint(domain, publicKey.get(), ephemeral),
             "Failed to export ephemeral ECC public key\n");
  EncodedPoint encoded;
  QEB_TRY(trace, encoded.encode(domain, ephemeral));
  *pPointLength = pal::copyBytes({pPoint, *pPointLength}, {encoded.bytes.data(), encoded.length});

  QEB_TRY_OR(trace, warn,
             palCryptoECDH(domain, privateKey.get(), sensorPoint.bytes.data(), sensorPoint.length, pSharedSecret,
                           pSharedLength),
             "ECDH shared key generation failed. \n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsTLSRsaPrivateEncrypt(scsTLSClntCtx_t* pCtx, const uint8_t* pDigest, uint32_t digestLength,
                                    uint8_t* pSignature, uint32_t* pSignatureLength) {
  return palCryptoRsaSign(pDigest, digestLength, PAL_DIGEST_SHA256, pSignature, pSignatureLength,
                          pCtx->hHostPrivateKey.get());
}

qebResult_t scsTLSECDSASign(scsTLSClntCtx_t* pCtx, const uint8_t* pDigest, uint32_t digestLength, uint8_t* pSignature,
                            uint32_t* pSignatureLength) {
  return palCryptoECDSASign(pCtx->hECCDomainParameters.get(), pCtx->hHostPrivateKey.get(), pDigest, digestLength,
                            pSignature, pSignatureLength);
}
