// Opening, closing and erasing the database file; its schema and its version.
#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "qebStg/storage.h"
#include "qebStg/vfs.h"

using namespace qebStg;

namespace {

constexpr const char* kDefaultPath = "/data/quillmar/template.db";

constexpr int32_t kVersionPropertyId = 1;
constexpr uint8_t kVersion[] = "2.0";  // stored with its terminator

// Another process may hold the file's lock for the few milliseconds of its own statement, or of its reading of every
// enrollment. Waiting that out is better than losing the user's enrollment; waiting for ever is not.
constexpr int kBusyTimeoutMs = 2000;

// Another open may hold the lock through a whole recovery, which carries a few hundred enrollments in seconds. A
// holder that waits longer has stopped, and the caller is better told so than kept waiting.
constexpr uint32_t kLockWaitMs = 60'000;

// The exclusive lock of one database file, beside it, held from the check to the tables of an open and through an
// erase. It is never removed: a process waiting for it would then hold the lock of a file that no other one sees.
class DatabaseLock {
 public:
  DatabaseLock(pal::Log& log, const char* path) : lock_{nameOf(path, name_), kLockWaitMs} {
    if (!lock_) log.error("Failed to lock %s (%s)\n", path, pal::systemError());
  }
  explicit operator bool() const { return static_cast<bool>(lock_); }

 private:
  static constexpr size_t kLockNameSize = PAL_MAX_PATH + sizeof ".lock";  // room for any path of a database
  // A cut name could be the database's own. palSprintf gives -1 for it.
  static const char* nameOf(const char* path, char (&name)[kLockNameSize]) {
    return palSprintf(name, sizeof name, "%s.lock", path) >= 0 ? name : "";
  }
  char name_[kLockNameSize] = {};
  pal::FileLock lock_;
};

// The five tables, owners before what they own, and what a row of each never holds when this library wrote it.
struct Table {
  Name name;
  Sql sql;
  const char* failure;
  Name foreign;
};

// Constants of their own, as clang 14 fails to compile these names made in the list below.
constexpr Name kForeignEid{"typeof(EID) <> 'blob'"};
constexpr Name kForeignEnrollment{
    "typeof(TUID) <> 'blob' OR typeof(EID) <> 'blob' OR typeof(SUBID) NOT IN ('blob', 'null') OR "
    "typeof(EDATA) NOT IN ('blob', 'null')"};
constexpr Name kForeignEnrollmentProperty{
    "typeof(EID) <> 'blob' OR typeof(PROPID) <> 'integer' OR typeof(PROPDATA) NOT IN ('blob', 'null')"};
constexpr Name kForeignTemplateProperty{
    "typeof(TUID) <> 'blob' OR typeof(PROPID) <> 'integer' OR typeof(PROPDATA) NOT IN ('blob', 'null')"};
constexpr Name kForeignCommonProperty{"typeof(PROPID) <> 'integer' OR typeof(PROPDATA) NOT IN ('blob', 'null')"};

std::array<Table, 5> databaseTables() {
  // SQLite needs no comma between table constraints.
  constexpr const char* kOwnedProperties =
      "CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL, %s INTEGER NOT NULL, %s BLOB, UNIQUE (%s, %s) "
      "FOREIGN KEY(%s) REFERENCES %s(%s) ON DELETE CASCADE)";
  return {{
      {kInternalEids,
       {"CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL UNIQUE)", kInternalEids, kEid},
       "Error while creating Internal table. SQLite Error = %d\n",
       kForeignEid},
      {kEnrollments,
       {"CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL UNIQUE, %s BLOB NOT NULL, %s BLOB, %s BLOB, "
        "FOREIGN KEY(%s) REFERENCES %s(%s) ON DELETE CASCADE)",
        kEnrollments, kTuid, kEid, kSubId, kEData, kEid, kInternalEids, kEid},
       "Error while creating Enrollments table. SQLite Error = %d\n",
       kForeignEnrollment},
      {kEnrollmentProperties,
       {kOwnedProperties, kEnrollmentProperties, kEid, kPropId, kPropData, kEid, kPropId, kEid, kInternalEids, kEid},
       "Error while creating Enrollment properties table. SQLite Error = %d\n",
       kForeignEnrollmentProperty},
      {kTemplateProperties,
       {kOwnedProperties, kTemplateProperties, kTuid, kPropId, kPropData, kTuid, kPropId, kTuid, kEnrollments, kTuid},
       "Error while creating Template properties table. SQLite Error = %d\n",
       kForeignTemplateProperty},
      {kCommonProperties,
       {"CREATE TABLE IF NOT EXISTS %s (%s INTEGER NOT NULL UNIQUE, %s BLOB)", kCommonProperties, kPropId, kPropData},
       "Error while creating Common Properties table. SQLite Error = %d\n",
       kForeignCommonProperty},
  }};
}

qebResult_t createTables(pal::Log& log, const qebStorage_t& storage) {
  for (const auto& table : databaseTables()) {
    if (const int code = gSqlite.exec(storage.db, table.sql.text, nullptr, nullptr, nullptr); code != kSqliteOk)
      return log.warn(kFailure, table.failure, code);
  }
  return QEB_RESULT_OK;
}

}  // namespace

namespace qebStg {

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
  return code == kSqliteOk ? QEB_RESULT_OK
                           : log.warn(kFailure, "Database connection failed. SQLite Error = %d\n", code);
}

qebResult_t disconnect(pal::Log& log, qebStorage_t& storage) {
  QEB_CHECK(requireModule(log));
  QEB_CHECK(finalizeStatement(log, storage));
  if (const int code = gSqlite.close(storage.db); code != kSqliteOk) {
    return log.warn(kFailure, "sqlite3_close() failed! SQLite Error = %d\n", code);
  }
  storage.db = nullptr;
  return QEB_RESULT_OK;
}

qebResult_t prepareSchema(pal::Log& log, qebStorage_t& storage, bool stamp) {
  if (const int code = gSqlite.exec(storage.db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
      code != kSqliteOk) {
    return log.warn(kFailure, "sqlite3_exec() failed. SQLite Error = %d\n", code);
  }
  QEB_CHECK(createTables(log, storage));
  if (!stamp) return QEB_RESULT_OK;
  const qebBlobData_s version = pal::blobOf(kVersion);
  if (const qebResult_t result = _qebStgSetCommonProperty(&storage, kVersionPropertyId, &version);
      result != QEB_RESULT_OK) {
    return log.error(result, "_qebStgSetCommonProperty is failed with %d error.\n", result);
  }
  return QEB_RESULT_OK;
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

qebResult_t _qebStgDatabaseErase(qebStorage_t* storage) {
  pal::Trace trace{kSystemStorage};
  if (storage == nullptr) return trace.warn(kFailure, "Invalid input param.\n");
  QEB_TRY(trace, disconnect(trace, *storage));
  if (palFileRemove(storage->path) != 0) {
    return trace.error(kFailure, "Failed to remove %s file with (%s) result\n", storage->path, pal::systemError());
  }
  return trace.leave(QEB_RESULT_OK);
}

// Is it certain that the file is damaged? A lock, an I/O error or a lack of memory says nothing about the file, and
// setting it aside then would cost the user every enrollment.
bool provenDamaged(int code) { return code == kSqliteCorrupt || code == kSqliteNotADatabase; }

int exec(const qebStorage_t& storage, const char* sql) {
  return gSqlite.exec(storage.db, sql, nullptr, nullptr, nullptr);
}

// After a failed read of the version: is it certain that the file has none? The generic error means "no such table"
// only if the schema itself can be read.
bool provenVersionless(const qebStorage_t& storage) {
  return storage.lastCode == kSqliteError && exec(storage, "SELECT COUNT(*) FROM sqlite_master") == kSqliteOk;
}

// kNew: nothing in the file to keep, and it is given the tables and the version.
enum class Verdict { kCurrent, kNew, kOtherVersion, kDamaged };

constexpr const char* kVersionTag = "checkVersion";

// What the file holds of one of this library's tables: whether it has a table of that name, made by the library's own
// statement (which SQLite keeps without its "IF NOT EXISTS"), and its rows, with those that the library never writes.
struct TableFound {
  bool present = false;
  bool ours = false;
  int rows = 0;
  int foreign = 0;
};

qebResult_t findTable(pal::Log& log, qebStorage_t& storage, const Table& table, TableFound& found) {
  constexpr std::string_view kGuard = "IF NOT EXISTS ";
  const std::string_view made{table.sql.text};
  char kept[sizeof table.sql.text];
  palSprintf(kept, sizeof kept, "CREATE TABLE %s", made.substr(made.find(kGuard) + kGuard.size()).data());
  const qebBlobData_s text = pal::blobOf(pal::bytesOf(kept));
  Operation operation{log, storage};
  int count = 0;
  QEB_CHECK(operation.count(
      kVersionTag, {"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '%s'", table.name}, {}, count));
  found.present = count != 0;
  if (!found.present) return QEB_RESULT_OK;
  QEB_CHECK(operation.count(
      kVersionTag,
      {"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '%s' AND sql = CAST(? AS TEXT)", table.name},
      {{text, "sql"}}, count));
  found.ours = count != 0;
  if (!found.ours) return QEB_RESULT_OK;
  QEB_CHECK(operation.count(kVersionTag, {"SELECT COUNT(*) FROM %s", table.name}, {}, found.rows));
  return operation.count(kVersionTag, {"SELECT COUNT(*) FROM %s WHERE %s", table.name, table.foreign}, {},
                         found.foreign);
}

// A file without a version is new, or has lost it. A first start finds no file, and a start cut short before the
// version was written leaves the tables without a row. A lost write can leave empty pages where the version's table
// and index were, in a file whose other pages hold every enrollment: with this library's tables and rows it is
// recovered, as a damaged file is. Anything else is another version's.
qebResult_t readVersionless(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  int tables = 0;
  int pages = 0;
  {
    Operation operation{log, storage};
    QEB_CHECK(operation.count(kVersionTag, {"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"}, {}, tables));
    QEB_CHECK(operation.count(kVersionTag, {"PRAGMA page_count"}, {}, pages));
  }
  if (tables == 0) {
    verdict = pages <= 1 ? Verdict::kNew : Verdict::kOtherVersion;
    return QEB_RESULT_OK;
  }
  int ours = 0;
  int rows = 0;
  bool foreign = false;
  for (const Table& table : databaseTables()) {
    TableFound found;
    QEB_CHECK(findTable(log, storage, table, found));
    // The version's own table may be what the lost write took.
    const bool missable = std::string_view{table.name.text} == kCommonProperties.text;
    foreign = foreign || found.foreign != 0 || (found.present && !found.ours) || (!found.present && !missable);
    ours += found.ours ? 1 : 0;
    rows += found.rows;
  }
  if (foreign || ours != tables) {
    verdict = Verdict::kOtherVersion;
  } else if (rows == 0) {
    verdict = Verdict::kNew;
  } else {
    log.error("The database has lost its version, but holds this library's tables: it is recovered.\n");
    verdict = Verdict::kDamaged;
  }
  return QEB_RESULT_OK;
}

qebResult_t judgeVersionless(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  const qebResult_t result = readVersionless(log, storage, verdict);
  if (result == QEB_RESULT_OK || !provenDamaged(storage.lastCode)) return result;
  verdict = Verdict::kDamaged;
  return QEB_RESULT_OK;
}

// The header that tells which state of the file a check saw is read with the pages, under one shared lock, so that no
// other process's write comes between them.
class ReadTransaction {
 public:
  explicit ReadTransaction(const qebStorage_t& storage) : storage_{storage} {}
  ~ReadTransaction() {
    if (open_) exec(storage_, "COMMIT");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  // SQLite's code. A deferred transaction takes its lock with its first read.
  int begin() {
    int code = exec(storage_, "BEGIN");
    open_ = code == kSqliteOk;
    if (open_) code = exec(storage_, "PRAGMA schema_version");
    return code;
  }

 private:
  const qebStorage_t& storage_;
  bool open_ = false;
};

// A damaged page may lie anywhere, also among rows that nothing reads until a user touches the sensor. SQLite's quick
// check reads every page once, which costs about what reading every enrollment costs.
qebResult_t quickCheck(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  constexpr const char* kTag = "checkDatabase";
  constexpr uint8_t kSound[] = {'o', 'k'};
  Operation operation{log, storage};
  if (operation.prepare(kTag, {"PRAGMA quick_check(1)"}) != QEB_RESULT_OK) {
    if (!provenDamaged(storage.lastCode)) return kFailure;
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  const int code = operation.step();
  if (code != kSqliteRow) {
    if (!provenDamaged(code)) return operation.stepFailed();
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  const auto* text = static_cast<const uint8_t*>(gSqlite.columnBlob(storage.statement, 0));
  const auto size = static_cast<size_t>(gSqlite.columnBytes(storage.statement, 0));
  if (text == nullptr) return log.outOfMemory(kFailure);
  verdict = std::ranges::equal(pal::Bytes{text, size}, kSound) ? Verdict::kCurrent : Verdict::kDamaged;
  return QEB_RESULT_OK;
}

// Each API call opens the database, and reading every page at each would cost more than the calls themselves. A file
// is checked once while this process knows it unchanged: until another process writes or replaces it, or a statement
// meets damage in it, or a read of it fails.
qebResult_t checkPages(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  ReadTransaction transaction{storage};
  if (const int code = transaction.begin(); code != kSqliteOk) {
    if (!provenDamaged(code)) return log.warn(kFailure, "Failed to read the database. SQLite Error = %d\n", code);
    verdict = Verdict::kDamaged;
    return QEB_RESULT_OK;
  }
  const uint64_t failed = failedReads();
  FileState state;
  const bool stated = readState(storage.db, state);
  if (stated && knownSound(state)) {
    verdict = Verdict::kCurrent;
    return QEB_RESULT_OK;
  }
  QEB_CHECK(quickCheck(log, storage, verdict));
  if (verdict == Verdict::kCurrent && stated && failedReads() == failed) rememberSound(state);
  return QEB_RESULT_OK;
}

// One look at the file, through a connection of its own: its version, and every page of a current one.
qebResult_t examine(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  QEB_CHECK(connect(log, storage));
  qebBlobData_s version{};
  const qebResult_t read = _qebStgGetCommonProperty(&storage, kVersionPropertyId, &version);
  const bool current = std::ranges::equal(pal::bytesOf(version), kVersion);
  pal::deallocate(version.pData);
  if (current) {
    QEB_CHECK(checkPages(log, storage, verdict));
  } else if (read == kFailure && provenDamaged(storage.lastCode)) {
    verdict = Verdict::kDamaged;
  } else if (read == kFailure && !provenVersionless(storage)) {
    return kFailure;
  } else if (read == QEB_RESULT_OK) {
    verdict = Verdict::kOtherVersion;
  } else {
    QEB_CHECK(judgeVersionless(log, storage, verdict));
  }
  return disconnect(log, storage);
}

// One look, and what failed reads make of it: a page that would not read at any retry is lost as a damaged one is,
// whatever SQLite made of the failure.
qebResult_t look(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
  const uint64_t failed = failedReads();
  const qebResult_t result = examine(log, storage, verdict);
  if (failedReads() == failed || (result == QEB_RESULT_OK && verdict != Verdict::kDamaged)) return result;
  if (result != QEB_RESULT_OK) QEB_CHECK(disconnect(log, storage));
  log.error("Reads of %s failed at every retry: what does not read is lost, as if it were damaged.\n", storage.path);
  verdict = Verdict::kDamaged;
  return QEB_RESULT_OK;
}

// Leaves the handle disconnected, with a current database at the file's name, or one to be given the tables and the
// version, or none. A file is damaged only if SQLite says so twice: a read that fails once may say nothing of the file,
// and a second connection starts with nothing cached.
qebResult_t _qebStgCheckDatabaseVersion(qebStorage_t& storage, bool& isCurrent) {
  pal::Trace trace{kSystemStorage};
  Verdict verdict = Verdict::kCurrent;
  QEB_TRY(trace, look(trace, storage, verdict));
  if (verdict == Verdict::kDamaged) QEB_TRY(trace, look(trace, storage, verdict));
  switch (verdict) {
    case Verdict::kCurrent: isCurrent = true; return trace.leave(QEB_RESULT_OK);
    case Verdict::kDamaged:
      QEB_TRY(trace, recoverDamagedFile(trace, storage.path));
      isCurrent = true;
      return trace.leave(QEB_RESULT_OK);
    case Verdict::kNew: trace.warn("WARNING! Incompatible database version.\n"); return trace.leave(QEB_RESULT_OK);
    case Verdict::kOtherVersion: break;
  }
  // Never deleted: a version that reads wrong may be a bit that flipped, and the enrollments stay in the copy.
  trace.warn("WARNING! Incompatible database version.\n");
  return trace.leave(keepIncompatibleFile(trace, storage.path));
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
  if (!storage) return trace.outOfMemory(kFailure);
  std::ranges::copy(path, storage->path);
  const DatabaseLock lock{trace, storage->path};
  if (!lock) return trace.leave(kFailure);

  bool isCurrent = false;
  QEB_TRY_OR(trace, error, _qebStgCheckDatabaseVersion(*storage, isCurrent),
             "_qebStgCheckDatabaseVersion is failed %d.\n");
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

// Everything that holds the user's enrollments goes: the copies that recoveries kept, the journal, and the file last,
// so that an erase cut short leaves the file, and the next erase ends the work. One that cannot go stops no other.
qebResult_t qebStgDatabaseErase(qebStorage_t* hStorage) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid input param.\n");
  const DatabaseLock lock{trace, hStorage->path};
  if (!lock) return trace.leave(kFailure);
  QEB_TRY(trace, disconnect(trace, *hStorage));
  qebResult_t result = removeRecoveryFiles(trace, hStorage->path);
  char journal[PAL_MAX_PATH + sizeof "-journal"];  // room for any path of a database, so never cut to the path
  if (palSprintf(journal, sizeof journal, "%s-journal", hStorage->path) < 0 ||
      (palFileRemove(journal) != 0 && errno != ENOENT)) {
    result = trace.error(kFailure, "Failed to remove %s file with (%s) result\n", journal, pal::systemError());
  }
  QEB_TRY(trace, _qebStgDatabaseErase(hStorage));
  return trace.leave(result);
}
