// Opening, closing and erasing the database file; its schema and its version.
#include <algorithm>
#include <cerrno>

#include "qebStg/storage.h"

using namespace qebStg;

namespace {

constexpr const char* kDefaultPath = "/data/quillmar/template.db";

constexpr int32_t kVersionPropertyId = 1;
constexpr uint8_t kVersion[] = "2.0";  // stored with its terminator

// Another process may hold the file's lock for the few milliseconds of its own statement, or of its reading of every
// enrollment. Waiting that out is better than losing the user's enrollment; waiting for ever is not.
constexpr int kBusyTimeoutMs = 2000;

// The exclusive lock of one database file, beside it, held from the check to the tables of an open and through an
// erase. It is never removed: a process waiting for it would then hold the lock of a file that no other one sees.
class DatabaseLock {
 public:
  DatabaseLock(pal::Log& log, const char* path) : lock_{nameOf(path, name_)} {
    if (!lock_) log.error("Failed to lock %s (%s)\n", path, pal::systemError());
  }
  explicit operator bool() const { return static_cast<bool>(lock_); }

 private:
  static const char* nameOf(const char* path, char (&name)[PAL_MAX_PATH]) {
    return palSprintf(name, sizeof name, "%s.lock", path) < static_cast<int>(sizeof name) ? name : "";
  }
  char name_[PAL_MAX_PATH] = {};
  pal::FileLock lock_;
};

qebResult_t createTables(pal::Log& log, const qebStorage_t& storage) {
  // SQLite needs no comma between table constraints.
  constexpr const char* kOwnedProperties =
      "CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL, %s INTEGER NOT NULL, %s BLOB, UNIQUE (%s, %s) "
      "FOREIGN KEY(%s) REFERENCES %s(%s) ON DELETE CASCADE)";
  const struct {
    Sql sql;
    const char* failure;
  } tables[] = {
      {{"CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL UNIQUE)", kInternalEids, kEid},
       "Error while creating Internal table. SQLite Error = %d\n"},
      {{"CREATE TABLE IF NOT EXISTS %s (%s BLOB NOT NULL UNIQUE, %s BLOB NOT NULL, %s BLOB, %s BLOB, "
        "FOREIGN KEY(%s) REFERENCES %s(%s) ON DELETE CASCADE)",
        kEnrollments, kTuid, kEid, kSubId, kEData, kEid, kInternalEids, kEid},
       "Error while creating Enrollments table. SQLite Error = %d\n"},
      {{kOwnedProperties, kEnrollmentProperties, kEid, kPropId, kPropData, kEid, kPropId, kEid, kInternalEids, kEid},
       "Error while creating Enrollment properties table. SQLite Error = %d\n"},
      {{kOwnedProperties, kTemplateProperties, kTuid, kPropId, kPropData, kTuid, kPropId, kTuid, kEnrollments, kTuid},
       "Error while creating Template properties table. SQLite Error = %d\n"},
      {{"CREATE TABLE IF NOT EXISTS %s (%s INTEGER NOT NULL UNIQUE, %s BLOB)", kCommonProperties, kPropId, kPropData},
       "Error while creating Common Properties table. SQLite Error = %d\n"},
  };
  for (const auto& table : tables) {
    if (const int code = gSqlite.exec(storage.db, table.sql.text, nullptr, nullptr, nullptr); code != kSqliteOk)
      return log.warn(kFailure, table.failure, code);
  }
  return QEB_RESULT_OK;
}

}  // namespace

namespace qebStg {

qebResult_t connect(pal::Log& log, qebStorage_t& storage) {
  // SQLite would create the file readable by all; an empty file is an empty database to it. The journal takes the
  // file's mode. If this fails, SQLite's open says why.
  const pal::File created{pal::openPrivate(storage.path, "ab")};
  // Even a failed open leaves a connection to be closed.
  int code = gSqlite.open(pal::NativePath{storage.path}.c_str(), &storage.db);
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

enum class Verdict { kCurrent, kOtherVersion, kDamaged };

// A damaged page may lie anywhere, also among rows that nothing reads until a user touches the sensor. SQLite's quick
// check reads every page once, which costs about what reading every enrollment costs.
qebResult_t checkPages(pal::Log& log, qebStorage_t& storage, Verdict& verdict) {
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
  } else {
    verdict = Verdict::kOtherVersion;
  }
  return disconnect(log, storage);
}

// Leaves the handle disconnected, with the file current or gone. A file is damaged only if SQLite says so twice: a
// read that fails once may say nothing of the file, and a second connection starts with nothing cached.
qebResult_t _qebStgCheckDatabaseVersion(qebStorage_t& storage, bool& isCurrent) {
  pal::Trace trace{kSystemStorage};
  Verdict verdict = Verdict::kCurrent;
  QEB_TRY(trace, examine(trace, storage, verdict));
  if (verdict == Verdict::kDamaged) QEB_TRY(trace, examine(trace, storage, verdict));
  switch (verdict) {
    case Verdict::kCurrent: isCurrent = true; return trace.leave(QEB_RESULT_OK);
    case Verdict::kDamaged:
      QEB_TRY(trace, recoverDamagedFile(trace, storage.path));
      isCurrent = true;
      return trace.leave(QEB_RESULT_OK);
    case Verdict::kOtherVersion: break;
  }
  trace.warn("WARNING! Incompatible database version.\n");
  QEB_TRY_OR(trace, warn, _qebStgDatabaseErase(&storage), " _qebStgDatabaseErase failed\n");
  return trace.leave(QEB_RESULT_OK);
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

// Everything that holds the user's enrollments goes: the file, its journal, and the copies that recoveries kept.
qebResult_t qebStgDatabaseErase(qebStorage_t* hStorage) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid input param.\n");
  const DatabaseLock lock{trace, hStorage->path};
  if (!lock) return trace.leave(kFailure);
  QEB_TRY(trace, _qebStgDatabaseErase(hStorage));
  char journal[PAL_MAX_PATH];
  palSprintf(journal, sizeof journal, "%s-journal", hStorage->path);
  if (palFileRemove(journal) != 0 && errno != ENOENT) {
    return trace.error(kFailure, "Failed to remove %s file with (%s) result\n", journal, pal::systemError());
  }
  return trace.leave(removeRecoveryFiles(trace, hStorage->path));
}
