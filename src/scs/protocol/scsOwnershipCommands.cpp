#include "scs/protocol/scsOwnershipCommands.h"

#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

// The entries of a key-based request, each a tag, a length and the data.
enum OwnershipTag : uint16_t {
  kTagFlashGeometry = 0,
  kTagPartitionTable = 1,
  kTagCurve = 3,
  kTagHostKey = 5,
};

constexpr uint32_t kTakeOwnershipReserved = 4;
constexpr uint32_t kResetOwnershipReserved = 97;
constexpr uint32_t kSignatureAreaSize = sizeof(uint32_t) + SCS_KEY_SIGNATURE_MAX_SIZE;

struct OwnerMaterial {
  const uint8_t* pGeometry;
  const uint8_t* pPartitionTable;
  const uint8_t* pKeySection;
  const uint8_t* pSignature;
  uint32_t signatureLength;
  const uint8_t* pCurve;
  uint32_t keyType;
};

struct CertificateOutputs {
  uint32_t* pLength;
  uint8_t* pRsaCert;
  uint8_t* pEccCert;
};

constexpr Field entryHeader(OwnershipTag tag, uint32_t length) { return u32(tag | length << 16); }

}  // namespace

qebResult_t scsSensorTakeOwnershipWithKeysEx(scsSensor_t* hSensor, const uint8_t* pGeometry,
                                             const uint8_t* pPartitionTable, const uint8_t* pKeySection,
                                             const uint8_t* pSignature, uint32_t signatureLength, const uint8_t* pCurve,
                                             uint32_t keyType, qebBlobData_s* pReply) {
  Command command{hSensor};
  command.require(pReply != nullptr, "Invalid reply buffer.\n");
  const OwnerMaterial material{pGeometry, pPartitionTable, pKeySection, pSignature, signatureLength, pCurve, keyType};
  return command.run(SCS_CMD_TAKE_OWNERSHIP, &material, pReply);
}

qebResult_t scsSensorSendTakeOwnershipWithKeysEx_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  QEB_CHECK(request.validate());
  const scsSensorDevice_t& device = *hSensor->pSensorDevice;
  if (device.bHostKeyOwnership != 1) return request.send({zeros(kTakeOwnershipReserved)});

  const auto& material = request.params<OwnerMaterial>();
  if (material.signatureLength > SCS_KEY_SIGNATURE_MAX_SIZE) {
    return request.warn(QEB_RESULT_GEN_BAD_PARAM, "Signature of %u bytes is too long\n", material.signatureLength);
  }
  const bool ecc = material.keyType == SCS_OWNER_KEY_ECC;
  const bool flash = device.bFlashless == 0;
  const bool isSigned = material.signatureLength != 0;
  const uint32_t keySize = ecc ? SCS_ECC_KEY_SECTION_SIZE : SCS_RSA_KEY_SECTION_SIZE;
  return request.send({
      zeros(kTakeOwnershipReserved),
      onlyIf(flash, entryHeader(kTagFlashGeometry, SCS_FLASH_GEOMETRY_SIZE)),
      onlyIf(flash, bytes(material.pGeometry, SCS_FLASH_GEOMETRY_SIZE)),
      onlyIf(flash, entryHeader(kTagPartitionTable, SCS_PARTITION_TABLE_SIZE)),
      onlyIf(flash, bytes(material.pPartitionTable, SCS_PARTITION_TABLE_SIZE)),
      entryHeader(kTagHostKey, keySize + (isSigned ? kSignatureAreaSize : 0)),
      bytes(material.pKeySection, keySize),
      onlyIf(isSigned, u32(material.signatureLength)),
      onlyIf(isSigned, bytes(material.pSignature, material.signatureLength)),
      onlyIf(isSigned, zeros(SCS_KEY_SIGNATURE_MAX_SIZE - material.signatureLength)),
      onlyIf(flash && ecc, entryHeader(kTagCurve, SCS_CURVE_RECORD_SIZE)),
      onlyIf(flash && ecc, bytes(material.pCurve, SCS_CURVE_RECORD_SIZE)),
  });
}

qebResult_t scsSensorTakeOwnershipWithKeysExCB(scsReplyData_t* pReplyData, qebResult_t result,
                                               scsCmdUserData_t* pUserData) {
  // A sensor whose OTP memory has no room for another owner still answers in full.
  if (result == QEB_RESULT_SENSOR_OUT_OF_OTP_OWNERSHIP) {
    pal::Log{kSystemCommands}.status("Ignore QEB_RESULT_SENSOR_OUT_OF_OTP_OWNERSHIP error.\n");
    result = QEB_RESULT_OK;
  }
  Reply reply{pReplyData, result, pUserData};
  const pal::ScopeExit wipeKey{[&] { reply.wipe(); }};
  const pal::Bytes answer = reply.bytes(reply.u32());
  if (!reply.ok()) return reply.finish();
  return reply.finish(reply.handOut(answer, reply.outputs<qebBlobData_s>()));
}

qebResult_t scsSensorResetOwnership(scsSensor_t* hSensor, uint16_t /*reserved16*/, uint32_t /*reserved32*/) {
  return Command{hSensor}.run(SCS_CMD_RESET_OWNERSHIP);
}

qebResult_t scsSensorSendResetOwnership_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return request.send({zeros(kResetOwnershipReserved)});
}

qebResult_t scsSensorGetCertificateEx(scsSensor_t* hSensor, uint32_t* pReplyLength, uint8_t* pRsaCert,
                                      uint8_t* pEccCert) {
  Command command{hSensor};
  command.require(pReplyLength != nullptr, "Invalid replyLength\n");
  command.require(pRsaCert != nullptr, "Invalid pRsaCert\n");
  command.require(pEccCert != nullptr, "Invalid pEccCert\n");
  CertificateOutputs outputs{pReplyLength, pRsaCert, pEccCert};
  return command.run(SCS_CMD_GET_CERTIFICATE, nullptr, &outputs);
}

qebResult_t scsSensorSendGetCertificateEx_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  return Request{hSensor, pCmd, scsIndex}.send();
}

qebResult_t scsSensorGetCertificateExCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  Reply reply{pReplyData, result, pUserData};
  if (!reply.holds(4 + SCS_RSA_CERTIFICATE_SIZE + SCS_ECC_CERTIFICATE_SIZE)) return reply.finish();

  const auto& outputs = reply.outputs<CertificateOutputs>();
  *outputs.pLength = reply.u32();
  reply.copyTo({outputs.pRsaCert, SCS_RSA_CERTIFICATE_SIZE});
  reply.copyTo({outputs.pEccCert, SCS_ECC_CERTIFICATE_SIZE});
  return reply.finish();
}
