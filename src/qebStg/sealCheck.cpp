#include "qebStg/sealCheck.h"

#include "pal/crypto/palSecureStorage.h"
#include "pal/crypto/palSecureWrap.h"
#include "qebStg/storage.h"

namespace qebStg {

qebResult_t SealCheck::load(pal::Log& log) {
  qebBlobData_s encryption{PAL_SECURE_KEY_SIZE, encryption_.data()};
  qebBlobData_s mac{PAL_SECURE_KEY_SIZE, mac_.data()};
  hasKeys_ = false;
  if (const pal::StoredState keys = pal::secureStorageState();
      keys == pal::StoredState::kAbsent || keys == pal::StoredState::kEmpty) {
    return QEB_RESULT_OK;
  }
  if (palSecureCtxKeyGet(PAL_SECURE_KEY_ENCRYPTION, 0, &encryption) == QEB_RESULT_OK &&
      palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &mac) == QEB_RESULT_OK) {
    hasKeys_ = true;
    return QEB_RESULT_OK;
  }
  return log.error(kFailure, "The device's keys cannot be read, so no enrollment can be checked.\n");
}

qebResult_t SealCheck::verify(pal::Log& log, pal::Bytes data, const RowIds& ids, bool& sound) const {
  sound = false;
  // An IV, one block at least, and the MAC.
  if (!hasKeys_ || data.size() < pal::wrappedSize(0) || data.size() % 16 != 0) return QEB_RESULT_OK;
  pal::SecretBuffer plain;
  if (plain.allocate(data.size()) != QEB_RESULT_OK) return log.outOfMemory(kFailure);
  const qebBlobData_s in = pal::blobOf(data);
  qebBlobData_s out = plain.blob();
  const qebBlobData_s encryption = pal::blobOf(encryption_);
  const qebBlobData_s mac = pal::blobOf(mac_);
  const qebResult_t result = palCryptoVerifyAndDecrypt(&in, &out, &encryption, &mac);
  // The wrap knows no other answer for a lack of memory.
  if (result == QEB_RESULT_GEN_INVALID) return log.outOfMemory(kFailure);
  if (result != QEB_RESULT_OK) return QEB_RESULT_OK;
  if (holdsIds(plain.span().first(out.length), ids, sound) != QEB_RESULT_OK) return log.outOfMemory(kFailure);
  return QEB_RESULT_OK;
}

}  // namespace qebStg
