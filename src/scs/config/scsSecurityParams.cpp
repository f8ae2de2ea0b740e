// The record that hands a capture's secrets to the sensor, and the decryption of what the sensor sends under them.
#include "pal/crypto/palCrypto.h"
#include "pal/os/palSettings.h"
#include "scs/config/scsParamEntry.h"
#include "scs/config/scsVariants.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsTLS.h"

using namespace scs;

namespace {

constexpr uint32_t kCipherBlockSize = 16;
constexpr uint32_t kSecurityLength = 106;
constexpr uint32_t kAlignedSecurityLength = 108;
constexpr uint32_t kLastFirmwareWithoutEncryption = 0x0413;

bool isPellory(const scsSensorDevice_t& device) { return device.productFamily == SCS_PRODUCT_FAMILY_PELLORY; }

// The size of the whole record; 0 when the capture goes without.
uint32_t securityRecordSize(scsSensorDevice_t& device) {
  if (scsTLSIsInSecureSession(&device) == 0) return 0;
  if (isPellory(device)) return kFwParamHeaderSize + kAlignedSecurityLength;
  return scsSensorIsFpEncryptSupported(&device) != 0 ? kFwParamHeaderSize + kSecurityLength : 0;
}

qebResult_t dataKeyLength(pal::Log& log, scsSensorDevice_t& device, uint8_t& length) {
  length = sizeof(device.fpEncKey);
  if (isPellory(device)) return QEB_RESULT_OK;
  QEB_TRY_OR(log, warn, scsTLSGetSessionKeyLength(&device, &length), "Failed to retrieve SSL key length.\n");
  return QEB_RESULT_OK;
}

// 0 for a length that the firmware does not know.
uint8_t keySizeCode(uint8_t keyLength) {
  switch (keyLength) {
    case 16: return 1;
    case 24: return 2;
    case 32: return 4;
    default: return 0;
  }
}

// Ends the previous capture's secrets and draws new ones. `record` becomes empty if there is to be none after all.
qebResult_t writeSecurityRecord(pal::Log& log, scsSensorDevice_t& device, bool sign, pal::MutableBytes& record) {
  constexpr uint32_t kFirmwareOptions = 0x0300;
  _scsSensorFpCryptContextFinalize(&device, sign ? 0 : 1);

  uint8_t keyLength = 0;
  QEB_CHECK(dataKeyLength(log, device, keyLength));
  if (keySizeCode(keyLength) == 0) {
    record = {};
    return log.warn(QEB_RESULT_OK, "invalid key length\n");
  }
  QEB_TRY_OR(log, warn, _scsSensorFpEncInit(&device), "_scsSensorFpEncInit failed.\n");
  if (sign) QEB_TRY_OR(log, warn, _scsSensorFpSignInit(&device), "_scsSensorFpSignInit failed.\n");

  pal::ByteWriter out{record};
  beginRecord(out, isPellory(device) ? QEBFW_PARAM_SECURITY_ALIGNED : QEBFW_PARAM_SECURITY,
              record.size() - kFwParamHeaderSize);
  out.bytes(device.fpEncKey).bytes(device.fpEncIv);
  if (sign) {
    out.bytes(device.fpSignKey);
  } else {
    out.zeros(sizeof(device.fpSignKey));
  }
  out.u32(0).u32(kFirmwareOptions).u8(keySizeCode(keyLength)).u8(1);
  out.zeros(out.remaining());
  return QEB_RESULT_OK;
}

}  // namespace

uint32_t scsSensorIsFpEncryptSupported(scsSensorDevice_t* pDevice) {
  const scsFwVersion_t version = fwVersionOf(*pDevice);
  const bool byDefault = version.major * 256U + version.minor > kLastFirmwareWithoutEncryption && !isPellory(*pDevice);
  return pal::Setting{pal::kKeyCapture, "encryptFPData", byDefault ? 1U : 0U}.read();
}

qebResult_t scsGetSecurityParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  const uint32_t size = securityRecordSize(*pDevice);
  if (size == 0) return trace.leave(QEB_RESULT_OK);

  ParamEntry entry;
  QEB_TRY(trace, entry.create(size));
  pal::MutableBytes record = entry.bytes();
  QEB_TRY(trace, writeSecurityRecord(trace, *pDevice, (pCmd->gpFlags & QEB_GETPRINT_PARAM_SIGN) != 0, record));
  if (!record.empty()) entry.appendTo(*pCmd);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsGetSecurityParams(scsSensorDevice_t* pDevice, uint8_t* pBuffer, uint32_t* pLength, uint32_t sign,
                                 uint16_t /*lineLength*/) {
  pal::Trace trace{kSystemGeneral};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");
  if (pLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter length pointer.\n");
  *pLength = securityRecordSize(*pDevice);
  if (pBuffer == nullptr || *pLength == 0) return trace.leave(QEB_RESULT_OK);

  pal::MutableBytes record{pBuffer, *pLength};
  const qebResult_t result = writeSecurityRecord(trace, *pDevice, sign == 1, record);
  if (result != QEB_RESULT_OK) _scsSensorFpCryptContextFinalize(pDevice, 0);
  *pLength = record.size();
  return trace.leave(result);
}

qebResult_t scsSensorDecryptFingerprint(scsSensorDevice_t* pDevice, uint8_t* pData, uint32_t length) {
  pal::Trace trace{kSystemGeneral};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer.\n");
  if (pDevice->bFpEncryptOn == 0 || length == 0) return trace.leave(QEB_RESULT_OK);
  if (pData == nullptr || length % kCipherBlockSize != 0) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  uint8_t keyLength = 0;
  QEB_TRY(trace, dataKeyLength(trace, *pDevice, keyLength));
  // The call advances the device's IV, which chains the blocks of one capture.
  const qebResult_t result = palCryptoDecrypt(pData, length, pData, nullptr, pDevice->fpEncKey, keyLength,
                                              pDevice->fpEncIv, PAL_CIPHER_AES_CBC);
  if (result != QEB_RESULT_OK) {
    _scsSensorFpCryptContextFinalize(pDevice, 0);
    return trace.leave(result);
  }
  return trace.leave(_scsSensorFpSignUpdate(pDevice, pData, length));
}
