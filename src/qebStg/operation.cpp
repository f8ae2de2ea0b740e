/*
 * Runs the statements and transactions of a storage handle through the loaded SQLite functions. A
 * handle holds one statement at a time: Operation::prepare replaces it, step moves it and the
 * column readers look at its current row. SQLite's answers to these calls are kept in the handle's
 * lastCode, from which the failure messages are made, and an answer that means damage also drops
 * what is remembered of sound files and enrollment ids. Operation and the transactions clean up in
 * their destructors, so a caller may return at any failed step.
 */
#include "qebStg/storage.h"
#include "qebStg/vfs.h"

namespace qebStg {

namespace {

// SQLite's answer, kept for the caller. Damage met anywhere has the file checked again at its next open.
int answered(qebStorage_t& storage, int code) {
  // Stored before anything else, because the callers build their messages and results from
  // lastCode and not from the returned code.
  storage.lastCode = code;
  if (code == kSqliteCorrupt || code == kSqliteNotADatabase) {
    forgetSoundFiles();
    forgetEnrollmentIds();
  }
  return code;
}

// What SQLite's last answer says, for a statement or a commit that it refused. A full disk is the phone's to mend, not
// damage: the line says so in words that the service can pass on. Nor is a lack of memory: the caller must not take
// what it read so far for all there is.
qebResult_t failedFor(pal::Log& log, const qebStorage_t& storage, const char* what) {
  if (storage.lastCode == kSqliteFull) {
    return log.error(kFailure, "Nothing was stored in %s: the disk is full. SQLite Error = %d\n", storage.path,
                     storage.lastCode);
  }
  return log.warn(failureOf(storage.lastCode), "%s. SQLite Error = %d%s\n", what, storage.lastCode,
                  wordsFor(storage.lastCode));
}

}  // namespace

// For damage that the caller finds where SQLite reported none. It leaves kSqliteCorrupt as the
// handle's last answer, so a later look at lastCode sees damage too.
void distrustFile(qebStorage_t& storage) { answered(storage, kSqliteCorrupt); }

// Null entries are skipped, so optional ids can be passed as they are. An id of exactly
// QEB_STG_MAX_ID_SIZE bytes passes.
qebResult_t refuseOverlong(pal::Log& log, std::initializer_list<const qebBlobData_s*> ids) {
  for (const qebBlobData_s* id : ids) {
    if (id == nullptr || id->length <= QEB_STG_MAX_ID_SIZE) continue;
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "An id of %u bytes is longer than the %u bytes that one may have.\n",
                    id->length, QEB_STG_MAX_ID_SIZE);
  }
  return QEB_RESULT_OK;
}

// The lengths are those of the bytes, whatever type a damaged header gives a value.
qebResult_t refuseUnstored(pal::Log& log, qebStorage_t& storage, std::initializer_list<LookedUpId> ids) {
  // An overlong id is let through only if the table holds a value of that same length in its
  // column, so that such a row can still be looked up.
  for (const LookedUpId& looked : ids) {
    if (looked.id == nullptr || looked.id->length <= QEB_STG_MAX_ID_SIZE) continue;
    int held = 0;
    // A longer length would turn negative in the cast for %d. It skips the query, leaves `held` at
    // 0 and is refused.
    if (looked.id->length <= INT32_MAX) {
      // NOT INDEXED makes SQLite answer from the table's own rows, whatever an index lists.
      const Sql sql{"SELECT EXISTS (SELECT 1 FROM %s NOT INDEXED WHERE length(CAST(%s AS BLOB)) = %d)", kEnrollments,
                    looked.column, static_cast<int32_t>(looked.id->length)};
      Operation operation{log, storage};
      QEB_CHECK(operation.count("getEnrollment", sql, {}, held));
    }
    if (held == 0) {
      return log.warn(QEB_RESULT_GEN_BAD_PARAM,
                      "An id of %u bytes is longer than the %u bytes that one may have, and no %s stored is so long.\n",
                      looked.id->length, QEB_STG_MAX_ID_SIZE, looked.column.text);
    }
  }
  return QEB_RESULT_OK;
}

qebResult_t requireModule(pal::Log& log) {
  return gSqlite.loaded() ? QEB_RESULT_OK : log.warn(kFailure, "Module is not initialized.\n");
}

// Returns the handle to having no statement and no iteration. The code stays local, so lastCode
// keeps the answer of the last step. A constraint violation counts as success here because
// finalizing only repeats it, and the step has already returned it.
qebResult_t finalizeStatement(pal::Log& log, qebStorage_t& storage) {
  storage.iteration = qebStorage_t::Iteration::kNone;
  if (storage.statement == nullptr) return QEB_RESULT_OK;
  const int code = gSqlite.finalize(std::exchange(storage.statement, nullptr));
  if (code == kSqliteOk || code == kSqliteConstraint) return QEB_RESULT_OK;
  return log.warn(failureOf(code), "sqlite3_finalize() failed to finalize statement. SQLite Error = %d%s\n", code,
                  wordsFor(code));
}

// A running iteration keeps its statement beyond this object, since the next call goes on from its
// current row. In the other states the statement ends here.
Operation::~Operation() {
  if (storage_.iteration != qebStorage_t::Iteration::kRunning) discardStatement();
}

// Finalizing only repeats what the statement's last step said.
void Operation::discardStatement() {
  if (storage_.statement != nullptr) gSqlite.finalize(std::exchange(storage_.statement, nullptr));
}

// With the state back at kNone and no statement left, the destructor finds nothing to do.
void Operation::endIteration() {
  discardStatement();
  storage_.iteration = qebStorage_t::Iteration::kNone;
}

qebResult_t Operation::prepare(const char* tag, const Sql& sql, std::initializer_list<Binding> bindings) {
  QEB_CHECK(requireModule(log_));
  if (storage_.db == nullptr) return log_.warn(kFailure, "The database has been erased.\n");
  // Only the first prepare of an Operation drops the old statement silently. A later one leaves it
  // to finalizeStatement, so a failure of this Operation's own previous statement stops the new
  // one.
  if (!std::exchange(prepared_, true)) discardStatement();  // an earlier call's, whose outcome is not ours
  QEB_CHECK(finalizeStatement(log_, storage_));

  answered(storage_, gSqlite.prepare(storage_.db, sql.text, -1, &storage_.statement, nullptr));
  if (storage_.lastCode != kSqliteOk) {
    return log_.warn(failureOf(storage_.lastCode), "Failed to compile %s statement. SQLite Error = %d%s\n", tag,
                     storage_.lastCode, wordsFor(storage_.lastCode));
  }
  int index = 0;
  // SQLite numbers parameters from 1. The null destructor means that it does not copy the bytes,
  // so they must stay unchanged for as long as the statement may be stepped.
  for (const Binding& binding : bindings) QEB_CHECK(bind(++index, binding, nullptr));
  return QEB_RESULT_OK;
}

// Binds parameter 1 of a statement already prepared. The destructor value -1 is SQLite's
// SQLITE_TRANSIENT: it copies the bytes at once, so the statement may outlive the caller's buffer.
qebResult_t Operation::bindCopy(const Binding& binding) {
  constexpr intptr_t kSqliteTransient = -1;
  return bind(1, binding, reinterpret_cast<SqliteApi::Destructor>(kSqliteTransient));
}

qebResult_t Operation::bind(int index, const Binding& binding, SqliteApi::Destructor destructor) {
  const pal::Bytes value = pal::bytesOf(binding.value);
  // SQLite takes the size as an int: 2147483648 bytes would become a negative number. Such a value
  // gets SQLite's own code for too big without a call.
  answered(storage_, value.size() > INT_MAX ? kSqliteTooBig
                                            : gSqlite.bindBlob(storage_.statement, index, value.data(),
                                                               static_cast<int>(value.size()), destructor));
  if (storage_.lastCode == kSqliteOk) return QEB_RESULT_OK;
  return log_.warn(failureOf(storage_.lastCode), "sqlite3_bind_blob() failed to set %s. SQLite Error = %d%s\n",
                   binding.tag, storage_.lastCode, wordsFor(storage_.lastCode));
}

int Operation::step() { return answered(storage_, gSqlite.step(storage_.statement)); }

// Reads lastCode, so it must come before another call to SQLite records its answer.
qebResult_t Operation::stepFailed() { return failedFor(log_, storage_, "sqlite3_step() failed to run statement"); }

qebResult_t Operation::execute(const char* tag, const Sql& sql, std::initializer_list<Binding> bindings) {
  QEB_CHECK(prepare(tag, sql, bindings));
  // For statements that give no rows: a first step that yields a row is taken as a failure too.
  return step() == kSqliteDone ? QEB_RESULT_OK : stepFailed();
}

// `number` is set only on success. The statement stays on its row until the next prepare or the
// end of the Operation.
qebResult_t Operation::count(const char* tag, const Sql& sql, std::initializer_list<Binding> bindings, int& number) {
  QEB_CHECK(prepare(tag, sql, bindings));
  if (step() != kSqliteRow) return stepFailed();
  number = gSqlite.columnInt(storage_.statement, 0);
  return QEB_RESULT_OK;
}

uint32_t Operation::columnSize(int column) const {
  return static_cast<uint32_t>(gSqlite.columnBytes(storage_.statement, column));
}

int Operation::columnType(int column) const { return gSqlite.columnType(storage_.statement, column); }

int64_t Operation::columnNumber(int column) const { return gSqlite.columnInt64(storage_.statement, column); }

qebResult_t Operation::copyColumn(int column, pal::Buffer<>& value) {
  // The size comes first: if SQLite then runs out of memory, that cannot be mistaken for an empty value.
  const auto size = static_cast<size_t>(gSqlite.columnBytes(storage_.statement, column));
  const auto* data = static_cast<const uint8_t*>(gSqlite.columnBlob(storage_.statement, column));
  // SQLite gives a null pointer for an empty blob as well as for failed memory. Null with size 0
  // is stored as an empty value, while null with size 5 is reported as out of memory.
  if ((data == nullptr && size != 0) || value.assign({data, size}) != QEB_RESULT_OK) return log_.outOfMemory();
  return QEB_RESULT_OK;
}

// A failed statement may have ended the transaction already, and then there is nothing to roll back.
Transaction::~Transaction() {
  if (open_) gSqlite.exec(storage_.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

qebResult_t Transaction::begin() {
  QEB_CHECK(requireModule(log_));
  if (storage_.db == nullptr) return log_.warn(kFailure, "The database has been erased.\n");
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway
  // through the changes.
  answered(storage_, gSqlite.exec(storage_.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  if (storage_.lastCode != kSqliteOk) {
    return log_.warn(failureOf(storage_.lastCode), "Failed to begin a transaction. SQLite Error = %d%s\n",
                     storage_.lastCode, wordsFor(storage_.lastCode));
  }
  open_ = true;
  return QEB_RESULT_OK;
}

qebResult_t Transaction::commit() {
  // Finalized first, so that a failure of the last statement prevents the commit. On this return,
  // as on a refused COMMIT, open_ stays true and the destructor rolls back.
  QEB_CHECK(finalizeStatement(log_, storage_));
  answered(storage_, gSqlite.exec(storage_.db, "COMMIT", nullptr, nullptr, nullptr));
  if (storage_.lastCode != kSqliteOk) {
    return failedFor(log_, storage_, "Failed to commit a transaction");
  }
  open_ = false;
  return QEB_RESULT_OK;
}

ReadTransaction::~ReadTransaction() {
  // Nothing was written, so COMMIT merely ends the read and gives up its lock.
  if (open_) gSqlite.exec(storage_.db, "COMMIT", nullptr, nullptr, nullptr);
}

int ReadTransaction::begin() {
  int code = gSqlite.exec(storage_.db, "BEGIN", nullptr, nullptr, nullptr);
  open_ = code == kSqliteOk;
  if (open_) code = gSqlite.exec(storage_.db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  return code;
}

}  // namespace qebStg
