#include "qebStg/versionJudge.h"

#include <algorithm>
#include <bit>

#include "pal/crypto/palSecureContext.h"
#include "qebStg/sealCheck.h"
#include "qebStg/vfs.h"

namespace qebStg {

bool readVersion(pal::Bytes value, VersionNumber& number) {
  if (!value.empty() && value.back() == 0) value = value.first(value.size() - 1);
  const auto isDigit = [](uint8_t byte) { return byte >= '0' && byte <= '9'; };
  const auto dot = std::ranges::find(value, '.');
  if (dot == value.end()) return false;
  pal::Bytes major{value.begin(), dot};
  pal::Bytes minor{dot + 1, value.end()};
  if (major.empty() || minor.empty() || !std::ranges::all_of(major, isDigit) || !std::ranges::all_of(minor, isDigit)) {
    return false;
  }
  while (major.size() > 1 && major.front() == '0') major = major.subspan(1);
  while (!minor.empty() && minor.back() == '0') minor = minor.first(minor.size() - 1);
  number = {major, minor};
  return true;
}

bool isThisVersion(const VersionNumber& number) {
  VersionNumber ours;
  return readVersion(pal::Bytes{kVersion}, ours) && std::ranges::equal(number.major, ours.major) &&
         std::ranges::equal(number.minor, ours.minor);
}

namespace {

// Whether an enrollment of the file opens under these keys, sealed for its row. `damaged` if the walk met damage first.
qebResult_t holdsSealedEnrollment(pal::Log& log, qebStorage_t& storage, const SealCheck& seal, bool& sealed,
                                  bool& damaged) {
  Operation operation{log, storage};
  int code = kSqliteRow;
  if (operation.prepare(kVersionTag, {"SELECT %s, %s, %s, %s FROM %s", kTuid, kEid, kSubId, kEData, kEnrollments}) !=
      QEB_RESULT_OK) {
    code = storage.lastCode;
  }
  const auto column = [&](int index) {
    const auto size = static_cast<size_t>(gSqlite.columnBytes(storage.statement, index));
    return pal::Bytes{static_cast<const uint8_t*>(gSqlite.columnBlob(storage.statement, index)), size};
  };
  while (!sealed && code == kSqliteRow && (code = operation.step()) == kSqliteRow) {
    const RowIds ids{.subId = column(2), .userId = column(1), .templateId = column(0)};
    const pal::Bytes data = column(3);
    if (data.data() == nullptr && !data.empty()) return log.outOfMemory();
    QEB_CHECK(seal.verify(log, data, ids, sealed));
  }
  if (sealed || code == kSqliteDone) return QEB_RESULT_OK;
  if (!fileRefuses(code)) return leftAsItIs(log, storage, code);
  damaged = true;
  return QEB_RESULT_OK;
}

// Whether the version's value is the one that this library writes but for a single bit: a blob of kVersion's bytes,
// one of which lost or gained a bit. A value of another size or of another type, or two bits apart, was written so.
qebResult_t oneBitFromOurs(pal::Log& log, qebStorage_t& storage, pal::Bytes value, bool& oneBit) {
  int bits = 0;
  for (size_t at = 0; value.size() == sizeof kVersion && at < value.size(); ++at) {
    bits += std::popcount(static_cast<uint8_t>(value[at] ^ kVersion[at]));
  }
  oneBit = false;
  if (bits != 1) return QEB_RESULT_OK;
  int blobs = 0;
  Operation operation{log, storage};
  if (operation.count(kVersionTag,
                      {"SELECT count(*) FROM %s WHERE %s = %d AND typeof(%s) = 'blob'", kCommonProperties, kPropId,
                       kVersionPropertyId, kPropData},
                      {}, blobs) != QEB_RESULT_OK) {
    return leftAsItIs(log, storage, storage.lastCode);
  }
  oneBit = blobs == 1;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t judgeAnotherVersion(pal::Log& log, qebStorage_t& storage, pal::Bytes value, Verdict& verdict) {
  verdict = Verdict::kOtherVersion;
  bool oneBit = false;
  QEB_CHECK(oneBitFromOurs(log, storage, value, oneBit));
  bool exact = false;
  if (oneBit) QEB_CHECK(schemaIsExactlyOurs(log, storage, exact));
  if (!exact) return QEB_RESULT_OK;
  SealCheck seal;
  const bool keysRead = seal.load(log) == QEB_RESULT_OK;
  bool sealed = false;
  bool damaged = !keysRead;
  if (keysRead && seal.hasKeys()) QEB_CHECK(holdsSealedEnrollment(log, storage, seal, sealed, damaged));
  if (!sealed && !damaged) return QEB_RESULT_OK;
  verdict = Verdict::kDamaged;
  log.error(
      "The version of %s names another, one bit from this version's, but the file holds exactly this version's tables "
      "and %s: it is damaged, and is recovered.\n",
      storage.path, sealed ? "enrollments that this phone sealed" : "enrollments that cannot be tried now");
  return QEB_RESULT_OK;
}

namespace {

// Keys whose header is damaged are proven against the enrollments, and a file of another version that is set aside
// takes its enrollments with it: the keys that open them are proven against them before it goes, or a later proof,
// against a new and empty database, would find nothing that they open and set them aside.
class SetAsideWitness final : public pal::KeyWitness {
 public:
  SetAsideWitness(pal::Log& log, qebStorage_t& storage) : log_{log}, storage_{storage} {}

  qebResult_t tryKeys(pal::Bytes encryption, pal::Bytes mac, bool& opens) override {
    SealCheck seal;
    seal.useKeys(encryption, mac);
    bool damaged = false;
    opens = false;
    return holdsSealedEnrollment(log_, storage_, seal, opens, damaged);
  }

 private:
  pal::Log& log_;
  qebStorage_t& storage_;
};

// A column of the current row of a statement, and whether it is null.
bool sameColumn(sqlite3_stmt* ours, sqlite3_stmt* theirs, int column) {
  if (gSqlite.columnType(ours, column) != gSqlite.columnType(theirs, column)) return false;
  const auto bytes = [column](sqlite3_stmt* statement) {
    const auto* data = static_cast<const uint8_t*>(gSqlite.columnBlob(statement, column));
    return pal::Bytes{data, data != nullptr ? static_cast<size_t>(gSqlite.columnBytes(statement, column)) : 0};
  };
  return std::ranges::equal(bytes(ours), bytes(theirs));
}

// The schema that this build makes, in a database of memory alone, to hold the file's against.
class OurSchema {
 public:
  ~OurSchema() {
    if (storage_.statement != nullptr) gSqlite.finalize(storage_.statement);
    if (storage_.db != nullptr) gSqlite.close(storage_.db);
  }
  qebResult_t make(pal::Log& log) {
    if (gSqlite.openV2(":memory:", &storage_.db, kSqliteOpenReadWrite | kSqliteOpenCreate, nullptr) != kSqliteOk) {
      return log.outOfMemory(kFailure);
    }
    return createTables(log, storage_);
  }
  qebStorage_t& storage() { return storage_; }

 private:
  qebStorage_t storage_;
};

}  // namespace

qebResult_t schemaIsExactlyOurs(pal::Log& log, qebStorage_t& storage, bool& exact) {
  exact = false;
  FileState state;
  if (!readState(storage.db, state)) return leftAsItIs(log, storage, kSqliteError);
  constexpr uint8_t kRollbackJournal = 1;
  if (state.header[fileHeader::kWriteVersion] != kRollbackJournal ||
      state.header[fileHeader::kReadVersion] != kRollbackJournal) {
    return QEB_RESULT_OK;
  }
  OurSchema reference;
  QEB_CHECK(reference.make(log));
  const Sql schema{"SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name"};
  Operation ours{log, reference.storage()};
  QEB_CHECK(ours.prepare(kVersionTag, schema));
  Operation theirs{log, storage};
  if (theirs.prepare(kVersionTag, schema) != QEB_RESULT_OK) {
    return fileRefuses(storage.lastCode) ? QEB_RESULT_OK : leftAsItIs(log, storage, storage.lastCode);
  }
  for (;;) {
    const int theirCode = theirs.step();
    if (theirCode != kSqliteRow && theirCode != kSqliteDone) {
      return fileRefuses(theirCode) ? QEB_RESULT_OK : leftAsItIs(log, storage, theirCode);
    }
    const int ourCode = ours.step();
    if (ourCode != kSqliteRow && ourCode != kSqliteDone) return ours.stepFailed();
    if (ourCode != theirCode) return QEB_RESULT_OK;
    if (ourCode == kSqliteDone) break;
    for (int column = 0; column < 4; ++column) {
      if (!sameColumn(reference.storage().statement, storage.statement, column)) return QEB_RESULT_OK;
    }
  }
  exact = true;
  return QEB_RESULT_OK;
}

qebResult_t proveKeysBeforeSettingAside(pal::Log& log, qebStorage_t& storage) {
  SetAsideWitness witness{log, storage};
  return pal::restoreProvenKeys(log, witness);
}

}  // namespace qebStg
