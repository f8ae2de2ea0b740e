// Adding, changing, deleting and walking enrollments.
#include "qebStg/storage.h"

using namespace qebStg;

namespace {

using Iteration = qebStorage_t::Iteration;

constexpr const char* kDeleteTag = "deleteEnrollment";
constexpr const char* kDeleteByOneKey = "DELETE FROM %s WHERE %s = ?";

// Where the columns of a row go; null for those that are not wanted.
struct RowOutputs {
  qebBlobData_s* tuid;
  qebBlobData_s* eid;
  qebBlobData_s* subId;
  qebBlobData_s* data;
};

qebResult_t noSuchRecord(const pal::Log& log) {
  log.status("There is no requested record.\n");
  return kNotFound;
}

// Deletes `matching` enrollments of an id by `sql`. If they are all it has, the id itself is deleted instead, which
// takes them and its properties along. The caller's transaction keeps another process from adding an enrollment of the
// id between the count and the delete, which would go with the id.
qebResult_t deleteRows(pal::Log& log, Operation& operation, const qebBlobData_s& eid, int matching, const Sql& sql,
                       std::initializer_list<Binding> keys) {
  int total = 0;
  QEB_CHECK(operation.count(kDeleteTag, {"SELECT COUNT(*) FROM %s WHERE %s = ?", kEnrollments, kEid},
                            {{eid, "eid.pData"}}, total));
  if (total == 0) return log.error(kFailure, "Invalid database record.\n");
  if (total != matching) return operation.execute(kDeleteTag, sql, keys);
  return operation.execute(kDeleteTag, {kDeleteByOneKey, kInternalEids, kEid}, {{eid, "bindBlob.pData"}});
}

qebResult_t deleteTemplate(pal::Log& log, qebStorage_t& storage, const qebBlobData_s& tuid) {
  pal::Buffer<> eid;
  Transaction transaction{log, storage};
  Operation operation{log, storage};
  QEB_CHECK(transaction.begin());
  QEB_CHECK(operation.prepare(kDeleteTag, {"SELECT %s FROM %s WHERE %s = ?", kEid, kEnrollments, kTuid},
                              {{tuid, "pTuid->pData"}}));
  const int code = operation.step();
  if (code == kSqliteDone) return noSuchRecord(log);
  if (code != kSqliteRow) return operation.stepFailed();

  QEB_CHECK(operation.copyColumn(0, eid));
  if (eid.empty()) return log.error(kFailure, "Invalid database record\n");
  QEB_CHECK(
      deleteRows(log, operation, eid.blob(), 1, {kDeleteByOneKey, kEnrollments, kTuid}, {{tuid, "bindBlob.pData"}}));
  return transaction.commit();
}

qebResult_t deleteFinger(pal::Log& log, qebStorage_t& storage, const qebBlobData_s& eid, const qebBlobData_s& subId) {
  Transaction transaction{log, storage};
  Operation operation{log, storage};
  QEB_CHECK(transaction.begin());
  int matching = 0;
  QEB_CHECK(operation.count(kDeleteTag, {"SELECT COUNT(*) FROM %s WHERE %s = ? and %s = ?", kEnrollments, kEid, kSubId},
                            {{eid, "eid.pData"}, {subId, "pSubId->pData"}}, matching));
  if (matching == 0) return noSuchRecord(log);
  QEB_CHECK(deleteRows(log, operation, eid, matching,
                       {"DELETE FROM %s WHERE %s = ? and %s = ?", kEnrollments, kEid, kSubId},
                       {{eid, "bindBlob.pData"}, {subId, "pSubId->pData"}}));
  return transaction.commit();
}

qebBlobData_s* outputFor(const pal::Log& log, const char* column, const RowOutputs& outputs) {
  const std::pair<Name, qebBlobData_s*> known[] = {
      {kTuid, outputs.tuid}, {kEid, outputs.eid}, {kSubId, outputs.subId}, {kEData, outputs.data}};
  for (const auto& [name, output] : known) {
    if (palStrcmp(column, name.text) == 0) return output;
  }
  log.warn("sqlite3_column_name() is failed, columnName = %s.\n", column);
  return nullptr;
}

// All columns of the enrollments, or of one user's. SQLite reads a row's values whole when it steps to the row, but
// the type of any value and the length of a blob from the row's header; the size of text it learns only by reading it.
// This library stores its data as blobs, so other data come as the name of their type. Enrollment data too large to be
// an enrollment's come as zeros of their size, which SQLite does not make until they are read. fetchRow reads neither.
Sql selectRows(bool ofOneUser) {
  constexpr const char* kAll =
      "SELECT %s, %s, %s, CASE WHEN typeof(%s) NOT IN ('blob', 'null') THEN typeof(%s) "
      "WHEN length(%s) > %d THEN zeroblob(length(%s)) ELSE %s END AS %s FROM %s";
  constexpr const char* kOfOne =
      "SELECT %s, %s, %s, CASE WHEN typeof(%s) NOT IN ('blob', 'null') THEN typeof(%s) "
      "WHEN length(%s) > %d THEN zeroblob(length(%s)) ELSE %s END AS %s FROM %s WHERE %s = ?";
  constexpr auto kLargest = static_cast<int32_t>(QEB_STG_MAX_ENROLLMENT_DATA_SIZE);
  if (!ofOneUser) {
    return {kAll, kTuid, kEid, kSubId, kEData, kEData, kEData, kLargest, kEData, kEData, kEData, kEnrollments};
  }
  return {kOfOne, kTuid, kEid, kSubId, kEData, kEData, kEData, kLargest, kEData, kEData, kEData, kEnrollments, kEid};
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

// Steps the handle's statement. Only a row that was delivered whole keeps the iteration running.
qebResult_t fetchRow(pal::Log& log, Operation& operation, qebStorage_t& storage, const RowOutputs& outputs) {
  // SQLite starts a statement over when it is stepped past its end.
  const int code = storage.iteration == Iteration::kFinished ? kSqliteDone : operation.step();
  storage.iteration = code == kSqliteDone ? Iteration::kFinished : Iteration::kNone;
  if (code == kSqliteDone) {
    log.status("There is no fetched row.\n");
    return kNotFound;
  }
  if (code != kSqliteRow) return log.warn(kFailure, "sqlite3_step is failed.\n");

  for (int column = 0; column < gSqlite.dataCount(storage.statement); ++column) {
    const char* name = gSqlite.columnName(storage.statement, column);
    if (name == nullptr) return log.outOfMemory(kFailure);
    qebBlobData_s* output = outputFor(log, name, outputs);
    if (output == nullptr || (output == outputs.data && refused(log, operation, column))) continue;
    pal::Buffer<> value;
    QEB_CHECK(operation.copyColumn(column, value));
    log.status("%s is fetched\n", name);
    handOut(value, *output);
  }
  storage.iteration = Iteration::kRunning;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t qebStgAddEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                const qebBlobData_s* enrollmentData, const qebBlobData_s* tuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr || eid == nullptr || subId == nullptr || enrollmentData == nullptr || tuid == nullptr) {
    return trace.error(kFailure, "Invalid input param\n");
  }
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

qebResult_t qebStgModifyEnrollment(qebStorage_t* hStorage, const qebBlobData_s*, const qebBlobData_s*,
                                   const qebBlobData_s* enrollmentData, const qebBlobData_s* tuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr || !hasData(tuid) || !hasData(enrollmentData))
    return trace.error(kFailure, "Invalid input param\n");
  Operation operation{trace, *hStorage};
  QEB_TRY(trace,
          operation.execute("updateEnrollment", {"UPDATE %s SET %s = ? WHERE %s = ?", kEnrollments, kEData, kTuid},
                            {{*enrollmentData, "enrollmentData->pData"}, {*tuid, "pTuid->pData"}}));
  // The row may have been deleted since the caller read it; then nothing was stored.
  if (gSqlite.changes(hStorage->db) == 0) return trace.leave(noSuchRecord(trace));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebStgDeleteEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                   const qebBlobData_s* tuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid storage handle.\n");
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
  constexpr const char* kTag = "getEnrollment";
  Operation operation{trace, *hStorage};

  const bool filtered = hasData(pEid);
  if (filtered) {
    trace.status("EID is provided: iterate through enrollments of the given EID.\n");
    QEB_TRY(trace, operation.prepare(kTag, selectRows(true)));
    QEB_TRY(trace, operation.bindCopy({*pEid, "pEID->pData"}));
  } else {
    trace.status("EID is NULL: iterate through all existing enrollments in DB.\n");
    QEB_TRY(trace, operation.prepare(kTag, selectRows(false)));
  }
  return trace.leave(
      fetchRow(trace, operation, *hStorage, {pTuid, filtered ? nullptr : pEid, pSubId, pEnrollmentData}));
}

qebResult_t qebStgGetNextEnrollment(qebStorage_t* hStorage, qebBlobData_s* pEid, qebBlobData_s* pEnrollmentData,
                                    qebBlobData_s* pSubId, qebBlobData_s* pTuid) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr) return trace.warn(kFailure, "Invalid param\n");
  QEB_TRY(trace, requireModule(trace));
  if (hStorage->iteration == Iteration::kNone) return trace.warn(kFailure, "sqlite3_step is failed.\n");
  Operation operation{trace, *hStorage};
  return trace.leave(fetchRow(trace, operation, *hStorage, {pTuid, pEid, pSubId, pEnrollmentData}));
}

qebResult_t qebStgSetEnrollmentPayload(qebStorage_t*, const qebBlobData_s*, const qebBlobData_s*) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

qebResult_t qebStgDeleteEnrollmentPayload(qebStorage_t*, const qebBlobData_s*) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}
