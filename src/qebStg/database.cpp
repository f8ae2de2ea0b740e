// Opening, closing and erasing the database file; its schema and its version.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "qebStg/besideFiles.h"
#include "qebStg/checkedSeals.h"
#include "qebStg/fileImage.h"
#include "qebStg/pageScan.h"
#include "qebStg/storage.h"
#include "qebStg/versionJudge.h"
#include "qebStg/vfs.h"

using namespace qebStg;

namespace {

constexpr const char* kDefaultPath = "/data/quillmar/template.db";

// Another process may hold the file's lock for the few milliseconds of its own statement, or of its reading of every
// enrollment. Waiting that out is better than losing the user's enrollment; waiting for ever is not.
constexpr int kBusyTimeoutMs = 2000;

// Another open may hold the lock through a whole check or recovery, which reads a few hundred enrollments in less than
// a second. A holder that keeps it longer has stopped, and the caller, who may be waiting for a finger's match, is
// better told so than kept waiting.
constexpr uint32_t kLockWaitMs = QEB_STG_LOCK_WAIT_MS;

// The exclusive lock of one database file, beside it, held from the check to the tables of an open and through an
// erase. It is never removed, but by an erase where it is no file, which nobody can hold: a process waiting for it
// would then hold the lock of a file that no other one sees.
class DatabaseLock {
 public:
  DatabaseLock(pal::Log& log, const char* path) { take(log, path); }

  // For an erase, which must work whatever lies at the database's names. Where the lock's name holds something other
  // than a file, such as a FIFO or a symlink, no process of the library's can take it, so none holds it: that goes, and
  // the lock is taken on a file of its own. Where a directory lies there, which may hold what is not the library's, no
  // process can take the lock either, and the erase goes on without it: `unlockable` says so.
  DatabaseLock(pal::Log& log, const char* path, bool& unlockable) {
    unlockable = false;
    struct stat status {};
    if (take(log, path) || error_ == ETIMEDOUT || name_[0] == '\0' ||
        pal::statusOf(name_, status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(status.st_mode)) {
      return;
    }
    if (S_ISDIR(status.st_mode)) {
      log.warn("%s is a directory, which no process can lock: the erase goes on without the lock.\n", name_);
      unlockable = true;
    } else if (pal::unlinkFile(name_) != 0) {
      log.error("Failed to remove %s, which is no file (%s)\n", name_, pal::systemError());
    } else {
      log.warn("%s was no file, and is removed: the lock is taken anew.\n", name_);
      take(log, path);
    }
  }

  explicit operator bool() const { return lock_ && *lock_; }

 private:
  bool take(pal::Log& log, const char* path) {
    lock_.reset();
    lock_.emplace(nameOf(path, name_), kLockWaitMs);
    error_ = errno;
    if (*lock_) return true;
    if (error_ == ETIMEDOUT) {
      log.error("%s is locked: another process has held %s.lock for more than %u s. The database is left as it is.\n",
                path, path, kLockWaitMs / 1000);
    } else {
      log.error("Failed to take the lock %s.lock (%s)\n", path, pal::systemError());
    }
    return false;
  }

  static constexpr size_t kLockNameSize = PAL_MAX_PATH + sizeof ".lock";  // room for any path of a database
  // A cut name could be the database's own. palSprintf gives -1 for it.
  static const char* nameOf(const char* path, char (&name)[kLockNameSize]) {
    return palSprintf(name, sizeof name, "%s.lock", path) >= 0 ? name : "";
  }
  char name_[kLockNameSize] = {};
  std::optional<pal::FileLock> lock_;
  int error_ = 0;
};

// The five tables, owners before what they own.
struct Table {
  Sql sql;
  const char* failure;
};

std::array<Table, 5> databaseTables() {
  // SQLite needs no comma between table constraints.
  constexpr const char* kOwnedProperties =
      "CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL, %s INTEGER NOT NULL, %s BLOB, UNIQUE (%s, %s) "
      "FOREIGN KEY(%s) REFERENCES %s(%s) ON DELETE CASCADE)";
  return {{
      {{"CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL UNIQUE)", kInternalEids, kEid},
       "Error while creating Internal table. SQLite Error = %d%s\n"},
      {{"CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL UNIQUE, %s BLOB NOT NULL, %s BLOB, %s BLOB, "
        "FOREIGN KEY(%s) REFERENCES %s(%s) ON DELETE CASCADE)",
        kEnrollments, kTuid, kEid, kSubId, kEData, kEid, kInternalEids, kEid},
       "Error while creating Enrollments table. SQLite Error = %d%s\n"},
      {{kOwnedProperties, kEnrollmentProperties, kEid, kPropId, kPropData, kEid, kPropId, kEid, kInternalEids, kEid},
       "Error while creating Enrollment properties table. SQLite Error = %d%s\n"},
      {{kOwnedProperties, kTemplateProperties, kTuid, kPropId, kPropData, kTuid, kPropId, kTuid, kEnrollments, kTuid},
       "Error while creating Template properties table. SQLite Error = %d%s\n"},
      {{"CREATE TABLE IF NOT EXISTS %s (%s INTEGER NOT NULL UNIQUE, %s BLOB)", kCommonProperties, kPropId, kPropData},
       "Error while creating Common Properties table. SQLite Error = %d%s\n"},
  }};
}

}  // namespace

namespace qebStg {

qebResult_t createTables(pal::Log& log, const qebStorage_t& storage) {
  for (const auto& table : databaseTables()) {
    if (const int code = gSqlite.exec(storage.db, table.sql.text, nullptr, nullptr, nullptr); code != kSqliteOk)
      return log.warn(failureOf(code), table.failure, code, wordsFor(code));
  }
  return QEB_RESULT_OK;
}

qebResult_t connect(pal::Log& log, qebStorage_t& storage) {
  // SQLite would make a missing file readable by all, so it only ever opens one that is there: made here for the owner
  // alone, and empty, which to SQLite is an empty database. The journal takes the file's mode. A file that is there is
  // not opened here, since closing it would drop the locks of this process's other connections to it.
  constexpr int kAttempts = 8;  // a signal may cut the making short
  int made = -1;
  for (int attempt = 0; made != 0 && attempt < kAttempts; ++attempt) {
    made = pal::createPrivate(storage.path);
    if (made != 0 && errno != EINTR) break;
  }
  // If that failed, SQLite's open says why: it does not make the file.
  if (made != 0 && errno != EEXIST) log.warn("Failed to make %s (%s)\n", storage.path, pal::systemError());
  // Even a failed open leaves a connection to be closed.
  int code = gSqlite.openV2(pal::NativePath{storage.path}.c_str(), &storage.db, kSqliteOpenReadWrite, kVfsName);
  if (code == kSqliteOk) code = gSqlite.busyTimeout(storage.db, kBusyTimeoutMs);
  // A removed finger must not stay readable in a free page or a freed cell, whatever SQLite's build does by default.
  if (code == kSqliteOk) code = gSqlite.exec(storage.db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
  return code == kSqliteOk
             ? QEB_RESULT_OK
             : log.warn(failureOf(code), "Database connection failed. SQLite Error = %d%s\n", code, wordsFor(code));
}

qebResult_t disconnect(pal::Log& log, qebStorage_t& storage) {
  QEB_CHECK(requireModule(log));
  QEB_CHECK(finalizeStatement(log, storage));
  if (const int code = gSqlite.close(storage.db); code != kSqliteOk) {
    return log.warn(failureOf(code), "sqlite3_close() failed! SQLite Error = %d%s\n", code, wordsFor(code));
  }
  storage.db = nullptr;
  return QEB_RESULT_OK;
}

qebResult_t prepareSchema(pal::Log& log, qebStorage_t& storage, bool stamp) {
  // Outside any transaction, where SQLite ignores it.
  if (const int code = gSqlite.exec(storage.db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
      code != kSqliteOk) {
    return log.warn(failureOf(code), "sqlite3_exec() failed. SQLite Error = %d%s\n", code, wordsFor(code));
  }
  if (!stamp) return createTables(log, storage);
  // A new file gets its tables and its version in one step: a start cut short leaves it empty, never with some
  // tables and no version.
  Transaction transaction{log, storage};
  QEB_CHECK(transaction.begin());
  QEB_CHECK(createTables(log, storage));
  const qebBlobData_s version = pal::blobOf(kVersion);
  if (const qebResult_t result = _qebStgSetCommonProperty(&storage, kVersionPropertyId, &version);
      result != QEB_RESULT_OK) {
    return log.error(result, "_qebStgSetCommonProperty is failed with %d error.\n", result);
  }
  return transaction.commit();
}

}  // namespace qebStg

namespace {

qebResult_t _qebStgClose(qebStorage_t* storage) {
  pal::Trace trace{kSystemStorage};
  if (storage == nullptr) return trace.warn(kFailure, "Invalid handle.\n");
  QEB_TRY(trace, disconnect(trace, *storage));
  pal::destroy(storage);
  return trace.leave(QEB_RESULT_OK);
}

// What a refusal of SQLite's says of the file. Another connection's lock, a read that failed, a lack of memory, a file
// or folder that may not be written, a call cut short: those are the world's, say nothing of the file, and setting it
// aside for them would cost the user every enrollment. The rest come from the file's own bytes: damage, or a format
// or schema that the library's statements do not fit.
enum class Refusal { kNone, kLocked, kWorld, kFile };

Refusal refusalOf(int code) {
  switch (code & 0xFF) {
    case kSqliteOk:
    case kSqliteRow:
    case kSqliteDone: return Refusal::kNone;
    case kSqliteBusy:
    case kSqliteLocked: return Refusal::kLocked;
    case kSqliteError:
    case kSqliteCorrupt:
    case kSqliteNotADatabase:
    case kSqliteTooBig:
    case kSqliteMismatch: return Refusal::kFile;
    default: return Refusal::kWorld;
  }
}

}  // namespace

namespace qebStg {

bool fileRefuses(int code) { return refusalOf(code) == Refusal::kFile; }

qebResult_t leftAsItIs(pal::Log& log, qebStorage_t& storage, int code) {
  storage.lastCode = code;
  if (refusalOf(code) == Refusal::kLocked) {
    return log.warn(kFailure, "%s is locked by another connection, and is left as it is. SQLite Error = %d\n",
                    storage.path, code);
  }
  return log.warn(failureOf(code), "%s cannot be read now, and is left as it is. SQLite Error = %d%s\n", storage.path,
                  code, wordsFor(code));
}

}  // namespace qebStg

namespace {

// SQLite's own word that the pages are damaged, as against a file that it reads but that does not fit.
bool provenDamaged(int code) { return code == kSqliteCorrupt || code == kSqliteNotADatabase; }

int exec(const qebStorage_t& storage, const char* sql) {
  return gSqlite.exec(storage.db, sql, nullptr, nullptr, nullptr);
}

// Counts the rows that a recovery would find, and carries none.
class RowCount final : public RowSink {
 public:
  qebResult_t take(const FoundRow&) override {
    ++rows_;
    return QEB_RESULT_OK;
  }
  int rows() const { return rows_; }

 private:
  int rows_ = 0;
};

// A file without a version that reads is judged by its pages, not by what SQLite makes of its schema: one bit there
// can hide every table from SQLite while the rows lie whole on pages of their own. A file that holds a row of the
// library's, or the remains of one (also one that no witness vouches for), or a page that would not read, is damaged;
// one without is no database of ours.
qebResult_t judgeVersionless(pal::Log& log, const qebStorage_t& storage, Verdict& verdict) {
  FileImage image;
  QEB_CHECK(image.load(log, storage.path));
  if (image.bytes().empty()) {
    verdict = Verdict::kAbsent;
    return QEB_RESULT_OK;
  }
  PageScan scan;
  QEB_CHECK(scan.prepare(log, image));
  RowCount count;
  QEB_CHECK(scan.deliver(count));
  const ScanCounts& counts = scan.counts();
  const auto some = [](int rows) { return rows != 0; };
  const bool remains = std::ranges::any_of(counts.lost, some) || std::ranges::any_of(counts.unvouched, some);
  // What would not read may hold anything: neither damage nor an empty file is proven by it.
  if (image.unreadableSectors() != 0) {
    return log.error(kFailure, "Parts of %s would not read: it cannot be looked at now, and is left as it is.\n",
                     storage.path);
  }
  if (count.rows() == 0 && !remains && counts.unreadablePages == 0) {
    verdict = Verdict::kUnused;
    return QEB_RESULT_OK;
  }
  log.error("%s has no version that reads, but holds this library's rows: it is recovered.\n", storage.path);
  verdict = Verdict::kDamaged;
  return QEB_RESULT_OK;
}

// SQLite only reads a file whose header names a newer format of writing than its own, and then every call that
// writes fails.
bool refusesWrites(const FileState& state) {
  constexpr uint8_t kNewestWriteFormat = 2;
  return state.header[fileHeader::kWriteVersion] > kNewestWriteFormat;
}

// Does the schema fit the library's statements? SQLite takes a name in any case, but a row is read by the names that it
// gives the columns, which are the schema's.
qebResult_t fitsColumns(pal::Log& log, qebStorage_t& storage, const Sql& sql, std::initializer_list<Name> columns,
                        bool& fits) {
  Operation operation{log, storage};
  QEB_CHECK(operation.prepare(kVersionTag, sql));
  int index = 0;
  for (const Name column : columns) {
    const char* name = gSqlite.columnName(storage.statement, index++);
    if (name == nullptr) return log.outOfMemory();
    fits = fits && palStrcmp(name, column.text) == 0;
  }
  return QEB_RESULT_OK;
}

// The library's statements name every column of its tables and, with the foreign keys on, reach the owners and the
// cascades. A schema that SQLite reads but that they do not fit would fail every call that uses them.
qebResult_t prepareStatements(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  const struct {
    Sql sql;
    std::initializer_list<Name> columns;  // that a row is read by
  } statements[] = {
      {{"SELECT %s FROM %s", kEid, kInternalEids}, {kEid}},
      {{"SELECT %s, %s, %s, %s FROM %s", kTuid, kEid, kSubId, kEData, kEnrollments}, {kTuid, kEid, kSubId, kEData}},
      {{"SELECT %s, %s, %s FROM %s", kEid, kPropId, kPropData, kEnrollmentProperties}, {}},
      {{"SELECT %s, %s, %s FROM %s", kTuid, kPropId, kPropData, kTemplateProperties}, {}},
      {{"SELECT %s, %s FROM %s", kPropId, kPropData, kCommonProperties}, {}},
      {{"INSERT INTO %s (%s) VALUES (?)", kInternalEids, kEid}, {}},
      {{"INSERT INTO %s (%s, %s, %s, %s) VALUES (?, ?, ?, ?)", kEnrollments, kTuid, kEid, kSubId, kEData}, {}},
      {{"INSERT INTO %s (%s, %s, %s) VALUES (?, 15, ?)", kEnrollmentProperties, kEid, kPropId, kPropData}, {}},
      {{"INSERT INTO %s (%s, %s, %s) VALUES (?, 15, ?)", kTemplateProperties, kTuid, kPropId, kPropData}, {}},
      {{"UPDATE %s NOT INDEXED SET %s = ? WHERE %s = 1", kCommonProperties, kPropData, kPropId}, {}},
      {{"INSERT INTO %s (%s, %s) VALUES (1, ?)", kCommonProperties, kPropId, kPropData}, {}},
      {{"DELETE FROM %s NOT INDEXED WHERE rowid = 1 AND %s = ?", kInternalEids, kEid}, {}},
      {{"DELETE FROM %s NOT INDEXED WHERE rowid = 1 AND %s = ?", kEnrollments, kTuid}, {}},
      {{"UPDATE %s NOT INDEXED SET %s = ? WHERE rowid = 1 AND %s = ? AND %s = ? AND %s = ?", kEnrollments, kEData,
        kTuid, kEid, kSubId},
       {}},
  };
  if (const int code = exec(storage, "PRAGMA foreign_keys = ON"); code != kSqliteOk) {
    return leftAsItIs(log, storage, code);
  }
  for (const auto& [sql, columns] : statements) {
    bool fits = true;
    if (fitsColumns(log, storage, sql, columns, fits) != QEB_RESULT_OK) {
      if (!fileRefuses(storage.lastCode)) return leftAsItIs(log, storage, storage.lastCode);
      fits = false;
    }
    if (fits) continue;
    log.error("The schema of %s does not fit this library's statements: it is recovered.\n", storage.path);
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  return QEB_RESULT_OK;
}

// A damaged page may lie anywhere, also among rows that nothing reads until a user touches the sensor. And an index
// may disagree with its table on pages that read whole: SQLite trusts an index, so that a lookup by a user's or a
// template's id then reads or changes another user's row, or meets damage at every call. SQLite's integrity check reads
// every page once, as its quick check does, and also finds each row of a table in each of its indexes and counts the
// entries of each index, which the quick check does not: at most a few hundred more pages read, those of the tables'
// leaves, whose rows lie on pages of their own.
qebResult_t integrityCheck(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  constexpr const char* kTag = "checkDatabase";
  constexpr uint8_t kSound[] = {'o', 'k'};
  Operation operation{log, storage};
  if (operation.prepare(kTag, {"PRAGMA integrity_check(1)"}) != QEB_RESULT_OK) {
    if (!fileRefuses(storage.lastCode)) return leftAsItIs(log, storage, storage.lastCode);
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  const int code = operation.step();
  if (code != kSqliteRow) {
    if (!fileRefuses(code)) return leftAsItIs(log, storage, code);
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  const auto* text = static_cast<const uint8_t*>(gSqlite.columnBlob(storage.statement, 0));
  const auto size = static_cast<size_t>(gSqlite.columnBytes(storage.statement, 0));
  if (text == nullptr) return log.outOfMemory();
  verdict = std::ranges::equal(pal::Bytes{text, size}, kSound) ? Verdict::kCurrent : Verdict::kDamaged;
  if (verdict == Verdict::kDamaged) {
    log.error("SQLite's check of %s says: %.*s\n", storage.path, static_cast<int>(std::min<size_t>(size, 200)),
              reinterpret_cast<const char*>(text));
  }
  return QEB_RESULT_OK;
}

// Each API call opens the database, and reading every page at each would cost more than the calls themselves. A file
// is checked once while this process knows it unchanged: until another process writes or replaces it, a statement
// meets damage in it, or a read of it fails. A row whose seal a match finds broken is no such cause: the check weighed
// every seal, and finds the same again.
qebResult_t checkPages(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  ReadTransaction transaction{storage};
  if (const int code = transaction.begin(); code != kSqliteOk) {
    if (!fileRefuses(code)) return leftAsItIs(log, storage, code);
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  const uint64_t failed = failedReads();
  FileState state;
  const bool stated = readState(storage.db, state);
  if (stated && refusesWrites(state)) {
    log.error("The header of %s forbids writing it: it is recovered.\n", storage.path);
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  if (stated && knownSound(state)) {
    verdict = Verdict::kCurrent;
    return QEB_RESULT_OK;
  }
  SealsOfTheCheck seals{log, storage, stated ? &state : nullptr};
  {
    std::optional<WatchedReads> watching;
    if (PageWatcher* watcher = seals.watcher()) watching.emplace(*watcher);
    QEB_CHECK(integrityCheck(log, storage, verdict));
  }
  bool sealsLooked = false;
  if (verdict == Verdict::kCurrent) QEB_CHECK(seals.finish(verdict, sealsLooked));
  if (verdict == Verdict::kCurrent && stated && failedReads() == failed && sealsLooked) rememberSound(state);
  return QEB_RESULT_OK;
}

// One look at the file, through a connection of its own: its version, and every page and the schema of a current one.
// Another version is only one that a version row, read whole, names, in a file that this version's tables and this
// phone's keys do not claim.
qebResult_t examine(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  QEB_CHECK(connect(log, storage));
  qebBlobData_s version{};
  const qebResult_t read = _qebStgGetCommonProperty(&storage, kVersionPropertyId, &version);
  VersionNumber number;
  const pal::ScopeExit freeVersion{[&] { pal::deallocate(version.pData); }};
  const bool named = read == QEB_RESULT_OK && readVersion(pal::bytesOf(version), number);
  const bool current = named && isThisVersion(number);
  if (current) {
    QEB_CHECK(checkPages(log, storage, verdict));
    if (verdict == Verdict::kCurrent) QEB_CHECK(prepareStatements(log, storage, verdict));
  } else if (named) {
    QEB_CHECK(judgeAnotherVersion(log, storage, pal::bytesOf(version), verdict));
    if (verdict == Verdict::kOtherVersion) {
      QEB_CHECK(proveKeysBeforeSettingAside(log, storage));
      // The value is digits and a dot, and its terminator.
      pal::Bytes text = pal::bytesOf(version);
      if (!text.empty() && text.back() == 0) text = text.first(text.size() - 1);
      log.error("%s is of another version, %.*s: it is kept for that version, and a new database is started.\n",
                storage.path, static_cast<int>(std::min<size_t>(text.size(), 40)),
                reinterpret_cast<const char*>(text.data()));
    }
  } else if (read == QEB_RESULT_OK) {
    log.error("The version of %s names no version: the file is damaged, and is recovered.\n", storage.path);
    verdict = Verdict::kDamaged;
  } else if (read == QEB_RESULT_SYS_OUT_OF_MEMORY) {
    return read;  // which says nothing of the file
  } else if (read != kNotFound && !fileRefuses(storage.lastCode)) {
    return leftAsItIs(log, storage, storage.lastCode);
  } else if (read != kNotFound && provenDamaged(storage.lastCode)) {
    verdict = Verdict::kDamaged;
  } else {
    QEB_CHECK(judgeVersionless(log, storage, verdict));
  }
  return disconnect(log, storage);
}

// One look, and what failed reads make of it: a read that fails at every retry says nothing of the file, whatever
// SQLite made of the failure. The file is left as it is, the call fails, and the next one looks again.
qebResult_t look(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  const uint64_t failed = failedReads();
  const qebResult_t result = examine(log, storage, verdict);
  if (failedReads() == failed) return result;
  if (result != QEB_RESULT_OK) QEB_CHECK(disconnect(log, storage));
  return log.error(kFailure, "Reads of %s failed at every retry: it cannot be looked at now, and is left as it is.\n",
                   storage.path);
}

// Nothing of the library's is lost with the file, which is removed, with a journal that SQLite has left, so that a new
// database starts from nothing.
qebResult_t startOver(pal::Log& log, const char* path) {
  FilePath file;
  FilePath journal;
  if (palSprintf(file.text, sizeof file.text, "%s", path) < 0 ||
      palSprintf(journal.text, sizeof journal.text, "%s-journal", path) < 0) {
    return log.error(kFailure, "No room for the name %s-journal.\n", path);
  }
  QEB_CHECK(removeIfPresent(log, journal));
  QEB_CHECK(removeIfPresent(log, file));
  if (pal::syncFolderOf(path) != 0) log.warn("Failed to sync the folder of %s (%s)\n", path, pal::systemError());
  return QEB_RESULT_OK;
}

// Leaves the handle disconnected, with a current database at the file's name, or one to be given the tables and the
// version, or none. A file is damaged only if two looks say so: a read that fails once may say nothing of the file,
// and a second connection starts with nothing cached.
qebResult_t _qebStgCheckDatabaseVersion(qebStorage_t& storage, bool& isCurrent) {
  pal::Trace trace{kSystemStorage};
  Verdict verdict = Verdict::kCurrent;
  bool otherVersion = false;
  QEB_TRY(trace, look(trace, storage, verdict));
  if (verdict == Verdict::kDamaged) QEB_TRY(trace, look(trace, storage, verdict));
  switch (verdict) {
    case Verdict::kCurrent: isCurrent = true; return trace.leave(QEB_RESULT_OK);
    case Verdict::kAbsent: return trace.leave(QEB_RESULT_OK);
    case Verdict::kDamaged:
      QEB_TRY(trace, recoverDamagedFile(storage.path, otherVersion));
      isCurrent = !otherVersion;  // a file of another version is kept whole, and a new one starts
      return trace.leave(QEB_RESULT_OK);
    case Verdict::kUnused:
      trace.warn("WARNING! Incompatible database version.\n");
      trace.warn("%s holds no row of this library's: it is started over.\n", storage.path);
      return trace.leave(startOver(trace, storage.path));
    case Verdict::kOtherVersion: break;
  }
  // Never deleted: a version that reads wrong may be a bit that flipped, and the enrollments stay in the copy.
  trace.warn("WARNING! Incompatible database version.\n");
  return trace.leave(keepIncompatibleFile(storage.path));
}

}  // namespace

// Every step of an open, from the check to the tables, runs under the database's lock: no other process may set the
// file aside, or recover it, while this one looks at it.
qebResult_t qebStgOpen(void*, const qebBlobData_s* pPath, qebStorage_t** phStorage) {
  pal::Trace trace{kSystemStorage};
  if (phStorage == nullptr) return trace.warn(kFailure, "phStorage is NULL\n");
  QEB_TRY(trace, requireModule(trace));
  const pal::Bytes path = pPath != nullptr ? pal::Bytes{pal::bytesOf(*pPath)} : pal::bytesOf(kDefaultPath);
  if (path.empty() || path.size() >= PAL_MAX_PATH) return trace.warn(kFailure, "Invalid database path.\n");

  pal::Handle<qebStorage_t*, _qebStgClose> storage{pal::make<qebStorage_t>().release()};
  if (!storage) return trace.outOfMemory();
  std::ranges::copy(path, storage->path);
  const DatabaseLock lock{trace, storage->path};
  if (!lock) return trace.leave(kFailure);

  bool isCurrent = false;
  if (const qebResult_t result = _qebStgCheckDatabaseVersion(*storage, isCurrent); result != QEB_RESULT_OK) {
    // Another connection's lock is no fault of the version.
    if (refusalOf(storage->lastCode) == Refusal::kLocked) {
      return trace.error(result, "The database is locked by another connection: %d.\n", result);
    }
    return trace.error(result, "_qebStgCheckDatabaseVersion is failed %d.\n", result);
  }
  QEB_TRY(trace, connect(trace, *storage));
  QEB_TRY(trace, prepareSchema(trace, *storage, !isCurrent));

  *phStorage = storage.release();
  trace.status("Database opened successfully\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebStgClose(qebStorage_t* hStorage) {
  pal::Trace trace{kSystemStorage};
  return trace.leave(_qebStgClose(hStorage));
}

namespace {

// Everything that holds the enrollments of the database at `path` goes: the copies that recoveries kept, the files of
// other versions, the journal, and the file last, so that an erase cut short leaves the file, and the next erase ends
// the work. Nothing is opened or read, so a file that does not read, or that is damaged or another version's, goes as
// well; so does a FIFO or a symlink at one of those names, but not a directory. One that cannot go stops no other.
qebResult_t eraseFiles(pal::Log& log, const char* path) {
  qebResult_t result = removeRecoveryFiles(log, path);
  FilePath file;
  FilePath journal;  // room for any path of a database, so never cut to the path
  if (palSprintf(file.text, sizeof file.text, "%s", path) < 0 ||
      palSprintf(journal.text, sizeof journal.text, "%s-journal", path) < 0) {
    return log.error(kFailure, "No room for the name %s-journal.\n", path);
  }
  if (removeWhateverLies(log, journal) != QEB_RESULT_OK) result = kFailure;
  if (removeWhateverLies(log, file) != QEB_RESULT_OK) result = kFailure;
  if (pal::syncFolderOf(path) != 0) log.warn("Failed to sync the folder of %s (%s)\n", path, pal::systemError());
  return result;
}

qebResult_t _qebStgDatabaseErase(qebStorage_t& storage) {
  pal::Trace trace{kSystemStorage};
  QEB_TRY(trace, disconnect(trace, storage));
  return trace.leave(eraseFiles(trace, storage.path));
}

}  // namespace

qebResult_t qebStgDatabaseErase(qebStorage_t* hStorage) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid input param.\n");
  bool unlockable = false;
  const DatabaseLock lock{trace, hStorage->path, unlockable};
  if (!lock && !unlockable) return trace.leave(kFailure);
  return trace.leave(_qebStgDatabaseErase(*hStorage));
}

qebResult_t qebStgDatabaseEraseFiles(void*, const qebBlobData_s* pPath) {
  pal::Trace trace{kSystemStorage};
  QEB_TRY(trace, requireModule(trace));
  const pal::Bytes path = pPath != nullptr ? pal::Bytes{pal::bytesOf(*pPath)} : pal::bytesOf(kDefaultPath);
  if (path.empty() || path.size() >= PAL_MAX_PATH) return trace.warn(kFailure, "Invalid database path.\n");
  char text[PAL_MAX_PATH] = {};
  std::ranges::copy(path, text);
  bool unlockable = false;
  const DatabaseLock lock{trace, text, unlockable};
  if (!lock && !unlockable) return trace.leave(kFailure);
  return trace.leave(eraseFiles(trace, text));
}
