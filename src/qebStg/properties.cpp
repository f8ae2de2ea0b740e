// Properties of an enrollment id, of a template id and of the whole database.
#include <cinttypes>

#include "qebStg/storage.h"

using namespace qebStg;

namespace {

constexpr uint32_t kLastReservedId = 14;

// What tells enrollment properties from template properties: their table, and their words in the log.
struct Owner {
  Name table;
  Name keyColumn;
  Name keyIs;  // the key's condition in a statement, before the id's
  Name ownerTable;
  const char* setTag;
  const char* getTag;
  const char* deleteTag;
  const char* keyTag;
  const char* deleteKeyTag;
  const char* valueTag;
  const char* emptyStatus;
};

constexpr Owner kEnrollment{.table = kEnrollmentProperties,
                            .keyColumn = kEid,
                            .keyIs = Name{"EID = ?1 AND"},
                            .ownerTable = kInternalEids,
                            .setTag = "setEnrollProperty",
                            .getTag = "getEnrollProperty",
                            .deleteTag = "deleteEnrollProperty",
                            .keyTag = "EID->pData",
                            .deleteKeyTag = "pEID->pData",
                            .valueTag = "propertyData->pData",
                            .emptyStatus = "Property does not exist for given enrollment.\n"};

constexpr Owner kTemplate{.table = kTemplateProperties,
                          .keyColumn = kTuid,
                          .keyIs = Name{"TUID = ?1 AND"},
                          .ownerTable = kEnrollments,
                          .setTag = "setTplProperty",
                          .getTag = "getTplProperty",
                          .deleteTag = "deleteTplProperty",
                          .keyTag = "pTuid->pData",
                          .deleteKeyTag = "pTuid->pData",
                          .valueTag = "pPropertyData->pData",
                          .emptyStatus = "Property does not exist for given Tuid.\n"};

// The database holds an id as the signed number with the same bits.
qebResult_t parseId(pal::Log& log, const qebBlobData_s& blob, int32_t& id) {
  const uint32_t value = pal::ByteReader{pal::bytesOf(blob)}.u32();
  if (blob.length != sizeof value || value <= kLastReservedId)
    return log.error(kFailure, "Invalid input pPropertyID.\n");
  id = static_cast<int32_t>(value);
  return QEB_RESULT_OK;
}

// Takes the value of the row that the query's step gave. An empty value counts as none.
qebResult_t takeValue(const pal::Log& log, Operation& operation, int code, const char* emptyStatus,
                      qebBlobData_s& out) {
  if (code == kSqliteDone) {
    log.status("There is no fetched row.\n");
    return kNotFound;
  }
  if (code != kSqliteRow) return operation.stepFailed();

  pal::Buffer<> value;
  QEB_CHECK(operation.copyColumn(0, value));
  if (value.empty()) {
    log.status(emptyStatus);
    return kNotFound;
  }
  handOut(value, out);
  return QEB_RESULT_OK;
}

// The property of `id` in `table`, and of the owner bound as ?1 where `keyIs` names it.
struct Wanted {
  const char* tag;
  Name table;
  Name keyIs;
  int32_t id;
  std::initializer_list<Binding> key;
  const char* emptyStatus;
};

// Reads a property. Its table's index gives a row id only, and the row's own columns must then hold the owner and the
// id asked for: SQLite trusts an index, and one damaged after the open's check would give another owner's value. Where
// the row holds others, the file disagrees with itself: it is checked again at its next open, and the table alone,
// whose rows are few, answers.
qebResult_t readProperty(pal::Log& log, qebStorage_t& storage, const Wanted& wanted, qebBlobData_s& out) {
  const auto& [tag, table, keyIs, id, key, emptyStatus] = wanted;
  Operation operation{log, storage};
  QEB_CHECK(operation.prepare(tag, {"SELECT rowid FROM %s WHERE %s %s = %d", table, keyIs, kPropId, id}, key));
  int code = operation.step();
  if (code != kSqliteRow) return takeValue(log, operation, code, emptyStatus, out);
  const int64_t rowId = operation.columnNumber(0);
  QEB_CHECK(operation.prepare(tag,
                              {"SELECT %s FROM %s NOT INDEXED WHERE rowid = %" PRId64 " AND %s %s = %d", kPropData,
                               table, rowId, keyIs, kPropId, id},
                              key));
  code = operation.step();
  if (code == kSqliteDone) {
    distrustFile(storage);
    log.error(
        "An index of %s leads to a row that holds other ids: the table alone is read, and the file is checked "
        "again at its next open.\n",
        table.text);
    QEB_CHECK(operation.prepare(
        tag, {"SELECT %s FROM %s NOT INDEXED WHERE %s %s = %d", kPropData, table, keyIs, kPropId, id}, key));
    code = operation.step();
  }
  return takeValue(log, operation, code, emptyStatus, out);
}

// A set that breaks a constraint meets its property set already, or no owner, as the indexes that check the
// constraints say. The tables themselves tell: where they hold the owner and not the property, an index disagrees with
// its table, and the file is checked again at its next open. The set fails either way.
qebResult_t checkRefusal(pal::Log& log, Operation& operation, qebStorage_t& storage, const Owner& owner,
                         const qebBlobData_s& key, int32_t id) {
  const std::initializer_list<Binding> bound = {{key, owner.keyTag}};
  int properties = 0;
  int owners = 0;
  QEB_CHECK(operation.count(
      owner.setTag, {"SELECT COUNT(*) FROM %s NOT INDEXED WHERE %s %s = %d", owner.table, owner.keyIs, kPropId, id},
      bound, properties));
  QEB_CHECK(operation.count(owner.setTag,
                            {"SELECT COUNT(*) FROM %s NOT INDEXED WHERE %s = ?1", owner.ownerTable, owner.keyColumn},
                            bound, owners));
  if (properties != 0 || owners == 0) return kFailure;
  distrustFile(storage);
  return log.error(kFailure,
                   "An index of %s holds a property that its table does not: the file is checked again at its next "
                   "open.\n",
                   owner.table.text);
}

qebResult_t setProperty(pal::Log& log, const Owner& owner, qebStorage_t* storage, const qebBlobData_s* key,
                        const qebBlobData_s* idBlob, const qebBlobData_s* value) {
  if (storage == nullptr || !hasData(key) || !hasData(idBlob) || !hasData(value)) {
    return log.error(kFailure, "Invalid input param\n");
  }
  QEB_CHECK(refuseUnstored(log, *storage, {{key, owner.keyColumn}}));
  int32_t id = 0;
  QEB_CHECK(parseId(log, *idBlob, id));
  const Sql sql{"INSERT INTO %s (%s, %s, %s) VALUES(? , %d , ?)", owner.table, owner.keyColumn, kPropId, kPropData, id};
  Operation operation{log, *storage};
  const qebResult_t result = operation.execute(owner.setTag, sql, {{*key, owner.keyTag}, {*value, owner.valueTag}});
  if (result == QEB_RESULT_OK || storage->lastCode != kSqliteConstraint) return result;
  return checkRefusal(log, operation, *storage, owner, *key, id);
}

qebResult_t getProperty(pal::Log& log, const Owner& owner, qebStorage_t* storage, const qebBlobData_s* key,
                        const qebBlobData_s* idBlob, qebBlobData_s* value) {
  if (storage == nullptr || !hasData(key) || !hasData(idBlob) || value == nullptr) {
    return log.warn(kFailure, "Invalid input param.\n");
  }
  QEB_CHECK(refuseUnstored(log, *storage, {{key, owner.keyColumn}}));
  int32_t id = 0;
  QEB_CHECK(parseId(log, *idBlob, id));
  return readProperty(log, *storage,
                      {owner.getTag, owner.table, owner.keyIs, id, {{*key, owner.keyTag}}, owner.emptyStatus}, *value);
}

qebResult_t deleteProperty(pal::Log& log, const Owner& owner, qebStorage_t* storage, const qebBlobData_s* key,
                           const qebBlobData_s* idBlob) {
  if (storage == nullptr || !hasData(key) || !hasData(idBlob)) return log.warn(kFailure, "Invalid input param.\n");
  QEB_CHECK(refuseUnstored(log, *storage, {{key, owner.keyColumn}}));
  int32_t id = 0;
  QEB_CHECK(parseId(log, *idBlob, id));
  // On the table alone, whose rows are small: a damaged index must not lead the delete to another owner's property.
  const Sql sql{"DELETE FROM %s NOT INDEXED WHERE %s = ? AND %s = %d", owner.table, owner.keyColumn, kPropId, id};
  return Operation{log, *storage}.execute(owner.deleteTag, sql, {{*key, owner.deleteKeyTag}});
}

}  // namespace

namespace qebStg {

// The row of the id is changed where the table itself holds it, and added where it does not: a replace would delete
// whatever row a damaged index gives for the id. The caller serializes the calls, and a new file is stamped in a
// transaction of its own.
qebResult_t _qebStgSetCommonProperty(qebStorage_t* storage, int32_t id, const qebBlobData_s* value) {
  pal::Trace trace{kSystemStorage};
  if (storage == nullptr || !hasData(value)) return trace.warn(kFailure, "Invalid input param.\n");
  constexpr const char* kTag = "setCommonProperty";
  Operation operation{trace, *storage};
  const Binding binding{*value, "pPropertyData->pData"};
  QEB_TRY(trace,
          operation.execute(
              kTag, {"UPDATE %s NOT INDEXED SET %s = ? WHERE %s = %d", kCommonProperties, kPropData, kPropId, id},
              {binding}));
  if (gSqlite.changes(storage->db) == 0) {
    QEB_TRY(trace,
            operation.execute(
                kTag, {"INSERT INTO %s (%s, %s) VALUES(%d, ?)", kCommonProperties, kPropId, kPropData, id}, {binding}));
  }
  trace.status("Common property successfully set\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _qebStgGetCommonProperty(qebStorage_t* storage, int32_t id, qebBlobData_s* value) {
  pal::Trace trace{kSystemStorage};
  if (storage == nullptr || value == nullptr) return trace.warn(kFailure, "Invalid input param.\n");
  constexpr Name kNoOwner{""};
  QEB_TRY(trace,
          readProperty(trace, *storage,
                       {"getCommonProperty", kCommonProperties, kNoOwner, id, {}, "Common property does not exist.\n"},
                       *value));
  trace.status("Common property successfully fetched\n");
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace qebStg

qebResult_t qebStgSetEnrollmentProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                        const qebBlobData_s* pPropertyId, const qebBlobData_s* propertyData) {
  pal::Trace trace{kSystemStorage};
  return trace.leave(setProperty(trace, kEnrollment, hStorage, eid, pPropertyId, propertyData));
}

qebResult_t qebStgGetEnrollmentProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                        const qebBlobData_s* pPropertyId, qebBlobData_s* pPropertyData) {
  pal::Trace trace{kSystemStorage};
  return trace.leave(getProperty(trace, kEnrollment, hStorage, eid, pPropertyId, pPropertyData));
}

qebResult_t qebStgDeleteEnrollmentProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                           const qebBlobData_s* pPropertyId) {
  pal::Trace trace{kSystemStorage};
  return trace.leave(deleteProperty(trace, kEnrollment, hStorage, eid, pPropertyId));
}

qebResult_t qebStgSetTemplateProperty(qebStorage_t* hStorage, const qebBlobData_s*, const qebBlobData_s*,
                                      const qebBlobData_s* tuid, const qebBlobData_s* pPropertyId,
                                      const qebBlobData_s* propertyData) {
  pal::Trace trace{kSystemStorage};
  return trace.leave(setProperty(trace, kTemplate, hStorage, tuid, pPropertyId, propertyData));
}

qebResult_t qebStgGetTemplateProperty(qebStorage_t* hStorage, const qebBlobData_s*, const qebBlobData_s*,
                                      const qebBlobData_s* tuid, const qebBlobData_s* pPropertyId,
                                      qebBlobData_s* pPropertyData) {
  pal::Trace trace{kSystemStorage};
  return trace.leave(getProperty(trace, kTemplate, hStorage, tuid, pPropertyId, pPropertyData));
}

qebResult_t qebStgDeleteTemplateProperty(qebStorage_t* hStorage, const qebBlobData_s*, const qebBlobData_s*,
                                         const qebBlobData_s* tuid, const qebBlobData_s* pPropertyId) {
  pal::Trace trace{kSystemStorage};
  return trace.leave(deleteProperty(trace, kTemplate, hStorage, tuid, pPropertyId));
}

qebResult_t qebStgSetCommonProperty(qebStorage_t* hStorage, const qebBlobData_s* pPropertyId,
                                    const qebBlobData_s* propertyData) {
  pal::Trace trace{kSystemStorage};
  if (!hasData(pPropertyId)) return trace.error(kFailure, "Invalid input param.\n");
  int32_t id = 0;
  QEB_TRY(trace, parseId(trace, *pPropertyId, id));
  return trace.leave(_qebStgSetCommonProperty(hStorage, id, propertyData));
}

qebResult_t qebStgGetCommonProperty(qebStorage_t* hStorage, const qebBlobData_s* pPropertyId,
                                    qebBlobData_s* pPropertyData) {
  pal::Trace trace{kSystemStorage};
  if (!hasData(pPropertyId)) return trace.error(kFailure, "Invalid input param.\n");
  int32_t id = 0;
  QEB_TRY(trace, parseId(trace, *pPropertyId, id));
  return trace.leave(_qebStgGetCommonProperty(hStorage, id, pPropertyData));
}

qebResult_t qebStgDeleteCommonProperty(qebStorage_t* hStorage, const qebBlobData_s* pPropertyId) {
  pal::Trace trace{kSystemStorage};
  if (hStorage == nullptr || !hasData(pPropertyId)) return trace.warn(kFailure, "Invalid input param.\n");
  int32_t id = 0;
  QEB_TRY(trace, parseId(trace, *pPropertyId, id));
  Operation operation{trace, *hStorage};
  return trace.leave(operation.execute("deleteCommonProperty",
                                       {"DELETE FROM %s NOT INDEXED WHERE %s = %d", kCommonProperties, kPropId, id}));
}
