#include "qebStg/sealCheck.h"

#include <algorithm>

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
  const qebResult_t read = palSecureCtxKeyGet(PAL_SECURE_KEY_ENCRYPTION, 0, &encryption);
  if (read == QEB_RESULT_OK && palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &mac) == QEB_RESULT_OK) {
    hasKeys_ = true;
    return QEB_RESULT_OK;
  }
  // The proof of such keys waits for the enrollments, so the recovery must not wait for the proof.
  if (read == QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED &&
      pal::readKeysOfAnyHeader(encryption_, mac_) == QEB_RESULT_OK) {
    hasKeys_ = true;
    log.error(
        "The header of the device's keys is damaged: each enrollment is checked against the keys that it holds.\n");
    return QEB_RESULT_OK;
  }
  return log.error(kFailure, "The device's keys cannot be read, so no enrollment can be checked.\n");
}

void SealCheck::useKeys(pal::Bytes encryption, pal::Bytes mac) {
  hasKeys_ = encryption.size() == encryption_.size() && mac.size() == mac_.size();
  if (!hasKeys_) return;
  std::ranges::copy(encryption, encryption_.begin());
  std::ranges::copy(mac, mac_.begin());
}

qebResult_t SealCheck::open(pal::Log& log, pal::Bytes data, pal::SecretBuffer& plain, bool& opened) const {
  opened = false;
  // An IV, one block at least, and the MAC.
  if (!hasKeys_ || data.size() < pal::wrappedSize(0) || data.size() % 16 != 0) return QEB_RESULT_OK;
  if (plain.allocate(data.size()) != QEB_RESULT_OK) return log.outOfMemory();
  const qebBlobData_s in = pal::blobOf(data);
  qebBlobData_s out = plain.blob();
  if (const qebResult_t result = pal::verifyAndDecrypt(in, out, encryption_, mac_, opened); result != QEB_RESULT_OK) {
    // The cipher gave up: neither a proof of damage nor of soundness. A lack of memory keeps its name.
    return log.error(result == QEB_RESULT_SYS_OUT_OF_MEMORY ? result : kFailure,
                     "The seal of an enrollment cannot be checked now (%d%s).\n", result,
                     result == QEB_RESULT_SYS_OUT_OF_MEMORY ? ", out of memory" : "");
  }
  plain.shrink(out.length);
  return QEB_RESULT_OK;
}

qebResult_t SealCheck::boundData(pal::Log& log, pal::Bytes data, pal::DigestOut bound, bool& found) const {
  found = false;
  pal::SecretBuffer plain;
  bool opened = false;
  QEB_CHECK(open(log, data, plain, opened));
  if (opened && boundDataIn(plain.span(), bound, found) != QEB_RESULT_OK) return log.outOfMemory();
  return QEB_RESULT_OK;
}

qebResult_t SealCheck::verify(pal::Log& log, pal::Bytes data, const RowIds& ids, bool& sound) const {
  sound = false;
  pal::Secret<PAL_SHA256_SIZE> bound;
  bool found = false;
  QEB_CHECK(boundData(log, data, bound, found));
  if (!found) return QEB_RESULT_OK;
  pal::Secret<PAL_SHA256_SIZE> expected;
  if (boundDataOf(ids, expected) != QEB_RESULT_OK) return log.outOfMemory();
  sound = pal::equalInConstantTime(bound, expected);
  return QEB_RESULT_OK;
}

}  // namespace qebStg
