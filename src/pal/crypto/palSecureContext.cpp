#include "pal/crypto/palSecureContext.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "pal/crypto/palKeyGen.h"
#include "pal/crypto/palSecureStorage.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palFile.h"
#include "pal/os/palOwners.h"

using namespace pal;

namespace {

// The stored record is magic, version and the two keys.
constexpr char kStorageName[] = "/data/quillmar/sfs/qlmfpssc";
constexpr char kLockPath[] = "/data/quillmar/qlmfpssc.lock";
constexpr qebResult_t kInvalid = QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED;
constexpr uint32_t kMagic = 0x21435353;  // "SSC!"
constexpr uint32_t kVersion = 2;
constexpr uint32_t kRecordSize = 2 * sizeof(uint32_t) + 2 * PAL_SECURE_KEY_SIZE;

struct palSecureContext_t {
  Secret<PAL_SECURE_KEY_SIZE> encryptionKey;
  Secret<PAL_SECURE_KEY_SIZE> macKey;
};

palSecureContext_t* gpSsCtx = nullptr;

// A record whose keys the stored enrollments proved to be the phone's, but whose header could not be written anew, as
// on a full disk. While the file holds these very bytes, its keys are used, and each load tries the header again.
struct ProvenRecord {
  Secret<kRecordSize> bytes;
  bool held = false;
};
ProvenRecord gProven;

bool isProven(Bytes record) { return gProven.held && std::ranges::equal(record, gProven.bytes); }

// Whether a record's magic and version count: a record whose header is damaged may still hold whole keys.
enum class Header : bool { kChecked, kIgnored };

// Gives the storage's failure, or SIGNATURE_VERIFICATION_FAILED for a record that is not valid.
qebResult_t readContext(palSecureContext_t& context, Header header = Header::kChecked) {
  Secret<kRecordSize> record;
  qebBlobData_s blob = blobOf(record);
  QEB_CHECK(palSecureStorageGet(kStorageName, &blob, 0, 0));
  if (isProven(bytesOf(blob))) header = Header::kIgnored;

  ByteReader in{bytesOf(blob)};
  const bool headed = in.u32() == kMagic;
  if (!(in.u32() == kVersion && headed) && header == Header::kChecked) in.fail();
  in.copyTo(context.encryptionKey);
  in.copyTo(context.macKey);
  return in.ok() ? QEB_RESULT_OK : kInvalid;
}

// A record's header, and the room for its keys behind it. The keys lie there in the clear: the file's mode protects
// them.
MutableBytes headedRecord(Secret<kRecordSize>& record) {
  return ByteWriter{record}.u32(kMagic).u32(kVersion).reserve(2 * PAL_SECURE_KEY_SIZE);
}

// Random keys in a stored record.
qebResult_t makeRecord(Secret<kRecordSize>& record, Log& log) {
  const MutableBytes keys = headedRecord(record);
  QEB_TRY_OR(log, warn, palSymKeyGen(nullptr, "_Random_Key_Gen_", nullptr, keys.size(), keys.data()),
             "Failed to generate keys.\n");
  return QEB_RESULT_OK;
}

// Stores the keys again, under the header that they lost. Keys proven to be the phone's are used also where the header
// cannot be written, as on a full disk; the caller holds the lock, under which the file holds the record proven.
qebResult_t restoreHeader(const palSecureContext_t& context, Log& log) {
  Secret<kRecordSize> record;
  ByteWriter keys{headedRecord(record)};
  keys.bytes(context.encryptionKey).bytes(context.macKey);
  const qebBlobData_s blob = blobOf(record);
  if (const qebResult_t result = palSecureStoragePut(kStorageName, &blob, 0, 0); result != QEB_RESULT_OK) {
    qebBlobData_s held = blobOf(gProven.bytes);
    gProven.held = palSecureStorageGet(kStorageName, &held, 0, 0) == QEB_RESULT_OK && held.length == kRecordSize;
    return log.error(gProven.held ? QEB_RESULT_OK : result,
                     "The keys open the stored enrollments, but their header could not be written anew (%d): they are "
                     "used as they are, and the header is written later.\n",
                     result);
  }
  gProven.held = false;
  log.error(
      "The header of the keys was damaged, and the keys open the stored enrollments: they are kept, under their "
      "header written anew.\n");
  return QEB_RESULT_OK;
}

// Tries again to write the header of proven keys that are in use, unless another holds the lock, as the settling of
// the keys does while it tries them.
void retryProvenHeader(const palSecureContext_t& context, Log& log) {
  const FileLock lock{kLockPath, 0};
  if (!gProven.held || !lock) return;
  Secret<kRecordSize> record;
  qebBlobData_s blob = blobOf(record);
  const bool same = palSecureStorageGet(kStorageName, &blob, 0, 0) == QEB_RESULT_OK && isProven(bytesOf(blob));
  if (!same) {
    gProven.held = false;
    return;
  }
  restoreHeader(context, log);
}

// The first keys stored on a phone are its keys for good, so two processes that find none at once must not each keep
// their own: the one that stores later reads the keys of the one that stored first.
qebResult_t storeFirstKeys(Log& log) {
  Secret<kRecordSize> record;
  QEB_CHECK(makeRecord(record, log));
  QEB_TRY_OR(log, warn, secureStorageCreate(blobOf(record)), "Failed to store the System Security Context.\n");
  return QEB_RESULT_OK;
}

// Keys are settled under a lock, so that of two processes that find them unusable, the second reads the keys of the
// first rather than settling them too.
constexpr uint32_t kLockWaitMs = 10'000;  // far longer than another process takes to store its keys

// Replaces an empty file, which holds no keys to lose, or stores the first keys where there is none.
qebResult_t replaceKeys(palSecureContext_t& context, Log& log) {
  const FileLock lock{kLockPath, kLockWaitMs};
  if (!lock) return log.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to lock the security context.\n");
  const qebResult_t result = readContext(context);
  if (result == QEB_RESULT_OK) return result;
  const StoredState state = secureStorageState();
  if (state == StoredState::kAbsent) return storeFirstKeys(log);
  return state == StoredState::kEmpty ? palSecureCtxKeyGenerate() : result;
}

qebResult_t loadContext(palSecureContext_t& context, bool create, Log& log) {
  qebResult_t result = readContext(context);
  if (create && result != QEB_RESULT_OK) {
    // New keys cost every enrollment, so a file that merely could not be read this time is left alone, and so is one
    // that holds a record that is not valid: only pal::settleInvalidKeys may set it aside. One that is there now,
    // though the read found none, is another process's first keys, stored in between.
    const StoredState state = secureStorageState();
    if (state == StoredState::kPresent && result != kInvalid) {
      result = readContext(context);
    } else if (state == StoredState::kAbsent || state == StoredState::kEmpty) {
      QEB_TRY_OR(log, warn, state == StoredState::kAbsent ? storeFirstKeys(log) : replaceKeys(context, log),
                 "Failed to generate security context.\n");
      result = readContext(context);
    }
  }
  if (result == kInvalid) return log.warn(result, "Security context verification failed.\n");
  if (result != QEB_RESULT_OK) return log.warn(result, "Failed to retrieve the security context.\n");
  if (gProven.held) retryProvenHeader(context, log);
  return QEB_RESULT_OK;
}

// Of the copies kept aside: those that hold no whole record, and those whose keys open none of the stored enrollments,
// are of no use. Copies are often alike, as of a file damaged once and kept at every start, so a record proven useless
// is remembered for the copies that follow.
class CopyJudge final : public KeptKeysJudge {
 public:
  explicit CopyJudge(KeyWitness& witness) : witness_{witness} {}

  qebResult_t isUseless(Bytes copy, bool& useless) override {
    useless = copy.size() < kRecordSize;
    if (useless) return QEB_RESULT_OK;
    copy = copy.first(kRecordSize);  // the rest is never read as keys
    const std::span proven{proven_.data(), provenCount_};
    useless = std::ranges::any_of(proven,
                                  [&](const Secret<kRecordSize>& record) { return std::ranges::equal(record, copy); });
    if (useless) return QEB_RESULT_OK;
    Secret<PAL_SECURE_KEY_SIZE> encryption;
    Secret<PAL_SECURE_KEY_SIZE> mac;
    ByteReader in{copy.subspan(2 * sizeof(uint32_t))};
    in.copyTo(encryption);
    in.copyTo(mac);
    bool opens = true;
    QEB_CHECK(witness_.tryKeys(encryption, mac, opens));
    useless = !opens;
    if (useless && provenCount_ < proven_.size()) copyBytes(proven_[provenCount_++], copy);
    return QEB_RESULT_OK;
  }

 private:
  KeyWitness& witness_;
  std::array<Secret<kRecordSize>, 4> proven_;
  size_t provenCount_ = 0;
};

qebResult_t copyKey(const palSecureContext_t& context, palSecureKeyId_t keyId, qebBlobData_s* key, Log& log) {
  if (key == nullptr || keyId == PAL_SECURE_KEY_NONE) return QEB_RESULT_OK;
  if (key->length < PAL_SECURE_KEY_SIZE) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Output key buffer is short.\n");
  if (keyId > PAL_SECURE_KEY_MAC) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Unknown key is requested.\n");
  key->length = copyBytes(bytesOf(*key), keyId == PAL_SECURE_KEY_ENCRYPTION ? context.encryptionKey : context.macKey);
  return QEB_RESULT_OK;
}

qebResult_t copyKeys(const palSecureContext_t& context, MutableBytes encryption, MutableBytes mac) {
  if (encryption.size() != PAL_SECURE_KEY_SIZE || mac.size() != PAL_SECURE_KEY_SIZE) return QEB_RESULT_GEN_BAD_PARAM;
  std::ranges::copy(context.encryptionKey, encryption.begin());
  std::ranges::copy(context.macKey, mac.begin());
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t pal::readKeys(MutableBytes encryption, MutableBytes mac) {
  Trace trace{kSystemGeneral};
  if (gpSsCtx != nullptr) return trace.leave(copyKeys(*gpSsCtx, encryption, mac));
  auto context = make<palSecureContext_t>();
  if (!context) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY(trace, loadContext(*context, false, trace));
  return trace.leave(copyKeys(*context, encryption, mac));
}

qebResult_t pal::readKeysOfAnyHeader(MutableBytes encryption, MutableBytes mac) {
  auto context = make<palSecureContext_t>();
  if (!context) return QEB_RESULT_SYS_OUT_OF_MEMORY;
  QEB_CHECK(readContext(*context, Header::kIgnored));
  return copyKeys(*context, encryption, mac);
}

namespace {

// The witness of a settling may open the database, whose check may set a file aside and prove these keys against it
// first, on this thread and under the lock that the settling holds. Such a proof counts for the settling, which then
// finds only what is left.
thread_local bool tSettling = false;
thread_local bool tProvenMeanwhile = false;

}  // namespace

qebResult_t pal::settleInvalidKeys(Log& log, KeyWitness& witness) {
  const FileLock lock{kLockPath, kLockWaitMs};
  if (!lock) return log.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to lock the security context.\n");
  tSettling = true;
  tProvenMeanwhile = false;
  const ScopeExit settled{[] { tSettling = false; }};
  auto candidate = make<palSecureContext_t>();
  if (!candidate) return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  // Another process may have settled them meanwhile; a file that cannot be read now is left as it is, at either read.
  if (const qebResult_t result = readContext(*candidate); result != kInvalid) return result;
  const qebResult_t unheaded = readContext(*candidate, Header::kIgnored);
  if (unheaded != QEB_RESULT_OK && unheaded != kInvalid) return unheaded;
  const bool whole = unheaded == QEB_RESULT_OK;
  if (whole) {
    bool opens = false;
    QEB_TRY_OR(log, error, witness.tryKeys(candidate->encryptionKey, candidate->macKey, opens),
               "The keys, whose header is damaged, cannot be tried against the stored enrollments now (%d): they are "
               "kept as they are.\n");
    if (opens || tProvenMeanwhile) return restoreHeader(*candidate, log);
  }
  QEB_CHECK(
      secureStorageKeepAside(log, whole ? "The keys' header is damaged, and they open none of the stored enrollments"
                                        : "The keys are not whole"));
  QEB_CHECK(storeFirstKeys(log));
  CopyJudge judge{witness};
  secureStorageRemoveOldCopies(log, judge);
  return QEB_RESULT_OK;
}

qebResult_t pal::restoreProvenKeys(Log& log, KeyWitness& witness) {
  // Within a settling on this thread, whose lock is held already, the proof is the settling's to act on.
  std::optional<FileLock> lock;
  if (!tSettling) {
    lock.emplace(kLockPath, kLockWaitMs);
    if (!*lock) return log.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to lock the security context.\n");
  }
  auto candidate = make<palSecureContext_t>();
  if (!candidate) return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  if (readContext(*candidate) != kInvalid || readContext(*candidate, Header::kIgnored) != QEB_RESULT_OK) {
    return QEB_RESULT_OK;
  }
  bool opens = false;
  QEB_CHECK(witness.tryKeys(candidate->encryptionKey, candidate->macKey, opens));
  if (!opens) return QEB_RESULT_OK;
  if (tSettling) {
    tProvenMeanwhile = true;
    return QEB_RESULT_OK;
  }
  return restoreHeader(*candidate, log);
}

qebResult_t palSecureCtxKeyGenerate() {
  Trace trace{kSystemGeneral};
  Secret<kRecordSize> record;
  QEB_TRY(trace, makeRecord(record, trace));
  const qebBlobData_s blob = blobOf(record);
  QEB_TRY_OR(trace, warn, palSecureStoragePut(kStorageName, &blob, 0, 0),
             "Failed to store the System Security Context.\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSecureCtxKeyGet(palSecureKeyId_t keyId, uint32_t create, qebBlobData_s* pKey) {
  Trace trace{kSystemGeneral};
  if (pKey != nullptr && pKey->pData == nullptr) {
    pKey->length = PAL_SECURE_KEY_SIZE;
    return trace.leave(QEB_RESULT_OK);
  }
  if (gpSsCtx != nullptr) {
    trace.status("Get SSC from cache\n");
    return trace.leave(copyKey(*gpSsCtx, keyId, pKey, trace));
  }

  auto context = make<palSecureContext_t>();
  if (!context) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY(trace, loadContext(*context, create != 0, trace));
  if (pKey == nullptr && keyId != PAL_SECURE_KEY_NONE) {
    trace.status("Cache SSC in memory\n");
    gpSsCtx = context.release();
    return trace.leave(QEB_RESULT_OK);
  }
  return trace.leave(copyKey(*context, keyId, pKey, trace));
}

qebResult_t palSecureCtxRelease() {
  Trace trace{kSystemGeneral};
  if (gpSsCtx == nullptr) {
    trace.status("SSC is not cached: nothing to release\n");
  } else {
    destroy(std::exchange(gpSsCtx, nullptr));
    trace.status("SSC cache successfully released\n");
  }
  return trace.leave(QEB_RESULT_OK);
}
