// Recovering a damaged database file.
//
// What still reads of the damaged file is carried into a new database, built beside it under a name of its own. Only
// when that is whole and durable does the damaged file get a second name, which keeps it, and the new database take
// the first, in one rename. A kill at any moment therefore leaves at the database's name either the damaged file,
// which the next open recovers again from the start, or the whole new database. The caller holds the database's lock.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <string_view>

#include "qebStg/storage.h"

namespace qebStg {

namespace {

constexpr const char* kTag = "salvage";
constexpr const char* kDraftSuffix = ".recovering";
constexpr const char* kJournalSuffix = "-journal";
// A kept copy is the database's name, this, a dot and its number. The first copies had no number: theirs is 0.
constexpr std::string_view kKeptSuffix = ".damaged";
// The newest copies stay; the oldest goes when a new one would make more.
constexpr int kKeptCopies = 3;

// A damaged page hides the row ids that it holds, a few hundred at most. Past a run of unreadable ids this long the
// steps double, so that a scan gets beyond a damaged interior page, which hides a whole range, and ends on any file.
constexpr int kSingleSteps = 1024;

struct FilePath {
  char text[PAL_MAX_PATH] = {};
};

qebResult_t nameBeside(pal::Log& log, const char* path, const char* suffix, FilePath& name) {
  if (palSprintf(name.text, sizeof name.text, "%s%s", path, suffix) >= static_cast<int>(sizeof name.text)) {
    return log.error(kFailure, "No room for the name %s%s.\n", path, suffix);
  }
  return QEB_RESULT_OK;
}

qebResult_t keptName(pal::Log& log, const char* path, int number, FilePath& name) {
  const int length = number == 0 ? palSprintf(name.text, sizeof name.text, "%s%s", path, kKeptSuffix.data())
                                 : palSprintf(name.text, sizeof name.text, "%s%s.%d", path, kKeptSuffix.data(), number);
  if (length >= static_cast<int>(sizeof name.text)) return log.error(kFailure, "No room for the name of a copy.\n");
  return QEB_RESULT_OK;
}

bool exists(const FilePath& path) { return palFileAccess(path.text, F_OK) == 0; }

qebResult_t removeIfPresent(pal::Log& log, const FilePath& path) {
  if (pal::unlinkFile(path.text) == 0 || errno == ENOENT) return QEB_RESULT_OK;
  return log.error(kFailure, "Failed to remove %s (%s)\n", path.text, pal::systemError());
}

// --- The kept copies ---

// What lies beside the database file of the copies kept of it.
struct KeptCopies {
  int count = 0;    // copies, not counting their journals
  int oldest = -1;  // the lowest number of a copy
  int newest = -1;  // the highest number of a copy or of a journal
  int live = -1;    // the number of a copy that is the database file itself
};

// The number in the name of a copy kept of `database` or of its journal, or -1 for any other name.
int keptNumberOf(std::string_view name, std::string_view database, bool& journal) {
  if (!name.starts_with(database) || !name.substr(database.size()).starts_with(kKeptSuffix)) return -1;
  name.remove_prefix(database.size() + kKeptSuffix.size());
  journal = name.ends_with(kJournalSuffix);
  if (journal) name.remove_suffix(std::string_view{kJournalSuffix}.size());
  if (name.empty()) return 0;
  constexpr size_t kLongest = 9;  // digits that fit an int
  if (name.size() < 2 || name.size() > kLongest + 1 || name[0] != '.' || name[1] == '0') return -1;
  int number = 0;
  for (const char digit : name.substr(1)) {
    if (digit < '0' || digit > '9') return -1;
    number = number * 10 + (digit - '0');
  }
  return number;
}

qebResult_t listKeptCopies(pal::Log& log, const char* path, KeptCopies& copies) {
  const std::string_view full{path};
  const size_t slash = full.rfind('/');
  const std::string_view database = slash == std::string_view::npos ? full : full.substr(slash + 1);
  FilePath folder;
  palSprintf(folder.text, sizeof folder.text, "%.*s", slash == std::string_view::npos ? 1 : static_cast<int>(slash + 1),
             slash == std::string_view::npos ? "." : path);

  const pal::Handle<palDirHandle_t*, palDirClose> directory{palDirOpen(folder.text)};
  if (!directory) return log.error(kFailure, "Failed to list %s (%s)\n", folder.text, pal::systemError());
  copies = {};
  while (const palDirEntry_t* entry = palDirRead(directory.get())) {
    bool journal = false;
    const int number = keptNumberOf(entry->name, database, journal);
    if (number < 0) continue;
    copies.newest = std::max(copies.newest, number);
    if (journal) continue;
    ++copies.count;
    copies.oldest = copies.oldest < 0 ? number : std::min(copies.oldest, number);
    FilePath copy;
    QEB_CHECK(keptName(log, path, number, copy));
    if (pal::sameFile(copy.text, path)) copies.live = number;
  }
  return QEB_RESULT_OK;
}

qebResult_t removeCopy(pal::Log& log, const char* path, int number) {
  FilePath copy;
  FilePath journal;
  QEB_CHECK(keptName(log, path, number, copy));
  QEB_CHECK(nameBeside(log, copy.text, kJournalSuffix, journal));
  QEB_CHECK(removeIfPresent(log, journal));
  return removeIfPresent(log, copy);
}

// Gives the damaged file, and its journal, a second name. A recovery that was cut short after this step has done it
// already, and its copy stands.
qebResult_t keepDamagedFile(pal::Log& log, const char* path, FilePath& kept) {
  KeptCopies copies;
  QEB_CHECK(listKeptCopies(log, path, copies));
  QEB_CHECK(keptName(log, path, copies.live >= 0 ? copies.live : std::max(copies.newest, 0) + 1, kept));
  if (copies.live < 0 && (pal::linkFile(path, kept.text) != 0 || pal::syncFolderOf(path) != 0)) {
    return log.error(kFailure, "Failed to keep %s as %s (%s)\n", path, kept.text, pal::systemError());
  }
  // The file may have been open to others, as an older one could be; what is kept is the owner's alone.
  if (!pal::makePrivate(kept.text)) log.warn("Failed to make %s private (%s)\n", kept.text, pal::systemError());

  // The journal belongs to the damaged file, and rolled back into the new one it would damage that as well. While the
  // lock is held it is no other process's; nothing holds that SQLite could not roll back, else the check would fail.
  FilePath journal;
  FilePath keptJournal;
  QEB_CHECK(nameBeside(log, path, kJournalSuffix, journal));
  QEB_CHECK(nameBeside(log, kept.text, kJournalSuffix, keptJournal));
  if (exists(journal)) {
    if (!exists(keptJournal) && pal::linkFile(journal.text, keptJournal.text) != 0) {
      return log.error(kFailure, "Failed to keep %s (%s)\n", journal.text, pal::systemError());
    }
    if (!pal::makePrivate(keptJournal.text)) log.warn("Failed to make %s private\n", keptJournal.text);
    if (pal::syncFolderOf(path) != 0) return log.error(kFailure, "Failed to sync (%s)\n", pal::systemError());
    QEB_CHECK(removeIfPresent(log, journal));
  }
  return QEB_RESULT_OK;
}

void removeOldCopies(pal::Log& log, const char* path) {
  for (KeptCopies copies; listKeptCopies(log, path, copies) == QEB_RESULT_OK && copies.count > kKeptCopies;) {
    FilePath oldest;
    if (keptName(log, path, copies.oldest, oldest) != QEB_RESULT_OK) return;
    log.warn("Removing %s, the oldest copy of a damaged database.\n", oldest.text);
    if (removeCopy(log, path, copies.oldest) != QEB_RESULT_OK) return;
  }
}

// --- Carrying the rows ---

// What a statement on the damaged file may meet besides its result. A damaged page loses the rows behind it, and a
// row that breaks the schema is not well-formed, nor one that SQLite cannot otherwise take; anything else (an I/O
// error, a full disk, a lack of memory or a lock) says nothing of the rows, which a later start may carry yet.
bool isDamage(int code) {
  return code == kSqliteError || code == kSqliteCorrupt || code == kSqliteNotADatabase || code == kSqliteConstraint ||
         code == kSqliteMismatch || code == kSqliteTooBig;
}

qebResult_t cannotCarry(pal::Log& log, int code) {
  return log.error(kFailure, "The recovery cannot go on, and leaves the damaged file in place. SQLite Error = %d\n",
                   code);
}

struct Table {
  Name name;
  const char* copy;   // the statement that carries the row of a row id
  const char* owner;  // one that first gives the row its owner if the owners' table lost it, or null
};

constexpr const char* kCopy = "INSERT INTO main.%s SELECT * FROM damaged.%s WHERE rowid = %" PRId64;

// Owners before what they own, so that the foreign keys hold. Every enrollment names its user, which so outlives a
// damaged page of the users' table. The new file has its own version.
constexpr Table kTables[] = {
    {kInternalEids, kCopy, nullptr},
    {kEnrollments, kCopy, "INSERT OR IGNORE INTO main.%s (%s) SELECT %s FROM damaged.%s WHERE rowid = %" PRId64},
    {kEnrollmentProperties, kCopy, nullptr},
    {kTemplateProperties, kCopy, nullptr},
    {kCommonProperties, "INSERT INTO main.%s SELECT * FROM damaged.%s WHERE rowid = %" PRId64 " AND PROPID <> 1",
     nullptr},
};

struct Tally {
  int carried = 0;
  int lost = 0;              // rows that did not read whole or broke a constraint
  bool unreachable = false;  // and an unknown number behind pages that cannot be read
};

// Runs a statement that yields no row, and gives SQLite's answer; a failed prepare answers too.
int run(pal::Log& log, qebStorage_t& storage, const Sql& sql) {
  Operation operation{log, storage};
  if (operation.prepare(kTag, sql) != QEB_RESULT_OK) return storage.lastCode;
  return operation.step();
}

qebResult_t carryRow(pal::Log& log, qebStorage_t& storage, const Table& table, int64_t rowId, Tally& tally) {
  if (table.owner != nullptr) {
    const int code = run(log, storage, {table.owner, kInternalEids, kEid, kEid, table.name, rowId});
    if (code != kSqliteDone && !isDamage(code)) return cannotCarry(log, code);
  }
  const int code = run(log, storage, {table.copy, table.name, table.name, rowId});
  if (code == kSqliteDone) {
    tally.carried += gSqlite.changes(storage.db);  // none for a row that the copy leaves out on purpose
  } else if (isDamage(code)) {
    ++tally.lost;
  } else {
    return cannotCarry(log, code);
  }
  return QEB_RESULT_OK;
}

// The lowest row id from `from` on: SQLite's code, with kSqliteRow for a row id.
int seekRow(pal::Log& log, qebStorage_t& storage, Name table, int64_t from, int64_t& rowId) {
  Operation operation{log, storage};  // one per statement: a damaged page fails the finalizing too
  const Sql sql{"SELECT rowid FROM damaged.%s WHERE rowid >= %" PRId64 " ORDER BY rowid LIMIT 1", table, from};
  if (operation.prepare(kTag, sql) != QEB_RESULT_OK) return storage.lastCode;
  const int code = operation.step();
  if (code == kSqliteRow) rowId = gSqlite.columnInt64(storage.statement, 0);
  return code;
}

// Row by row, each in a transaction of its own, since SQLite may end a transaction that meets a damaged page. Row
// ids are 64-bit, and SQLite gives the rows that it numbers itself ids from 1 on.
qebResult_t carryTable(pal::Log& log, qebStorage_t& storage, const Table& table, Tally& tally) {
  int misses = 0;
  for (int64_t next = 1;;) {
    int64_t rowId = 0;
    const int code = seekRow(log, storage, table.name, next, rowId);
    if (code == kSqliteDone) return QEB_RESULT_OK;
    // A damaged tree may even answer with a row id below the one asked for, which would never end.
    if (code == kSqliteRow && rowId >= next) {
      misses = 0;
      QEB_CHECK(carryRow(log, storage, table, rowId, tally));
      if (rowId == INT64_MAX) return QEB_RESULT_OK;
      next = rowId + 1;
      continue;
    }
    if (code != kSqliteRow && !isDamage(code)) return cannotCarry(log, code);
    tally.unreachable = true;
    const int64_t step = ++misses <= kSingleSteps ? 1 : int64_t{1} << std::min(misses - kSingleSteps, 62);
    if (next > INT64_MAX - step) return QEB_RESULT_OK;
    next += step;
  }
}

// A table that the damaged schema lacks, or gives other columns, has nothing to carry.
qebResult_t readable(pal::Log& log, qebStorage_t& storage, const Table& table, bool& fits) {
  Operation operation{log, storage};
  fits = operation.prepare(kTag, {table.copy, table.name, table.name, int64_t{1}}) == QEB_RESULT_OK;
  return fits || isDamage(storage.lastCode) ? QEB_RESULT_OK : cannotCarry(log, storage.lastCode);
}

qebResult_t carryTables(pal::Log& log, qebStorage_t& storage) {
  // Without its schema nothing of the file can be read, and saying so once is enough.
  int tables = 0;
  if (Operation schema{log, storage};
      schema.count(kTag, {"SELECT COUNT(*) FROM damaged.sqlite_master WHERE type = 'table'"}, {}, tables) !=
      QEB_RESULT_OK) {
    if (!isDamage(storage.lastCode)) return cannotCarry(log, storage.lastCode);
    tables = 0;
  }
  if (tables == 0) {
    log.error("No table of the damaged database can be read: every enrollment is lost.\n");
    return QEB_RESULT_OK;
  }

  for (const Table& table : kTables) {
    bool fits = false;
    QEB_CHECK(readable(log, storage, table, fits));
    if (!fits) continue;
    Tally tally;
    QEB_CHECK(carryTable(log, storage, table, tally));
    if (tally.lost != 0 || tally.unreachable) {
      log.error("%s: %d rows carried over, %d lost%s.\n", table.name.text, tally.carried, tally.lost,
                tally.unreachable ? ", more behind damaged pages" : "");
    } else {
      log.status("%s: %d rows carried over.\n", table.name.text, tally.carried);
    }
  }
  // An id lives only as long as it has enrollments, and without one it could not be removed.
  Operation orphans{log, storage};
  QEB_CHECK(orphans.execute(
      kTag, {"DELETE FROM main.%s WHERE %s NOT IN (SELECT %s FROM main.%s)", kInternalEids, kEid, kEid, kEnrollments}));
  if (const int lost = gSqlite.changes(storage.db); lost != 0) {
    log.error("%d users lost every enrollment, and their properties with them.\n", lost);
  }
  return QEB_RESULT_OK;
}

// --- The new database ---

// The recovery's own connection, to the new database.
struct Draft {
  qebStorage_t storage;
  ~Draft() {
    if (storage.db == nullptr) return;
    if (storage.statement != nullptr) gSqlite.finalize(storage.statement);
    gSqlite.close(storage.db);
  }
};

// Makes the damaged file the schema "damaged" of the draft's connection. False if SQLite cannot read it at all.
qebResult_t attachDamagedFile(pal::Log& log, qebStorage_t& storage, const char* path, bool& attached) {
  const pal::NativePath native{path};
  const qebBlobData_s name = pal::blobOf(pal::bytesOf(native.c_str()));
  Operation operation{log, storage};
  // Else SQLite refuses a file shorter than its header says, and with it the rows in the pages that are left.
  QEB_CHECK(operation.execute(kTag, {"PRAGMA writable_schema = ON"}));
  attached = operation.execute(kTag, {"ATTACH ? AS damaged"}, {{name, "damaged"}}) == QEB_RESULT_OK;
  if (attached) return QEB_RESULT_OK;
  if (!isDamage(storage.lastCode)) return cannotCarry(log, storage.lastCode);
  log.error("The damaged database cannot be read at all: every enrollment is lost.\n");
  return QEB_RESULT_OK;
}

// Builds the new database in the file `draft`. It needs no journal on disk and no sync for each row, since a kill
// leaves a draft that the next recovery throws away; it is made durable once, whole.
qebResult_t buildDraft(pal::Log& log, const char* path, const FilePath& draftPath) {
  Draft draft;
  std::ranges::copy(std::string_view{draftPath.text}, draft.storage.path);
  QEB_CHECK(connect(log, draft.storage));
  for (const char* setting : {"PRAGMA journal_mode = MEMORY", "PRAGMA synchronous = OFF"}) {
    if (const int code = run(log, draft.storage, {setting}); code != kSqliteRow && code != kSqliteDone) {
      return cannotCarry(log, code);
    }
  }
  QEB_CHECK(prepareSchema(log, draft.storage, true));
  bool attached = false;
  QEB_CHECK(attachDamagedFile(log, draft.storage, path, attached));
  if (attached) QEB_CHECK(carryTables(log, draft.storage));
  QEB_CHECK(disconnect(log, draft.storage));
  if (pal::syncFile(draftPath.text) != 0) {
    return log.error(kFailure, "Failed to make %s durable (%s)\n", draftPath.text, pal::systemError());
  }
  return QEB_RESULT_OK;
}

// Removes the draft beside the database file at `path`, and its journal, and gives the draft's name.
qebResult_t removeDraft(pal::Log& log, const char* path, FilePath& draft) {
  FilePath journal;
  QEB_CHECK(nameBeside(log, path, kDraftSuffix, draft));
  QEB_CHECK(nameBeside(log, draft.text, kJournalSuffix, journal));
  QEB_CHECK(removeIfPresent(log, journal));
  return removeIfPresent(log, draft);
}

qebResult_t swapIn(pal::Log& log, const char* path, const FilePath& draft) {
  if (palFileRename(draft.text, path) != 0) {
    return log.error(kFailure, "Failed to put %s in place (%s)\n", draft.text, pal::systemError());
  }
  if (pal::syncFolderOf(path) != 0) log.warn("Failed to sync the folder of %s (%s)\n", path, pal::systemError());
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t recoverDamagedFile(pal::Log& log, const char* path) {
  // A draft left by a recovery that was cut short is thrown away: this one starts again from the damaged file.
  FilePath draft;
  QEB_CHECK(removeDraft(log, path, draft));
  pal::ScopeExit dropDraft{[&] { removeIfPresent(log, draft); }};

  QEB_CHECK(buildDraft(log, path, draft));
  FilePath kept;
  QEB_CHECK(keepDamagedFile(log, path, kept));
  QEB_CHECK(swapIn(log, path, draft));
  dropDraft.dismiss();
  log.error("The database is damaged: kept as %s, and what still reads of it carried into a new one.\n", kept.text);
  removeOldCopies(log, path);
  return QEB_RESULT_OK;
}

qebResult_t removeRecoveryFiles(pal::Log& log, const char* path) {
  FilePath draft;
  QEB_CHECK(removeDraft(log, path, draft));
  for (;;) {
    KeptCopies copies;
    QEB_CHECK(listKeptCopies(log, path, copies));
    if (copies.newest < 0) return QEB_RESULT_OK;
    QEB_CHECK(removeCopy(log, path, copies.count > 0 ? copies.oldest : copies.newest));
  }
}

}  // namespace qebStg
