// Keeping a damaged database file aside and carrying its readable rows into a new one.
#include <unistd.h>

#include "qebStg/storage.h"

namespace qebStg {

namespace {

constexpr const char* kTag = "salvage";
constexpr const char* kKeptSuffix = ".damaged";
constexpr const char* kJournalSuffix = "-journal";

// A damaged page hides every row id that it holds; row ids are dense, so a run this long without one means that the
// rest of the table is out of reach.
constexpr int32_t kUnreadableRunLimit = 1024;

// The row of a "%d" row id. The schema's constraints refuse one that is not well-formed.
constexpr const char* kCopy = "INSERT INTO main.%s SELECT * FROM kept.%s WHERE rowid = %d";
constexpr const char* kCopyButVersion = "INSERT INTO main.%s SELECT * FROM kept.%s WHERE rowid = %d AND PROPID <> 1";

struct Table {
  Name name;
  const char* copy;
};

// Owners before what they own, so that the foreign keys hold. The new file has its own version.
constexpr Table kTables[] = {
    {kInternalEids, kCopy},
    {kEnrollments, kCopy},
    {kEnrollmentProperties, kCopy},
    {kTemplateProperties, kCopy},
    {kCommonProperties, kCopyButVersion},
};

struct Tally {
  int carried = 0;
  int lost = 0;              // rows that did not read whole or broke a constraint
  bool unreachable = false;  // and an unknown number behind pages that cannot be read
};

qebResult_t keptPathOf(pal::Log& log, const char* path, const char* suffix, char (&kept)[PAL_MAX_PATH]) {
  if (palSprintf(kept, sizeof kept, "%s%s%s", path, kKeptSuffix, suffix) >= static_cast<int>(sizeof kept)) {
    return log.error(kFailure, "No room for the name of the damaged copy of %s.\n", path);
  }
  return QEB_RESULT_OK;
}

// The row id after `after`: 1 when there is one, 0 at the end, -1 if it cannot be read.
int nextRowId(pal::Log& log, qebStorage_t& storage, Name table, int32_t after, int32_t& rowId) {
  Operation operation{log, storage};  // one per statement: a damaged page fails the finalizing too
  if (operation.prepare(kTag, {"SELECT rowid FROM kept.%s WHERE rowid > %d ORDER BY rowid LIMIT 1", table, after}) !=
      QEB_RESULT_OK) {
    return -1;
  }
  const int code = operation.step();
  if (code == kSqliteDone) return 0;
  if (code != kSqliteRow) return -1;
  rowId = gSqlite.columnInt(storage.statement, 0);
  return 1;
}

// Adds the row to the tally of its fate. A row that the copy leaves out on purpose counts in neither.
void copyRow(pal::Log& log, qebStorage_t& storage, const Table& table, int32_t rowId, Tally& tally) {
  Operation operation{log, storage};
  if (operation.prepare(kTag, {table.copy, table.name, table.name, rowId}) != QEB_RESULT_OK ||
      operation.step() != kSqliteDone) {
    ++tally.lost;
  } else if (gSqlite.changes(storage.db) == 1) {
    ++tally.carried;
  }
}

Tally copyTable(pal::Log& log, qebStorage_t& storage, const Table& table) {
  Tally tally;
  int32_t position = 0;
  for (int32_t unreadable = 0; unreadable < kUnreadableRunLimit && position < INT32_MAX;) {
    int32_t rowId = 0;
    const int found = nextRowId(log, storage, table.name, position, rowId);
    if (found == 0) return tally;
    if (found < 0) {
      tally.unreachable = true;
      ++unreadable;
      ++position;
      continue;
    }
    unreadable = 0;
    position = rowId;
    copyRow(log, storage, table, rowId, tally);
  }
  log.warn("The rest of %s cannot be reached.\n", table.name.text);
  return tally;
}

// Row by row, each in a transaction of its own: SQLite ends a transaction that meets a damaged page.
void copyTables(pal::Log& log, qebStorage_t& storage) {
  for (const Table& table : kTables) {
    const Tally tally = copyTable(log, storage, table);
    if (tally.lost != 0 || tally.unreachable) {
      log.error("%s: %d rows carried over, %d lost%s.\n", table.name.text, tally.carried, tally.lost,
                tally.unreachable ? ", more behind damaged pages" : "");
    } else {
      log.status("%s: %d rows carried over.\n", table.name.text, tally.carried);
    }
  }
  // An id lives only as long as it has enrollments, and without one it could not be removed.
  Operation operation{log, storage};
  if (operation.execute(kTag, {"DELETE FROM %s WHERE %s NOT IN (SELECT %s FROM %s)", kInternalEids, kEid, kEid,
                               kEnrollments}) == QEB_RESULT_OK) {
    if (const int orphans = gSqlite.changes(storage.db); orphans != 0) {
      log.error("%d users lost every enrollment, and their properties with them.\n", orphans);
    }
  }
}

}  // namespace

qebResult_t keepDamagedFile(pal::Log& log, const qebStorage_t& storage) {
  char kept[PAL_MAX_PATH];
  char journal[PAL_MAX_PATH];
  char keptJournal[PAL_MAX_PATH];
  QEB_CHECK(keptPathOf(log, storage.path, "", kept));
  QEB_CHECK(keptPathOf(log, storage.path, kJournalSuffix, keptJournal));
  palSprintf(journal, sizeof journal, "%s%s", storage.path, kJournalSuffix);

  // The journal belongs to the damaged file, and rolled back into a new one it would damage that as well.
  const bool hasJournal = palFileAccess(journal, F_OK) == 0;
  if (hasJournal && palFileRename(journal, keptJournal) != 0) {
    return log.error(kFailure, "Failed to keep %s aside (%s)\n", journal, pal::systemError());
  }
  if (palFileRename(storage.path, kept) != 0) {
    return log.error(kFailure, "Failed to keep %s aside (%s)\n", storage.path, pal::systemError());
  }
  // The file may be open to others, as an older one can be; what is kept for diagnosis is the owner's alone.
  for (const char* path : {kept, hasJournal ? keptJournal : nullptr}) {
    if (path != nullptr && !pal::makePrivate(path))
      log.warn("Failed to make %s private (%s)\n", path, pal::systemError());
  }
  log.error("The database is damaged: kept as %s, starting anew.\n", kept);
  return QEB_RESULT_OK;
}

void salvageDamagedFile(pal::Log& log, qebStorage_t& storage) {
  char kept[PAL_MAX_PATH];
  if (keptPathOf(log, storage.path, "", kept) != QEB_RESULT_OK) return;
  const pal::NativePath native{kept};
  const qebBlobData_s path = pal::blobOf(pal::bytesOf(native.c_str()));
  // Else SQLite refuses a file shorter than its header says, and with it the rows in the pages that are left.
  gSqlite.exec(storage.db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
  const pal::ScopeExit trusted{
      [&] { gSqlite.exec(storage.db, "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr); }};
  {
    Operation operation{log, storage};
    if (operation.execute(kTag, {"ATTACH ? AS kept"}, {{path, "kept"}}) != QEB_RESULT_OK) {
      log.error("The damaged copy cannot be read: every enrollment is lost.\n");
      return;
    }
  }
  copyTables(log, storage);
  Operation operation{log, storage};
  operation.execute(kTag, {"DETACH kept"});
}

}  // namespace qebStg
