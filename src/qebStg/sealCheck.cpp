#include "qebStg/sealCheck.h"

#include <algorithm>

#include "pal/crypto/palSecureStorage.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/os/palTagVal.h"
#include "qebStg/storage.h"

namespace qebStg {

namespace {

constexpr uint64_t kBlock = PAL_AES_BLOCK_SIZE;
constexpr uint64_t kItemHeader = 6;  // a container's item: u16 tag, u32 length, and its bytes

// The padded plain text of a wrapped blob, a few bytes at a time: in CBC, block i of the plain text needs only cipher
// blocks i - 1 and i, the IV standing in front of the first.
class PlainWindow {
 public:
  // The most bytes that one read gives.
  static constexpr uint64_t kMost = 3 * kBlock + 1;

  // `wrapped` is IV | cipher text | MAC, with whole blocks of cipher text.
  PlainWindow(const SealedBytes& wrapped, pal::AesCbcDecryption& cipher) : wrapped_{wrapped}, decryption_{cipher} {}

  uint64_t size() const { return wrapped_.size - kBlock - PAL_SHA256_SIZE; }

  // The bytes [at, at + length), which lie within size() and number at most kMost; valid until the next read. Not
  // `read` where the cipher blocks that they need are not at hand.
  qebResult_t read(uint64_t at, uint64_t length, pal::Bytes& bytes, bool& read) {
    const uint64_t first = at / kBlock;
    const uint64_t blocks = (at + length + kBlock - 1) / kBlock - first;
    // The IV stands in front of the cipher text, so block i lies at kBlock * (i + 1) of the wrapped data, and the
    // block before the first, or the IV, at kBlock * first.
    pal::Bytes cipher;
    read = wrapped_.range(first * kBlock, (first + blocks + 1) * kBlock, cipher);
    if (!read) return QEB_RESULT_OK;
    const pal::MutableBytes window = pal::MutableBytes{window_}.first(blocks * kBlock);
    pal::copyBytes(window, cipher.subspan(kBlock));
    QEB_CHECK(decryption_.decrypt(cipher.first(kBlock), window));
    bytes = window.subspan(at - first * kBlock, length);
    return QEB_RESULT_OK;
  }

 private:
  const SealedBytes& wrapped_;
  pal::AesCbcDecryption& decryption_;
  // A read of kMost bytes that starts at the last byte of a block spans this many whole blocks.
  static constexpr uint64_t kWindowBlocks = (kBlock - 1 + kMost + kBlock - 1) / kBlock;
  pal::Secret<kWindowBlocks * kBlock> window_;
};

// The cipher gave up: neither a proof of damage nor of soundness. A lack of memory keeps its name.
qebResult_t cannotCheck(pal::Log& log, qebResult_t result) {
  return log.error(result == QEB_RESULT_SYS_OUT_OF_MEMORY ? result : kFailure,
                   "The seal of an enrollment cannot be checked now (%d%s).\n", result,
                   result == QEB_RESULT_SYS_OUT_OF_MEMORY ? ", out of memory" : "");
}

}  // namespace

qebResult_t SealCheck::load(pal::Log& log) {
  hasKeys_ = false;
  decryption_.reset();
  if (const pal::StoredState keys = pal::secureStorageState();
      keys == pal::StoredState::kAbsent || keys == pal::StoredState::kEmpty) {
    return QEB_RESULT_OK;
  }
  const qebResult_t read = pal::readKeys(encryption_, mac_);
  if (read == QEB_RESULT_OK) {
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
  decryption_.reset();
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
    return cannotCheck(log, result);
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

// Reads the plain text as boundDataIn() reads it once the blob is opened, with the padding that the opening checks:
// the same bytes give the same answer.
qebResult_t SealCheck::unverifiedBoundData(pal::Log& log, const SealedBytes& data, pal::DigestOut bound, bool& found,
                                           bool& told) const {
  found = false;
  told = true;
  if (!hasKeys_ || data.size < pal::wrappedSize(0) || data.size % kBlock != 0) return QEB_RESULT_OK;
  if (!decryption_.running()) {
    if (const qebResult_t result = decryption_.start(encryption_); result != QEB_RESULT_OK) {
      return cannotCheck(log, result);
    }
  }
  PlainWindow plain{data, decryption_};
  pal::Bytes bytes;
  const auto read = [&](uint64_t at, uint64_t length) {
    const qebResult_t result = plain.read(at, length, bytes, told);
    return result == QEB_RESULT_OK ? result : cannotCheck(log, result);
  };
  QEB_CHECK(read(plain.size() - 1, 1));
  if (!told) return QEB_RESULT_OK;
  const uint8_t padding = bytes[0];
  if (padding == 0 || padding > kBlock || plain.size() - padding < sizeof(uint32_t)) return QEB_RESULT_OK;
  const uint64_t plainSize = plain.size() - padding;
  QEB_CHECK(read(0, sizeof(uint32_t)));
  if (!told) return QEB_RESULT_OK;
  const uint64_t end = sizeof(uint32_t) + uint64_t{pal::ByteReader{bytes}.u32()};
  if (end == sizeof(uint32_t) || end > plainSize) return QEB_RESULT_OK;
  // Every item must read, and no tag be out of range, as the container takes them; the first of the tag counts.
  bool seen = false;
  for (uint64_t at = sizeof(uint32_t); at < end;) {
    if (end - at < kItemHeader) return QEB_RESULT_OK;
    QEB_CHECK(read(at, std::min(end - at, kItemHeader + bound.size())));
    if (!told) return QEB_RESULT_OK;
    pal::ByteReader item{bytes};
    const uint16_t tag = item.u16();
    const uint64_t length = item.u32();
    at += kItemHeader;
    if (tag > PAL_TAGVAL_MAX_TAG || length > end - at) return QEB_RESULT_OK;
    if (tag == kBoundIdsTag && !seen) {
      if (length != bound.size()) return QEB_RESULT_OK;
      item.copyTo(bound);
      seen = true;
    }
    at += length;
  }
  found = seen;
  return QEB_RESULT_OK;
}

qebResult_t SealCheck::boundToOtherIds(pal::Log& log, pal::Bytes data, const RowIds& ids, bool& other) const {
  bool told = false;
  return boundToOtherIds(log, SealedBytes::whole(data), ids, other, told);
}

qebResult_t SealCheck::boundToOtherIds(pal::Log& log, const SealedBytes& data, const RowIds& ids, bool& other,
                                       bool& told) const {
  other = false;
  pal::Secret<PAL_SHA256_SIZE> expected;
  if (boundDataOf(ids, expected) != QEB_RESULT_OK) return log.outOfMemory();
  pal::Secret<PAL_SHA256_SIZE> bound;
  bool found = false;
  QEB_CHECK(unverifiedBoundData(log, data, bound, found, told));
  // Opened, the data would give these very bytes: bound to the row's ids, or to none, they prove nothing against it.
  if (!told || !found || pal::equalInConstantTime(bound, expected)) return QEB_RESULT_OK;
  // Only data that open prove anything, and the MAC is of all of them.
  told = data.isWhole();
  if (!told) return QEB_RESULT_OK;
  QEB_CHECK(boundData(log, data.head, bound, found));
  other = found && !pal::equalInConstantTime(bound, expected);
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
