/*
 * Decides from the last version read whether the sensor counts as owned, and runs the encryption
 * keys and the integrity value of a capture. The two init functions draw the keys and start a
 * signer, updates feed it data in order, and finalizing writes the value into the device record
 * and wipes the keys. The signer hangs on the record as an untyped pointer, and null there means
 * that the capture is not signed.
 */
#include "scs/security/scsFpCrypt.h"

#include "pal/crypto/primitives.h"
#include "scs/security/tlsRecord.h"

using namespace scs;

namespace {

constexpr uint8_t kSecureStateMask = 0x0F;

// The integrity value under way; exactly one of the two is running. Which one is settled at the start, because the
// security state may change with any version read.
struct FpSigner {
  pal::Sha256 digest;
  pal::HmacSha256 mac;
};

FpSigner* signerOf(const scsSensorDevice_t& device) { return static_cast<FpSigner*>(device.hFpSign); }

qebResult_t finishSigning(pal::Log& log, scsSensorDevice_t& device) {
  // Taking the signer off the record first frees it on every path, even when finishing fails, and
  // makes a repeated finalize harmless.
  const pal::Owned<FpSigner> signer{signerOf(device)};
  device.hFpSign = nullptr;
  if (!signer) return QEB_RESULT_OK;
  if (signer->digest.running()) {
    QEB_TRY_OR(log, warn, signer->digest.finish(device.fpSignValue), "palCryptoDigestFinal failed\n");
  } else {
    QEB_TRY_OR(log, warn, signer->mac.finish(device.fpSignValue), "palCryptoMACFinal failed\n");
  }
  return QEB_RESULT_OK;
}

}  // namespace

uint8_t _scsSensorGetSecureState(scsSensorDevice_t* pDevice) {
  if (pDevice == nullptr || !pDevice->pFwVersion) return SCS_SECURE_STATE_UNKNOWN;
  // A reported 0x46 gives 6, which the next line turns into 7. If the host partition is missing,
  // that 7 ends as 2, not owned; the pre-shared key states 3 and 8 pass through unchanged.
  uint8_t state = pDevice->pFwVersion->securityState & kSecureStateMask;
  if (state == SCS_SECURE_STATE_ECC_ALIAS) state = SCS_SECURE_STATE_ECC;
  const bool ownedByKey = state == SCS_SECURE_STATE_RSA || state == SCS_SECURE_STATE_ECC;
  if (ownedByKey && pDevice->bRawPartitionMissing == 1) state = SCS_SECURE_STATE_NOT_OWNED;
  return state;
}

qebResult_t scsSensorIsSecured(scsSensor_t* hSensor, uint32_t* pSecured) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  if (pSecured == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Secure state pointer is null\n");
  *pSecured = isOwned(_scsSensorGetSecureState(hSensor->pSensorDevice));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSensorFpEncInit(scsSensorDevice_t* pDevice) {
  pal::Trace trace{kSystemSecurity};
  // Encryption stays off until both draws have succeeded, so a failed one never leaves it on with
  // half-made keys.
  pDevice->bFpEncryptOn = 0;
  QEB_TRY(trace, scsTLSGetRandom(pDevice->fpEncKey, sizeof(pDevice->fpEncKey)));
  QEB_TRY(trace, scsTLSGetRandom(pDevice->fpEncIv, sizeof(pDevice->fpEncIv)));
  pDevice->bFpEncryptOn = 1;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSensorFpSignInit(scsSensorDevice_t* pDevice) {
  pal::Trace trace{kSystemSecurity};
  QEB_TRY(trace, scsTLSGetRandom(pDevice->fpSignKey, sizeof(pDevice->fpSignKey)));
  auto signer = pal::make<FpSigner>();
  if (!signer) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  // Any state but RSA gets the HMAC, the unknown state included.
  if (_scsSensorGetSecureState(pDevice) == SCS_SECURE_STATE_RSA) {
    QEB_TRY_OR(trace, warn, signer->digest.start(), "palCryptoDigestInit failed.\n");
  } else {
    QEB_TRY_OR(trace, warn, signer->mac.start(pDevice->fpSignKey), "palCryptoMACInit failed.\n");
  }
  // Drops the signer of an earlier capture that was not finalized. The new one is already running,
  // so a failed start leaves the old one in place.
  pal::destroy(signerOf(*pDevice));
  pDevice->hFpSign = signer.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _scsSensorFpSignUpdate(scsSensorDevice_t* pDevice, const uint8_t* pData, uint32_t length) {
  pal::Trace trace{kSystemSecurity};
  FpSigner* const signer = signerOf(*pDevice);
  if (signer == nullptr) return trace.leave(QEB_RESULT_OK);

  const pal::Bytes data{pData, length};
  const qebResult_t result = signer->digest.running() ? signer->digest.update(data) : signer->mac.update(data);
  // Ends signing and wipes the keys. Later updates find no signer and return OK, so the caller has
  // to act on this result.
  if (result != QEB_RESULT_OK) _scsSensorFpCryptContextFinalize(pDevice, 0);
  return trace.leave(result);
}

qebResult_t _scsSensorFpCryptContextFinalize(scsSensorDevice_t* pDevice, uint32_t bKeep) {
  pal::Trace trace{kSystemSecurity};
  pDevice->bFpEncryptOn = 0;
  pal::wipe(pDevice->fpEncKey, sizeof(pDevice->fpEncKey));
  pal::wipe(pDevice->fpEncIv, sizeof(pDevice->fpEncIv));
  // Finishing comes before the wipes below, because it writes the value that they may have to
  // erase. Its result is held back so that a failure does not skip them.
  const qebResult_t result = finishSigning(trace, *pDevice);
  if (bKeep == 0) {
    pal::wipe(pDevice->fpSignKey, sizeof(pDevice->fpSignKey));
    pal::wipe(pDevice->fpSignValue, sizeof(pDevice->fpSignValue));
  }
  return trace.leave(result);
}

qebResult_t scsSensorFpCryptContextFinalize(scsSensor_t* hSensor, uint32_t bKeep) {
  pal::Trace trace{kSystemSecurity};
  DeviceRef device{hSensor};
  // The caller learns whether the device could be acquired, not how the finishing went.
  if (device) _scsSensorFpCryptContextFinalize(device.get(), bKeep);
  return trace.leave(device.error());
}
