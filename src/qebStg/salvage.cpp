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
constexpr std::string_view kDraftSuffix = ".recovering";
constexpr std::string_view kJournalSuffix = "-journal";
// A kept copy is the database's name, this, a dot and its number. The first copies had no number: theirs is 0.
constexpr std::string_view kKeptSuffix = ".damaged";
// The newest copies stay; the oldest goes when a new one would make more.
constexpr int kKeptCopies = 3;

// A damaged page hides the row ids that it holds, a few hundred at most. Past a run of unreadable ids this long the
// steps double, so that a scan gets beyond a damaged interior page, which hides a whole range, and ends on any file.
constexpr int kSingleSteps = 1024;

// A name beside the database file: its path and a suffix of ours. A cut name could be the database's own, so there is
// room for the longest, and palSprintf, which gives -1 for a cut text, is always checked.
struct FilePath {
  char text[PAL_MAX_PATH + 64] = {};
};

qebResult_t nameBeside(pal::Log& log, const char* path, const char* suffix, FilePath& name) {
  if (palSprintf(name.text, sizeof name.text, "%s%s", path, suffix) < 0) {
    return log.error(kFailure, "No room for the name %s%s.\n", path, suffix);
  }
  return QEB_RESULT_OK;
}

// The name of the copy or draft numbered `number` beside the database file at `path`; 0 is the one without a number.
qebResult_t numberedName(pal::Log& log, const char* path, std::string_view suffix, int64_t number, FilePath& name) {
  const int length = number == 0
                         ? palSprintf(name.text, sizeof name.text, "%s%s", path, suffix.data())
                         : palSprintf(name.text, sizeof name.text, "%s%s.%" PRId64, path, suffix.data(), number);
  if (length < 0) return log.error(kFailure, "No room for the name of a copy.\n");
  return QEB_RESULT_OK;
}

bool exists(const FilePath& path) { return palFileAccess(path.text, F_OK) == 0; }

qebResult_t removeIfPresent(pal::Log& log, const FilePath& path) {
  if (pal::unlinkFile(path.text) == 0 || errno == ENOENT) return QEB_RESULT_OK;
  return log.error(kFailure, "Failed to remove %s (%s)\n", path.text, pal::systemError());
}

// --- The names beside the database file ---

// What a name beside the database file holds: a kept copy, the journal of one, or a draft or its journal.
enum class Kind { kOther, kCopy, kCopyJournal, kDraft };

struct Beside {
  Kind kind = Kind::kOther;
  int64_t number = 0;  // of a copy; 0 for none
  FilePath path;
};

// Copies are numbered in turn, and none is ever given a number of more digits than this. A name of more digits still
// names a copy, for the erase to remove; it counts as the last number.
constexpr int64_t kLastNumber = 999'999'999'999'999'999;

// The number of ".<digits>", 0 for nothing, or -1.
int64_t numberOf(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() < 2 || text[0] != '.') return -1;
  int64_t number = 0;
  for (const char digit : text.substr(1)) {
    if (digit < '0' || digit > '9') return -1;
    number = number > kLastNumber / 10 ? kLastNumber : std::min(kLastNumber, number * 10 + (digit - '0'));
  }
  return number;
}

// A name in the database's folder, against the database's own name there.
Kind kindOf(std::string_view name, std::string_view database, int64_t& number) {
  if (!name.starts_with(database)) return Kind::kOther;
  name.remove_prefix(database.size());
  const bool copy = name.starts_with(kKeptSuffix);
  if (!copy && !name.starts_with(kDraftSuffix)) return Kind::kOther;
  name.remove_prefix(copy ? kKeptSuffix.size() : kDraftSuffix.size());
  const bool journal = name.ends_with(kJournalSuffix);
  if (journal) name.remove_suffix(kJournalSuffix.size());
  number = numberOf(name);
  if (number < 0) return Kind::kOther;
  if (!copy) return Kind::kDraft;  // and its journal
  return journal ? Kind::kCopyJournal : Kind::kCopy;
}

// Calls `visit` with each copy, journal of a copy, draft and journal of a draft beside the database file at `path`.
template <typename Visit>
qebResult_t forEachBeside(pal::Log& log, const char* path, Visit visit) {
  const std::string_view full{path};
  const size_t slash = full.rfind('/');
  const std::string_view database = slash == std::string_view::npos ? full : full.substr(slash + 1);
  const int folderLength = slash == std::string_view::npos ? 0 : static_cast<int>(slash + 1);
  FilePath folder;
  palSprintf(folder.text, sizeof folder.text, "%.*s", folderLength != 0 ? folderLength : 1,
             folderLength != 0 ? path : ".");

  const pal::Handle<palDirHandle_t*, palDirClose> directory{palDirOpen(folder.text)};
  if (!directory) return log.error(kFailure, "Failed to list %s (%s)\n", folder.text, pal::systemError());
  while (const palDirEntry_t* entry = palDirRead(directory.get())) {
    Beside beside;
    beside.kind = kindOf(entry->name, database, beside.number);
    if (beside.kind == Kind::kOther) continue;
    if (palSprintf(beside.path.text, sizeof beside.path.text, "%.*s%s", folderLength, path, entry->name) < 0) {
      continue;  // a name longer than any of this library's
    }
    QEB_CHECK(visit(beside));
  }
  return QEB_RESULT_OK;
}

// Removes what the filter picks of the names beside the database file. What cannot go, or is no file, does not stop
// the others; the result says whether every file went.
template <typename Filter>
qebResult_t removeBeside(pal::Log& log, const char* path, Filter picked) {
  bool whole = true;
  // An entry removed while the folder is listed may hide others from the listing: it is listed until a round removes
  // nothing.
  for (bool removed = true; removed;) {
    removed = false;
    QEB_CHECK(forEachBeside(log, path, [&](const Beside& beside) {
      if (!picked(beside)) return QEB_RESULT_OK;
      if (!pal::isFile(beside.path.text)) {
        log.warn("%s is no file of this library's, and stays.\n", beside.path.text);
      } else if (removeIfPresent(log, beside.path) == QEB_RESULT_OK) {
        removed = true;
      } else {
        whole = false;
      }
      return QEB_RESULT_OK;
    }));
    if (!whole) break;
  }
  return whole ? QEB_RESULT_OK : kFailure;
}

// --- The kept copies ---

// What lies beside the database file of the copies kept of it. Only files count as copies; a number at any name of a
// copy is taken, whatever lies there.
struct KeptCopies {
  int count = 0;                         // copies, not counting their journals
  int64_t newest = -1;                   // the highest number of a copy or of a journal
  int64_t newestKept[kKeptCopies] = {};  // the numbers of the newest copies, highest first; -1 beyond the count
  FilePath live;                         // the copy that is the database file itself, or nothing
};

void noteCopy(KeptCopies& copies, int64_t number) {
  ++copies.count;
  for (int64_t& kept : copies.newestKept) {
    if (number > kept) std::swap(number, kept);
  }
}

qebResult_t listKeptCopies(pal::Log& log, const char* path, KeptCopies& copies) {
  copies = {};
  std::ranges::fill(copies.newestKept, -1);
  return forEachBeside(log, path, [&](const Beside& beside) {
    if (beside.kind == Kind::kDraft) return QEB_RESULT_OK;
    copies.newest = std::max(copies.newest, beside.number);
    if (beside.kind != Kind::kCopy || !pal::isFile(beside.path.text)) return QEB_RESULT_OK;
    noteCopy(copies, beside.number);
    if (pal::sameFile(beside.path.text, path)) copies.live = beside.path;
    return QEB_RESULT_OK;
  });
}

// Gives the damaged file, and its journal, a second name. A recovery that was cut short after this step has done it
// already, and its copy stands.
qebResult_t keepDamagedFile(pal::Log& log, const char* path, FilePath& kept) {
  KeptCopies copies;
  QEB_CHECK(listKeptCopies(log, path, copies));
  const bool done = copies.live.text[0] != '\0';
  if (done) {
    kept = copies.live;
  } else if (copies.newest >= kLastNumber) {
    return log.error(kFailure, "No number is left for a copy of %s.\n", path);
  } else {
    QEB_CHECK(numberedName(log, path, kKeptSuffix, std::max<int64_t>(copies.newest, 0) + 1, kept));
  }
  if (!done && (pal::linkFile(path, kept.text) != 0 || pal::syncFolderOf(path) != 0)) {
    return log.error(kFailure, "Failed to keep %s as %s (%s)\n", path, kept.text, pal::systemError());
  }
  // The file may have been open to others, as an older one could be; what is kept is the owner's alone.
  if (!pal::makePrivate(kept.text)) log.warn("Failed to make %s private (%s)\n", kept.text, pal::systemError());

  // The journal belongs to the damaged file, and rolled back into the new one it would damage that as well. While the
  // lock is held it is no other process's; nothing holds that SQLite could not roll back, else the check would fail.
  FilePath journal;
  FilePath keptJournal;
  QEB_CHECK(nameBeside(log, path, kJournalSuffix.data(), journal));
  QEB_CHECK(nameBeside(log, kept.text, kJournalSuffix.data(), keptJournal));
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

// The newest copies stay, and every older one goes with its journal, also past one that cannot go.
void removeOldCopies(pal::Log& log, const char* path) {
  KeptCopies copies;
  if (listKeptCopies(log, path, copies) != QEB_RESULT_OK || copies.count <= kKeptCopies) return;
  const int64_t oldestKept = copies.newestKept[kKeptCopies - 1];
  removeBeside(log, path, [&](const Beside& beside) {
    if (beside.kind == Kind::kDraft || beside.number >= oldestKept) return false;
    if (beside.kind == Kind::kCopy) log.warn("Removing %s, the oldest copy of a damaged database.\n", beside.path.text);
    return true;
  });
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

// A draft that a recovery cut short left is thrown away. The draft then takes the first of its names at which nothing
// lies, since what cannot go, such as a directory, must not stop the recovery.
qebResult_t nameDraft(pal::Log& log, const char* path, FilePath& draft) {
  constexpr int64_t kNames = 16;
  removeBeside(log, path, [](const Beside& beside) { return beside.kind == Kind::kDraft; });
  for (int64_t number = 0; number < kNames; ++number) {
    FilePath journal;
    QEB_CHECK(numberedName(log, path, kDraftSuffix, number, draft));
    QEB_CHECK(nameBeside(log, draft.text, kJournalSuffix.data(), journal));
    // The draft's connection holds the name in a database's path.
    if (std::string_view{draft.text}.size() >= PAL_MAX_PATH) break;
    if (!exists(draft) && !exists(journal)) return QEB_RESULT_OK;
  }
  return log.error(kFailure, "No name is free for the draft of %s.\n", path);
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
  // This recovery starts again from the damaged file.
  FilePath draft;
  QEB_CHECK(nameDraft(log, path, draft));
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

qebResult_t keepIncompatibleFile(pal::Log& log, const char* path) {
  FilePath kept;
  QEB_CHECK(keepDamagedFile(log, path, kept));
  // Cut short before this, the next start finds the file kept already, and goes on from here.
  if (pal::unlinkFile(path) != 0) return log.error(kFailure, "Failed to remove %s (%s)\n", path, pal::systemError());
  if (pal::syncFolderOf(path) != 0) log.warn("Failed to sync the folder of %s (%s)\n", path, pal::systemError());
  log.error("The database is of another version: kept as %s, and a new one started.\n", kept.text);
  removeOldCopies(log, path);
  return QEB_RESULT_OK;
}

qebResult_t removeRecoveryFiles(pal::Log& log, const char* path) {
  return removeBeside(log, path, [](const Beside&) { return true; });
}

}  // namespace qebStg
