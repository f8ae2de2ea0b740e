#include "scs/security/scsSensorCert.h"

#include "pal/crypto/palRsa.h"
#include "pal/crypto/primitives.h"
#include "pal/spi/palSensor.h"
#include "scs/device/scsIdentity.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSecMgmt.h"

using namespace scs;

namespace {

constexpr uint32_t kCertificateTimeoutMs = 120000;

struct Certificates {
  RsaCertificate rsa{};
  EccCertificate ecc{};
};

// The platform has no result of its own for a bad signature.
qebResult_t judgeSignature(pal::Log& log, qebResult_t verified) {
  if (verified == QEB_RESULT_OK) return verified;
  return log.warn(QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED, "palCryptoRsaDecrypt failed with return value %s\n",
                  DbgQebResult(verified));
}

qebResult_t verifyRsa(pal::Log& log, pal::Bytes issuerKey, const RsaCertificateView& certificate) {
  // A state byte with stray high bits has selected the ECC table; a curve point is no modulus.
  if (issuerKey.size() != PAL_RSA_MAX_MODULUS_SIZE)
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "SS Public Key not found\n");
  if (certificate.bodyLength > certificate.body.size()) {
    return log.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Invalid certificate body length\n");
  }
  pal::Sha256Digest digest{};
  QEB_TRY_OR(log, warn, pal::sha256(certificate.body.first(certificate.bodyLength), digest),
             "palCryptoDigest failed with return value %s\n");
  pal::CryptoObject issuer;
  QEB_TRY_OR(
      log, warn,
      palCryptoRsaCreatePublicKeyHandle(8 * issuerKey.size(), &PAL_RSA_PUBLIC_EXPONENT, issuerKey.data(), issuer.out()),
      "palCryptoRsaCreatePublicKeyHandle failed with return value %s\n");
  return judgeSignature(log, palCryptoRsaVerify(certificate.signature.data(), certificate.signature.size(),
                                                digest.data(), digest.size(), PAL_DIGEST_SHA256, issuer.get()));
}

qebResult_t verifyEcc(pal::Log& log, scsSensor_t* hSensor, pal::Bytes issuerKey,
                      const EccCertificateView& certificate) {
  if (certificate.signatureLength > certificate.signatureArea.size()) {
    return log.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Invalid certificate signature length\n");
  }
  pal::Sha256Digest digest{};
  QEB_TRY_OR(log, warn, pal::sha256(certificate.signedPart, digest), "palCryptoDigest failed with return value %s\n");

  std::array<uint8_t, SCS_CURVE_RECORD_SIZE> curve{};
  QEB_TRY_OR(log, warn, readHostEntry(hSensor, SCS_HOST_PART_ECC_DOMAIN, curve),
             "scsSensorHostPartitionEntryGet failed with return value %s\n");
  pal::CryptoObject domain;
  QEB_TRY_OR(log, warn, palCryptoEccEllipticCurveSet(curve.data(), domain.out()),
             "palCryptoEccEllipticCurveSet failed with return value %s\n");
  pal::CryptoObject issuer;
  QEB_TRY_OR(log, warn,
             palCryptoEccCreatePublicKeyHandle(domain.get(), PAL_ECC_MAX_NUMBER_SIZE, issuerKey.data(),
                                               &issuerKey[PAL_ECC_MAX_NUMBER_SIZE], issuer.out()),
             "palCryptoEccCreatePublicKeyHandle failed with return value %s\n");
  return judgeSignature(log, palCryptoECDSAVerify(domain.get(), issuer.get(), certificate.signatureArea.data(),
                                                  certificate.signatureLength, digest.data(), digest.size()));
}

// The sensor takes long over its certificates.
qebResult_t requestCertificates(pal::Log& log, scsSensor_t* hSensor, Certificates& certificates) {
  DeviceRef device{hSensor};
  if (!device) return device.error();
  const auto setReplyTimeout = [&](uint32_t milliseconds) {
    QEB_TRY_OR(log, warn, palSensorSetPipeTimeout(device->hPalSensor, PAL_PIPE_REPLY, milliseconds),
               "palSensorSetPipeTimeout failed with return value %s\n");
    return QEB_RESULT_OK;
  };
  uint32_t replyMs = 0;
  uint32_t requestMs = 0;
  QEB_TRY_OR(log, warn, palSensorGetPipeTimeouts(device->hPalSensor, &replyMs, &requestMs),
             "palSensorGetPipeTimeouts failed with return value %s\n");
  QEB_CHECK(setReplyTimeout(kCertificateTimeoutMs));

  uint32_t length = 0;
  const qebResult_t read =
      scsSensorGetCertificateEx(hSensor, &length, certificates.rsa.data(), certificates.ecc.data());
  const qebResult_t restored = setReplyTimeout(replyMs);
  QEB_TRY_OR(log, warn, read, "scsSensorGetCertificateEx failed with return value %s\n");
  return restored;
}

qebResult_t readAndValidate(pal::Log& log, scsSensor_t* hSensor, Certificates& certificates) {
  if (scsSensorIsPellory(hSensor) == 1) QEB_CHECK(requestCertificates(log, hSensor, certificates));
  QEB_TRY_OR(log, warn, scsSensorValidateCertificate(hSensor, certificates.rsa.data(), certificates.ecc.data()),
             "scsSensorValidateCertificate failed with return value %s\n");
  // Whatever else the sensor sent as an ECC certificate has not been checked.
  if (_scsSensorGetSecureState(hSensor->pSensorDevice) != SCS_SECURE_STATE_ECC) certificates.ecc = {};
  return QEB_RESULT_OK;
}

qebResult_t fetchCertificates(pal::Log& log, scsSensor_t* hSensor, Certificates& certificates) {
  QEB_CHECK(scsSensorValidate(hSensor));
  QEB_CHECK(loadSecurityPatch(hSensor));
  const qebResult_t result = readAndValidate(log, hSensor, certificates);
  const qebResult_t unloaded = unloadPatch(hSensor);
  if (unloaded != QEB_RESULT_OK) log.warn("UnloadPatch failed with return value %s\n", DbgQebResult(unloaded));
  return result != QEB_RESULT_OK ? result : unloaded;
}

}  // namespace

qebResult_t scsSensorGetSSPubKey(const scsFwVersion_t* pVersion, qebBlobData_s* pKey) {
  pal::Trace trace{kSystemSecurity};
  if (pVersion == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "FW version pointer is NULL\n");
  if (pKey == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "PubKey pointer is NULL\n");

  const bool rsa = pVersion->securityState == SCS_SECURE_STATE_RSA;
  const uint8_t production = (pVersion->flags & SCS_FW_FLAG_PRODUCTION) != 0;
  for (const scsSensorPubKey_t& row : rsa ? gSSPubKeyList : gESSPubKeyList) {
    if (row.major == pVersion->major && row.minor == pVersion->minor && row.production == production) {
      *pKey = pal::blobOf({row.key.data(), rsa ? PAL_RSA_MAX_MODULUS_SIZE : kEccPointSize});
      return trace.leave(QEB_RESULT_OK);
    }
  }
  return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "SS Public Key not found\n");
}

qebResult_t scsSensorValidateCertificate(scsSensor_t* hSensor, const uint8_t* pRsaCert, const uint8_t* pEccCert) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pRsaCert == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pRsaCert param is NULL\n");
  if (pEccCert == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pEccCert param is NULL\n");

  scsSensorDevice_t* const device = hSensor->pSensorDevice;
  qebBlobData_s key{};
  QEB_TRY_OR(trace, warn, scsSensorGetSSPubKey(device->pFwVersion.get(), &key),
             "scsSensorGetSSPubKey failed with return value %s\n");
  const uint8_t state = _scsSensorGetSecureState(device);
  if (state == SCS_SECURE_STATE_RSA) {
    return trace.leave(verifyRsa(trace, pal::bytesOf(key), RsaCertificateView{{pRsaCert, SCS_RSA_CERTIFICATE_SIZE}}));
  }
  if (state == SCS_SECURE_STATE_ECC && device->productFamily == SCS_PRODUCT_FAMILY_PELLORY) {
    const EccCertificateView certificate{{pEccCert, SCS_ECC_CERTIFICATE_SIZE}};
    return trace.leave(verifyEcc(trace, hSensor, pal::bytesOf(key), certificate));
  }
  return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

qebResult_t _scsSecMgmtGetSensorCertificate(scsSensor_t* hSensor, uint32_t* pBodyLength, uint32_t* pSecondWord,
                                            uint8_t* pBody, uint8_t* pSignature, uint8_t* pEccCert) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pBodyLength == nullptr || pSecondWord == nullptr || pBody == nullptr || pSignature == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Null pointer\n");
  }
  const pal::MutableBytes body{pBody, kRsaCertificateHalf};
  const pal::MutableBytes signature{pSignature, kRsaCertificateHalf};
  Certificates certificates;
  pal::ByteWriter{certificates.rsa}.u32(*pBodyLength).u32(*pSecondWord).bytes(body).bytes(signature);
  QEB_TRY(trace, fetchCertificates(trace, hSensor, certificates));

  const RsaCertificateView rsa{certificates.rsa};
  *pBodyLength = rsa.bodyLength;
  *pSecondWord = rsa.secondWord;
  pal::copyBytes(body, rsa.body);
  pal::copyBytes(signature, rsa.signature);
  if (pEccCert != nullptr && _scsSensorGetSecureState(hSensor->pSensorDevice) == SCS_SECURE_STATE_ECC) {
    pal::copyBytes({pEccCert, SCS_ECC_CERTIFICATE_SIZE}, certificates.ecc);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSecMgmtSetOwnerGetCertificate(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSecurity};
  Certificates certificates;
  QEB_TRY_OR(trace, error, fetchCertificates(trace, hSensor, certificates),
             "GetSensorCertificate failed with return value (%s)'.\n");

  const auto store = [&](scsHostPartEntryId_t id, pal::Bytes data) {
    QEB_TRY_OR(trace, error, addHostEntry(hSensor, id, data),
               "scsSensorHostPartitionEntryAdd failed with return value (%s)'.\n");
    return QEB_RESULT_OK;
  };
  const RsaCertificateView rsa{certificates.rsa};
  QEB_TRY(trace, store(SCS_HOST_PART_SENSOR_RSA_MODULUS, rsa.body));
  QEB_TRY(trace, store(SCS_HOST_PART_SENSOR_RSA_SIGNATURE, rsa.signature));
  if (EccCertificateView{certificates.ecc}.present)
    QEB_TRY(trace, store(SCS_HOST_PART_SENSOR_ECC_CERT, certificates.ecc));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSecMgmtGetSensorCertificate(scsSensor_t* hSensor, uint8_t* pRecord) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pRecord == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Null pointer.\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  Certificates certificates;
  QEB_TRY_OR(trace, error, fetchCertificates(trace, hSensor, certificates),
             "_scsSecMgmtGetSensorCertificate failed with return value (%s)'.\n");

  pal::ByteWriter out{{pRecord, SCS_SENSOR_CERT_RECORD_SIZE}};
  if (_scsSensorGetSecureState(device.get()) == SCS_SECURE_STATE_ECC) {
    out.u32(SCS_SENSOR_CERT_KIND_ECC).bytes(certificates.ecc);
  } else {
    out.u32(SCS_SENSOR_CERT_KIND_RSA).bytes(certificates.rsa);
  }
  return trace.leave(QEB_RESULT_OK);
}
