// The certificates with which a sensor proves that it is genuine, and the built-in keys that vouch for them.
#pragma once

#include "scs/protocol/scsOwnershipCommands.h"
#include "scs/security/eccPoint.h"

// Points `pKey` at the key for that firmware: an RSA modulus for a sensor owned with RSA keys, else an ECC point.
JOX_API qebResult_t scsSensorGetSSPubKey(const scsFwVersion_t* pVersion, qebBlobData_s* pKey);

// Verifies the certificate that the sensor's security state calls for; both must be given. An ECC certificate needs
// the curve in the host partition. A bad signature gives 109.
JOX_API qebResult_t scsSensorValidateCertificate(scsSensor_t* hSensor, const uint8_t* pRsaCert,
                                                 const uint8_t* pEccCert);

// Reads both certificates from a Pellory sensor and validates them; for any other sensor, validates the RSA
// certificate given. `pEccCert` may be null, and is written only for a sensor owned with ECC keys.
JOX_API qebResult_t _scsSecMgmtGetSensorCertificate(scsSensor_t* hSensor, uint32_t* pBodyLength, uint32_t* pSecondWord,
                                                    uint8_t* pBody, uint8_t* pSignature, uint8_t* pEccCert);

// Reads and validates the certificates, and adds them to the host partition.
JOX_API qebResult_t _scsSecMgmtSetOwnerGetCertificate(scsSensor_t* hSensor);

namespace scs {

using RsaCertificate = std::array<uint8_t, SCS_RSA_CERTIFICATE_SIZE>;
using EccCertificate = std::array<uint8_t, SCS_ECC_CERTIFICATE_SIZE>;
inline constexpr uint32_t kRsaCertificateHalf = 256;

// The fields of the two certificates. The lengths are the sensor's word, and unchecked.
struct RsaCertificateView {
  uint32_t bodyLength;  // how much of the body is signed
  uint32_t secondWord;
  pal::Bytes body;  // the sensor's modulus
  pal::Bytes signature;

  explicit RsaCertificateView(pal::Bytes certificate) {
    pal::ByteReader in{certificate};
    bodyLength = in.u32();
    secondWord = in.u32();
    body = in.bytes(kRsaCertificateHalf);
    signature = in.bytes(kRsaCertificateHalf);
  }
};

struct EccCertificateView {
  bool present;
  pal::Bytes point;
  pal::Bytes signedPart;  // everything up to here
  uint32_t signatureLength;
  pal::Bytes signatureArea;

  explicit EccCertificateView(pal::Bytes certificate) {
    pal::ByteReader in{certificate};
    present = in.u32() != 0;
    in.skip(sizeof(uint32_t));
    point = in.bytes(kEccPointSize);
    signedPart = certificate.first(in.position());
    signatureLength = in.u32();
    signatureArea = in.rest();
  }
};

}  // namespace scs
