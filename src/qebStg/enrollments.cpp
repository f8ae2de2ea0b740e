// Adding, changing, deleting and walking enrollments.
#include <algorithm>
#include <cinttypes>

#include "pal/os/palList.h"
#include "pal/os/palStaticMutex.h"
#include "qebStg/storage.h"
#include "qebStg/vfs.h"

using namespace qebStg;

namespace {

using Iteration = qebStorage_t::Iteration;

constexpr const char* kDeleteTag = "deleteEnrollment";

qebResult_t noSuchRecord(const pal::Log& log) {
  log.status("There is no requested record.\n");
  return kNotFound;
}

// Where the columns of a row go; null for those that are not wanted.
struct RowOutputs {
  qebBlobData_s* tuid;
  qebBlobData_s* eid;
  qebBlobData_s* subId;
  qebBlobData_s* data;
};

// ---- Changes
//
// A change names its row by the row id and by the ids that the row's own columns must hold, on the table alone: NOT
// INDEXED still finds a row by its row id, and then reads the ids from the row itself. An index gives a row id only.
// SQLite trusts an index, so a change by a key alone, where the index was damaged after the open's check, would write
// into or delete another user's row; this one changes nothing where the row holds other ids, and fails as damage.

// An index led to a row that does not hold the ids that it was looked up by.
qebResult_t misled(pal::Log& log, qebStorage_t& storage, Name table) {
  distrustFile(storage);
  return log.error(kFailure,
                   "An index of %s leads to a row that holds other ids: nothing is changed, and the file is checked "
                   "again at its next open.\n",
                   table.text);
}

// Runs a change that may change `expected` rows and no other number: those of the ids bound, on the table alone. A
// delete or an update of the data breaks no constraint in a file that agrees with itself: one that does has met a
// cascade that an index led to another owner's rows.
qebResult_t changeRows(pal::Log& log, Operation& operation, qebStorage_t& storage, Name table, int expected,
                       const Sql& sql, std::initializer_list<Binding> ids, const char* tag = kDeleteTag) {
  if (const qebResult_t result = operation.execute(tag, sql, ids); result != QEB_RESULT_OK) {
    if (storage.lastCode != kSqliteConstraint) return result;
    distrustFile(storage);
    return log.error(kFailure,
                     "A change of %s breaks a constraint, which no change of the rows that it names can: an index "
                     "that it cascades through leads to other rows. Nothing is changed, and the file is checked again "
                     "at its next open.\n",
                     table.text);
  }
  return gSqlite.changes(storage.db) == expected ? QEB_RESULT_OK : misled(log, storage, table);
}

// The row id that the index of a table's key gives for `key`.
qebResult_t findRowId(pal::Log& log, Operation& operation, Name table, Name keyColumn, const Binding& key,
                      int64_t& rowId, const char* tag) {
  QEB_CHECK(operation.prepare(tag, {"SELECT rowid FROM %s WHERE %s = ?", table, keyColumn}, {key}));
  const int code = operation.step();
  if (code == kSqliteDone) return noSuchRecord(log);
  if (code != kSqliteRow) return operation.stepFailed();
  rowId = operation.columnNumber(0);
  return QEB_RESULT_OK;
}

// Deletes the user `eid`, which takes its enrollments and its properties along.
qebResult_t deleteUser(pal::Log& log, Operation& operation, qebStorage_t& storage, const qebBlobData_s& eid) {
  int64_t rowId = 0;
  if (const qebResult_t found = findRowId(log, operation, kInternalEids, kEid, {eid, "eid.pData"}, rowId, kDeleteTag);
      found != QEB_RESULT_OK) {
    return found == kNotFound ? misled(log, storage, kInternalEids) : found;
  }
  return changeRows(log, operation, storage, kInternalEids, 1,
                    {"DELETE FROM %s NOT INDEXED WHERE rowid = %" PRId64 " AND %s = ?", kInternalEids, rowId, kEid},
                    {{eid, "bindBlob.pData"}});
}

// Deletes `matching` enrollments of an id by `sql`. If they are all it has, the id itself is deleted instead, which
// takes them and its properties along. The caller's transaction keeps another process from adding an enrollment of the
// id between the count and the delete, which would go with the id.
qebResult_t deleteRows(pal::Log& log, Operation& operation, qebStorage_t& storage, const qebBlobData_s& eid,
                       int matching, const Sql& sql, std::initializer_list<Binding> ids) {
  int total = 0;
  QEB_CHECK(operation.count(kDeleteTag, {"SELECT COUNT(*) FROM %s NOT INDEXED WHERE %s = ?", kEnrollments, kEid},
                            {{eid, "eid.pData"}}, total));
  if (total == 0) return log.error(kFailure, "Invalid database record.\n");
  if (total != matching) return changeRows(log, operation, storage, kEnrollments, matching, sql, ids);
  return deleteUser(log, operation, storage, eid);
}

// A row whose user InternalEids does not hold is passed over, as a walk passes over it: no user enrolled it, and
// deleting its user would leave it where it is. The row that the index gives is read on the table alone, so that its
// user is the one of a row that holds the template id, and not of another row that a damaged index led to.
qebResult_t deleteTemplate(pal::Log& log, qebStorage_t& storage, const qebBlobData_s& tuid) {
  pal::Buffer<> eid;
  Transaction transaction{log, storage};
  Operation operation{log, storage};
  QEB_CHECK(transaction.begin());
  int64_t rowId = 0;
  QEB_CHECK(findRowId(log, operation, kEnrollments, kTuid, {tuid, "pTuid->pData"}, rowId, kDeleteTag));
  QEB_CHECK(
      operation.prepare(kDeleteTag,
                        {"SELECT %s, %s = ?, %s IN (SELECT %s FROM %s) FROM %s NOT INDEXED WHERE rowid = %" PRId64,
                         kEid, kTuid, kEid, kEid, kInternalEids, kEnrollments, rowId},
                        {{tuid, "pTuid->pData"}}));
  const int code = operation.step();
  if (code == kSqliteDone || (code == kSqliteRow && operation.columnNumber(1) != 1)) {
    return misled(log, storage, kEnrollments);
  }
  if (code != kSqliteRow) return operation.stepFailed();
  if (operation.columnNumber(2) != 1) return noSuchRecord(log);

  QEB_CHECK(operation.copyColumn(0, eid));
  if (eid.empty()) return log.error(kFailure, "Invalid database record\n");
  QEB_CHECK(deleteRows(log, operation, storage, eid.blob(), 1,
                       {"DELETE FROM %s NOT INDEXED WHERE rowid = %" PRId64 " AND %s = ?", kEnrollments, rowId, kTuid},
                       {{tuid, "bindBlob.pData"}}));
  return transaction.commit();
}

qebResult_t deleteFinger(pal::Log& log, qebStorage_t& storage, const qebBlobData_s& eid, const qebBlobData_s& subId) {
  Transaction transaction{log, storage};
  Operation operation{log, storage};
  QEB_CHECK(transaction.begin());
  int matching = 0;
  QEB_CHECK(
      operation.count(kDeleteTag,
                      {"SELECT COUNT(*) FROM %s NOT INDEXED WHERE %s = ? and %s = ? AND %s IN (SELECT %s FROM %s)",
                       kEnrollments, kEid, kSubId, kEid, kEid, kInternalEids},
                      {{eid, "eid.pData"}, {subId, "pSubId->pData"}}, matching));
  if (matching == 0) return noSuchRecord(log);
  QEB_CHECK(deleteRows(log, operation, storage, eid, matching,
                       {"DELETE FROM %s NOT INDEXED WHERE %s = ? and %s = ?", kEnrollments, kEid, kSubId},
                       {{eid, "bindBlob.pData"}, {subId, "pSubId->pData"}}));
  return transaction.commit();
}

constexpr int kSqliteBlob = 4;  // a column's types
constexpr int kSqliteNull = 5;

// The columns of a walk's rows.
enum Column : int { kRowIdColumn, kTuidColumn, kEidColumn, kSubIdColumn, kOwnedColumn, kDataColumn, kChosenColumn };

constexpr Name kOwned{"EID IN (SELECT EID FROM InternalEids)"};
constexpr Name kOfOneUser{"EID = ?1"};
constexpr Name kTrue{"1"};
constexpr Name kAboveRow{">"};
constexpr Name kAtRow{"="};

// Which rows a statement of the walk reads: those after its latest, or that one alone, to learn whether its own record
// is what does not read. The latter leaves out the users' table, whose damage is not the row's.
enum class Rows { kAfter, kLatest };

// The walk's rows. SQLite reads a row's values whole when it steps to the row, but the type of any value and the length
// of a blob from the row's header; the size of text it learns only by reading it. This library stores its data as
// blobs, so other data come as the name of their type. Enrollment data too large to be an enrollment's come as zeros of
// their size, which SQLite does not make until they are read. fetchRow reads neither. A walk of one user's rows reads
// the data of that user's alone, but steps through every row, so that it knows where a damaged one lies. A walk of ids
// alone never reads the data, which lie on pages of their own.
Sql walkStatement(const qebStorage_t::Walk& walk, Rows rows = Rows::kAfter) {
  constexpr const char* kIds = "SELECT rowid, %s, %s, %s, %s FROM %s WHERE rowid %s %" PRId64 " ORDER BY rowid";
  constexpr const char* kWithData =
      "SELECT rowid, %s, %s, %s, %s, CASE WHEN %s THEN CASE WHEN typeof(%s) NOT IN ('blob', 'null') THEN typeof(%s) "
      "WHEN length(%s) > %d THEN zeroblob(length(%s)) ELSE %s END END AS %s, %s FROM %s WHERE rowid %s %" PRId64
      " ORDER BY rowid";
  constexpr auto kLargest = static_cast<int32_t>(QEB_STG_MAX_ENROLLMENT_DATA_SIZE);
  const bool after = rows == Rows::kAfter;
  const Name owned = after ? kOwned : kTrue;
  const Name range = after ? kAboveRow : kAtRow;
  if (!walk.withData) return {kIds, kTuid, kEid, kSubId, owned, kEnrollments, range, walk.lastRowId};
  const Name chosen = after && walk.filtered ? kOfOneUser : kTrue;
  return {kWithData, kTuid,  kEid,   kSubId, owned,  chosen,       kEData, kEData,        kEData,
          kLargest,  kEData, kEData, kEData, chosen, kEnrollments, range,  walk.lastRowId};
}

qebResult_t prepareWalk(Operation& operation, const qebStorage_t& storage) {
  QEB_CHECK(operation.prepare("getEnrollment", walkStatement(storage.walk)));
  if (!storage.walk.withData || !storage.walk.filtered) return QEB_RESULT_OK;  // a walk of ids chooses its own rows
  return operation.bindCopy({storage.walk.eid.blob(), "pEID->pData"});
}

// Does the row read as this library writes its rows? Its ids are blobs, the finger's possibly missing, and its user is
// one that InternalEids holds. A row that a damaged page or another program left may hold anything, and another
// user's finger under a user id that nobody enrolled would be a stranger who matches.
bool readsAsWritten(const Operation& operation) {
  const int subId = operation.columnType(kSubIdColumn);
  return operation.columnType(kTuidColumn) == kSqliteBlob && operation.columnType(kEidColumn) == kSqliteBlob &&
         (subId == kSqliteBlob || subId == kSqliteNull) && operation.columnNumber(kOwnedColumn) == 1;
}

// A row id for the log, whose lines take 32-bit numbers only.
struct RowId {
  explicit RowId(int64_t id) { palSprintf(text, sizeof text, "%" PRId64, id); }
  char text[sizeof "-9223372036854775808"];
};

// After the walk met damage past its latest row: the row that follows it, found by its row id alone, which lies in the
// table's tree and not in the row's record. If that record does not read either, the row is passed over and the walk
// starts again after it. Damage elsewhere, in the tree or in the users' table, fails the walk rather than pass over the
// rows that it hides; the file is checked again at its next open either way.
int passOverDamage(pal::Log& log, Operation& operation, qebStorage_t& storage) {
  qebStorage_t::Walk& walk = storage.walk;
  operation.endIteration();  // finalizing the walk's statement would only repeat the damage
  if (operation.prepare("getEnrollment", {"SELECT rowid FROM %s WHERE rowid > %" PRId64 " ORDER BY rowid LIMIT 1",
                                          kEnrollments, walk.lastRowId}) != QEB_RESULT_OK) {
    return storage.lastCode;
  }
  int code = operation.step();
  if (code == kSqliteRow) {
    qebStorage_t::Walk next{.withData = walk.withData, .lastRowId = operation.columnNumber(0)};
    if (operation.prepare("getEnrollment", walkStatement(next, Rows::kLatest)) != QEB_RESULT_OK)
      return storage.lastCode;
    code = operation.step();
    if (code == kSqliteCorrupt) {
      walk.lastRowId = next.lastRowId;
      log.error("The enrollment row %s is damaged, and is passed over.\n", RowId{walk.lastRowId}.text);
      operation.endIteration();
      return prepareWalk(operation, storage) == QEB_RESULT_OK ? kSqliteRow : storage.lastCode;
    }
  }
  if (code != kSqliteRow && code != kSqliteDone && code != kSqliteCorrupt) return code;
  log.error("The enrollments after row %s cannot be read: the file is checked again at its next open.\n",
            RowId{walk.lastRowId}.text);
  return kSqliteCorrupt;
}

// Steps the walk to its next row that reads as written, passing over, and naming once, those that do not. `metDamage`
// tells that a step met a damaged record. A failed read is the world's and not the file's: the walk then fails rather
// than come out short.
int stepToReadableRow(pal::Log& log, Operation& operation, qebStorage_t& storage, bool& metDamage) {
  for (;;) {
    const uint64_t failed = failedReads();
    int code = operation.step();
    if (code == kSqliteCorrupt && failedReads() == failed) {
      metDamage = true;
      code = passOverDamage(log, operation, storage);
      if (code == kSqliteRow) continue;
    }
    if (code != kSqliteRow) return code;
    storage.walk.lastRowId = operation.columnNumber(kRowIdColumn);
    const bool chosen = !storage.walk.withData || operation.columnNumber(kChosenColumn) == 1;
    if (readsAsWritten(operation)) {
      if (chosen) return code;
      continue;
    }
    log.error("The enrollment row %s does not hold ids as this library writes them, and is passed over.\n",
              RowId{storage.walk.lastRowId}.text);
  }
}

// Data that cannot be an enrollment's are not copied, so that a damaged or foreign row cannot exhaust the memory of
// whoever reads it. Its row comes without them, and so cannot match.
bool refused(const pal::Log& log, Operation& operation, int column) {
  if (operation.columnType(column) == kSqliteText) {
    log.warn("EDATA that is not a blob is not an enrollment, and is not read.\n");
    return true;
  }
  const uint32_t size = operation.columnSize(column);
  if (size <= QEB_STG_MAX_ENROLLMENT_DATA_SIZE) return false;
  log.warn("EDATA of %d bytes is larger than any enrollment, and is not read.\n", size);
  return true;
}

// SQLite names a column as the schema spells it. One that is not the library's is not handed out, whatever it holds.
qebResult_t copyOut(pal::Log& log, Operation& operation, const qebStorage_t& storage, int column, Name expected,
                    qebBlobData_s* output) {
  const char* name = gSqlite.columnName(storage.statement, column);
  if (name == nullptr) return log.outOfMemory();
  if (palStrcmp(name, expected.text) != 0) {
    log.warn("sqlite3_column_name() is failed, columnName = %s.\n", name);
    return QEB_RESULT_OK;
  }
  if (output == nullptr) return QEB_RESULT_OK;
  pal::Buffer<> value;
  QEB_CHECK(operation.copyColumn(column, value));
  log.status("%s is fetched\n", name);
  handOut(value, *output);
  return QEB_RESULT_OK;
}

// A walk that SQLite could not step: a lack of memory is named as one, and leaves the file as trusted as it was.
qebResult_t stepFailed(pal::Log& log, int code) {
  return log.warn(failureOf(code), "sqlite3_step is failed. SQLite Error = %d%s\n", code, wordsFor(code));
}

// Steps the handle's statement. Only a row that was delivered whole keeps the iteration running.
qebResult_t fetchRow(pal::Log& log, Operation& operation, qebStorage_t& storage, const RowOutputs& outputs) {
  // SQLite starts a statement over when it is stepped past its end.
  bool metDamage = false;
  const int code =
      storage.iteration == Iteration::kFinished ? kSqliteDone : stepToReadableRow(log, operation, storage, metDamage);
  storage.iteration = code == kSqliteDone ? Iteration::kFinished : Iteration::kNone;
  if (code == kSqliteDone) {
    log.status("There is no fetched row.\n");
    return kNotFound;
  }
  if (code != kSqliteRow) return stepFailed(log, code);

  QEB_CHECK(copyOut(log, operation, storage, kTuidColumn, kTuid, outputs.tuid));
  QEB_CHECK(copyOut(log, operation, storage, kEidColumn, kEid, outputs.eid));
  QEB_CHECK(copyOut(log, operation, storage, kSubIdColumn, kSubId, outputs.subId));
  if (!refused(log, operation, kDataColumn)) {
    QEB_CHECK(copyOut(log, operation, storage, kDataColumn, kEData, outputs.data));
  }
  storage.iteration = Iteration::kRunning;
  return QEB_RESULT_OK;
}

// ---- Walks of ids alone

// A list of users asks for each user's fingers in turn, and each such walk would read every row of the table, since
// no index leads from a user to its rows. The ids of all rows are therefore read once, and kept while the file stays
// in the state that they were read from: the state that also tells this process whether the file was checked.
constexpr uint32_t kMostKeptIdBytes = 1U << 20;

struct KeptIds {
  bool valid = false;
  FileState state;
  pal::Buffer<> ids;
};

constinit pal::StaticMutex gKeptMutex;
KeptIds gKept;

bool sameState(const FileState& one, const FileState& other) {
  return one.device == other.device && one.inode == other.inode && one.changed == other.changed &&
         one.header == other.header && one.size == other.size;
}

qebResult_t copyKeptIds(const FileState& state, pal::Buffer<>& ids, bool& found) {
  const pal::StaticLock lock{gKeptMutex};
  found = gKept.valid && sameState(gKept.state, state);
  return found ? ids.assign(gKept.ids.span()) : QEB_RESULT_OK;
}

void keepIds(const FileState& state, const pal::Buffer<>& ids) {
  const pal::StaticLock lock{gKeptMutex};
  gKept.valid = ids.size() <= kMostKeptIdBytes && gKept.ids.assign(ids.span()) == QEB_RESULT_OK;
  gKept.state = state;
  if (!gKept.valid) gKept.ids.reset();
}

// The ids of one row, as the walk packs them: each a length and its bytes.
struct IdRow {
  IdRow* next;
  pal::Buffer<> ids[3];  // template id, user id, finger
};

qebResult_t collectRow(pal::Log& log, Operation& operation, pal::List<IdRow>& rows, uint64_t& bytes) {
  auto row = pal::make<IdRow>();
  if (!row) return log.outOfMemory();
  for (int column = kTuidColumn; column <= kSubIdColumn; ++column) {
    pal::Buffer<>& id = row->ids[column - kTuidColumn];
    QEB_CHECK(operation.copyColumn(column, id));
    bytes += sizeof(uint32_t) + id.size();
  }
  rows.append(std::move(row));
  return QEB_RESULT_OK;
}

qebResult_t pack(pal::Log& log, const pal::List<IdRow>& rows, uint64_t bytes, pal::Buffer<>& ids) {
  if (ids.allocate(bytes) != QEB_RESULT_OK) return log.outOfMemory();
  pal::ByteWriter out{ids.span()};
  for (const IdRow& row : rows) {
    for (const pal::Buffer<>& id : row.ids) out.u32(id.size()).bytes(id.span());
  }
  return out.ok() ? QEB_RESULT_OK : log.error(kFailure, "The ids of the enrollments changed while being packed.\n");
}

// Reads the ids of every row that reads as written. `whole` tells that no damage was met.
qebResult_t readIds(pal::Log& log, qebStorage_t& storage, pal::Buffer<>& ids, bool& whole) {
  Operation operation{log, storage};
  storage.walk.lastRowId = qebStorage_t::Walk::kFirst;
  QEB_CHECK(prepareWalk(operation, storage));
  pal::List<IdRow> rows;
  uint64_t bytes = 0;
  bool metDamage = false;
  int code = kSqliteRow;
  while ((code = stepToReadableRow(log, operation, storage, metDamage)) == kSqliteRow) {
    QEB_CHECK(collectRow(log, operation, rows, bytes));
  }
  if (code != kSqliteDone) return stepFailed(log, code);
  whole = !metDamage;
  return pack(log, rows, bytes, ids);
}

// Every row's ids, from those kept if the file is as they were read from it.
qebResult_t startIdWalk(pal::Log& log, qebStorage_t& storage) {
  qebStorage_t::Walk& walk = storage.walk;
  Operation{log, storage}.endIteration();
  if (storage.db == nullptr) return log.warn(kFailure, "The database has been erased.\n");
  ReadTransaction transaction{storage};
  if (const int code = transaction.begin(); code != kSqliteOk) {
    return log.warn(failureOf(code), "Failed to read the database. SQLite Error = %d%s\n", code, wordsFor(code));
  }
  FileState state;
  const bool stated = readState(storage.db, state);
  bool kept = false;
  if (stated) QEB_CHECK(copyKeptIds(state, walk.ids, kept));
  if (!kept) {
    bool whole = false;
    QEB_CHECK(readIds(log, storage, walk.ids, whole));
    if (stated && whole) keepIds(state, walk.ids);
  }
  walk.nextId = 0;
  storage.iteration = Iteration::kRunning;
  return QEB_RESULT_OK;
}

qebResult_t handOutId(pal::Log& log, pal::Bytes id, const char* name, qebBlobData_s* output) {
  if (output == nullptr) return QEB_RESULT_OK;
  pal::Buffer<> value;
  if (value.assign(id) != QEB_RESULT_OK) return log.outOfMemory();
  log.status("%s is fetched\n", name);
  handOut(value, *output);
  return QEB_RESULT_OK;
}

// The next of the ids read at the start that the walk covers.
qebResult_t fetchIds(pal::Log& log, qebStorage_t& storage, const RowOutputs& outputs) {
  qebStorage_t::Walk& walk = storage.walk;
  if (storage.iteration == Iteration::kFinished) {
    log.status("There is no fetched row.\n");
    return kNotFound;
  }
  pal::ByteReader in{walk.ids.span()};
  in.skip(walk.nextId);
  while (in.remaining() != 0) {
    const pal::Bytes tuid = in.bytes(in.u32());
    const pal::Bytes eid = in.bytes(in.u32());
    const pal::Bytes subId = in.bytes(in.u32());
    if (!in.ok()) return log.error(kFailure, "The ids of the enrollments do not read.\n");
    walk.nextId = in.position();
    if (walk.filtered && !std::ranges::equal(eid, walk.eid.span())) continue;
    storage.iteration = Iteration::kNone;
    QEB_CHECK(handOutId(log, tuid, kTuid.text, outputs.tuid));
    QEB_CHECK(handOutId(log, eid, kEid.text, outputs.eid));
    QEB_CHECK(handOutId(log, subId, kSubId.text, outputs.subId));
    storage.iteration = Iteration::kRunning;
    return QEB_RESULT_OK;
  }
  storage.iteration = Iteration::kFinished;
  log.status("There is no fetched row.\n");
  return kNotFound;
}

qebResult_t fetchNext(pal::Log& log, qebStorage_t& storage, const RowOutputs& outputs) {
  if (!storage.walk.withData) return fetchIds(log, storage, outputs);
  Operation operation{log, storage};
  return fetchRow(log, operation, storage, outputs);
}

}  // namespace

qebResult_t qebStgAddEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                const qebBlobData_s* enrollmentData, const qebBlobData_s* tuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr || eid == nullptr || subId == nullptr || enrollmentData == nullptr || tuid == nullptr) {
    return trace.error(kFailure, "Invalid input param\n");
  }
  QEB_TRY(trace, refuseOverlong(trace, {eid, subId, tuid}));
  constexpr const char* kTag = "addEnrollment";
  Transaction transaction{trace, *hStorage};  // a refused row must not leave its new id behind
  Operation operation{trace, *hStorage};

  QEB_TRY(trace, transaction.begin());
  QEB_TRY(trace,
          operation.prepare(kTag, {"INSERT INTO %s (%s) VALUES(?)", kInternalEids, kEid}, {{*eid, "EID->pData"}}));
  if (const int code = operation.step(); code == kSqliteConstraint) {
    trace.status("EID already exists in Internal table. Ignore\n");
  } else if (code != kSqliteDone) {
    return operation.stepFailed();
  }

  QEB_TRY(trace,
          operation.prepare(
              kTag, {"INSERT INTO %s (%s, %s, %s, %s) VALUES(?, ?, ?, ?)", kEnrollments, kTuid, kEid, kSubId, kEData},
              {{*tuid, "pTuid->pData"},
               {*eid, "EID->pData"},
               {*subId, "pSubId->pData"},
               {*enrollmentData, "enrollmentData->pData"}}));
  const int code = operation.step();
  if (code == kSqliteConstraint) return trace.warn(kFailure, "Data already exists in DB.\n");
  if (code != kSqliteDone) return operation.stepFailed();
  QEB_TRY(trace, transaction.commit());
  trace.status("Statement is finished successfully.\n");
  return trace.leave(QEB_RESULT_OK);
}

// The row is the one that the index of template ids gives, and its own columns must hold the template id, and also
// the user and the finger where the caller names them.
qebResult_t qebStgModifyEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                   const qebBlobData_s* enrollmentData, const qebBlobData_s* tuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr || !hasData(tuid) || !hasData(enrollmentData))
    return trace.error(kFailure, "Invalid input param\n");
  QEB_TRY(trace, refuseUnstored(trace, *hStorage, {{eid, kEid}, {subId, kSubId}, {tuid, kTuid}}));
  Transaction transaction{trace, *hStorage};
  Operation operation{trace, *hStorage};
  QEB_TRY(trace, transaction.begin());
  int64_t rowId = 0;
  // The row may have been deleted since the caller read it; then nothing is stored.
  if (const qebResult_t found =
          findRowId(trace, operation, kEnrollments, kTuid, {*tuid, "pTuid->pData"}, rowId, "updateEnrollment");
      found != QEB_RESULT_OK) {
    return trace.leave(found);
  }
  const Sql sql{"UPDATE %s NOT INDEXED SET %s = ?1 WHERE rowid = %" PRId64
                " AND %s = ?2 AND (?3 IS NULL OR %s = ?3) AND (?4 IS NULL OR %s = ?4)",
                kEnrollments,
                kEData,
                rowId,
                kTuid,
                kEid,
                kSubId};
  const auto named = [](const qebBlobData_s* id) { return hasData(id) ? *id : qebBlobData_s{}; };
  QEB_TRY(trace, changeRows(trace, operation, *hStorage, kEnrollments, 1, sql,
                            {{*enrollmentData, "enrollmentData->pData"},
                             {*tuid, "pTuid->pData"},
                             {named(eid), "pEid->pData"},
                             {named(subId), "pSubId->pData"}},
                            "updateEnrollment"));
  return trace.leave(transaction.commit());
}

qebResult_t qebStgDeleteEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                   const qebBlobData_s* tuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid storage handle.\n");
  QEB_TRY(trace, refuseUnstored(trace, *hStorage, {{eid, kEid}, {subId, kSubId}, {tuid, kTuid}}));
  if (hasData(tuid)) {
    trace.status("Perform delete operation by given TUID\n");
    QEB_TRY(trace, deleteTemplate(trace, *hStorage, *tuid));
  } else {
    if (!hasData(eid) || !hasData(subId)) return trace.warn(kFailure, "Invalid input param.\n");
    QEB_TRY(trace, deleteFinger(trace, *hStorage, *eid, *subId));
  }
  trace.status("Delete statement is finished successfully.\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebStgGetFirstEnrollment(qebStorage_t* hStorage, qebBlobData_s* pEid, qebBlobData_s* pEnrollmentData,
                                     qebBlobData_s* pSubId, qebBlobData_s* pTuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid param\n");
  QEB_TRY(trace, requireModule(trace));
  qebStorage_t::Walk& walk = hStorage->walk;
  walk = {};
  if (hasData(pEid)) QEB_TRY(trace, refuseUnstored(trace, *hStorage, {{pEid, kEid}}));
  walk.withData = pEnrollmentData != nullptr;
  walk.filtered = hasData(pEid);
  if (walk.filtered) {
    trace.status("EID is provided: iterate through enrollments of the given EID.\n");
    if (walk.eid.assign(pal::bytesOf(*pEid)) != QEB_RESULT_OK) return trace.outOfMemory();
  } else {
    trace.status("EID is NULL: iterate through all existing enrollments in DB.\n");
  }
  const RowOutputs outputs{pTuid, walk.filtered ? nullptr : pEid, pSubId, pEnrollmentData};
  if (!walk.withData) {
    QEB_TRY(trace, startIdWalk(trace, *hStorage));
    return trace.leave(fetchIds(trace, *hStorage, outputs));
  }
  Operation operation{trace, *hStorage};
  QEB_TRY(trace, prepareWalk(operation, *hStorage));
  return trace.leave(fetchRow(trace, operation, *hStorage, outputs));
}

qebResult_t qebStgGetNextEnrollment(qebStorage_t* hStorage, qebBlobData_s* pEid, qebBlobData_s* pEnrollmentData,
                                    qebBlobData_s* pSubId, qebBlobData_s* pTuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid param\n");
  QEB_TRY(trace, requireModule(trace));
  if (hStorage->iteration == Iteration::kNone) return trace.warn(kFailure, "sqlite3_step is failed.\n");
  return trace.leave(fetchNext(trace, *hStorage, {pTuid, pEid, pSubId, pEnrollmentData}));
}

qebResult_t qebStgSetEnrollmentPayload(qebStorage_t*, const qebBlobData_s*, const qebBlobData_s*) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

qebResult_t qebStgDeleteEnrollmentPayload(qebStorage_t*, const qebBlobData_s*) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

void qebStg::forgetEnrollmentIds() {
  const pal::StaticLock lock{gKeptMutex};
  gKept.valid = false;
  gKept.ids.reset();
}
