// The storage handle, the names in the database, and the running of statements.
#pragma once

#include <concepts>
#include <initializer_list>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palFile.h"
#include "qebStg/qebStg.h"
#include "qebStg/sqlite.h"

struct qebStorage_t {
  enum class Iteration { kNone, kRunning, kFinished };

  sqlite3* db = nullptr;              // null once the database is erased
  sqlite3_stmt* statement = nullptr;  // outlives a call only while an iteration is running
  Iteration iteration = Iteration::kNone;
  // The iteration walks the rows in the order of their row ids. One with the enrollment data steps its statement, and
  // starts it again after a damaged row; one of ids alone reads them all at its start.
  struct Walk {
    bool withData = false;
    bool filtered = false;
    pal::Buffer<> eid;                            // the user whose rows it walks, if filtered
    static constexpr int64_t kFirst = INT64_MIN;  // another program may have written any row id
    int64_t lastRowId = kFirst;                   // the latest row that it delivered or passed over
    pal::Buffer<> ids;                            // every row's ids, packed
    uint32_t nextId = 0;                          // where in them the next row starts
  } walk;
  int lastCode = qebStg::kSqliteOk;  // SQLite's answer to the latest prepare, bind or step
  char path[PAL_MAX_PATH] = {};
};

namespace qebStg {

inline constexpr pal::TraceSystem kSystemStorage{&gPalDbg, 0x1};

inline constexpr qebResult_t kFailure = QEB_RESULT_GEN_ERROR;
inline constexpr qebResult_t kNotFound = QEB_RESULT_GEN_NO_MORE_ENTRIES;

// A table or column name. It can be made only from a constant, so no caller's bytes reach the text of a statement.
struct Name {
  consteval explicit Name(const char* name) : text{name} {}
  const char* text;
};

inline constexpr Name kInternalEids{"InternalEids"};
inline constexpr Name kEnrollments{"Enrollments"};
inline constexpr Name kEnrollmentProperties{"EnrollmentProperties"};
inline constexpr Name kTemplateProperties{"TemplateProperties"};
inline constexpr Name kCommonProperties{"CommonProperties"};

inline constexpr Name kTuid{"TUID"};
inline constexpr Name kEid{"EID"};
inline constexpr Name kSubId{"SUBID"};
inline constexpr Name kEData{"EDATA"};
inline constexpr Name kPropId{"PROPID"};
inline constexpr Name kPropData{"PROPDATA"};

using pal::hasData;

// QEB_RESULT_GEN_BAD_PARAM for the first of the ids that is longer than QEB_STG_MAX_ID_SIZE, named in the log; none of
// its bytes is read. Null ids pass, for the checks that follow.
qebResult_t refuseOverlong(pal::Log& log, std::initializer_list<const qebBlobData_s*> ids);

// An id that a lookup names, and the column of Enrollments that holds ids of its kind.
struct LookedUpId {
  const qebBlobData_s* id;
  Name column;
};

// A lookup finds what the file holds, and builds before the bound stored ids of any length: an id longer than
// QEB_STG_MAX_ID_SIZE is read only where some enrollment holds one of its length in that column. Elsewhere it could
// name nothing stored, and is refused as refuseOverlong refuses it, before any of its bytes is read. Null and short ids
// pass.
qebResult_t refuseUnstored(pal::Log& log, qebStorage_t& storage, std::initializer_list<LookedUpId> ids);

// What may be formatted into a statement: a name for "%s", a 32-bit id for "%d", a row id for "%" PRId64. The
// callers' bytes are bound.
template <typename T>
concept SqlPart = std::same_as<T, Name> || std::same_as<T, int32_t> || std::same_as<T, int64_t>;

// The text of a statement.
struct Sql {
  template <SqlPart... Parts>
  explicit(false) Sql(const char* format, Parts... parts) {
    // A statement without parts is taken as it stands.
    if constexpr (sizeof...(Parts) == 0) {
      QEB_ASSERT(palSprintf(text, sizeof text, "%s", format) > 0);
    } else {
      QEB_ASSERT(palSprintf(text, sizeof text, format, formatted(parts)...) > 0);
    }
  }
  char text[384];  // room for the walk of one user's enrollments with their data

 private:
  static const char* formatted(Name name) { return name.text; }
  static int32_t formatted(int32_t id) { return id; }
  static int64_t formatted(int64_t rowId) { return rowId; }
};

// The value of a "?"; a blob without data is NULL. The tag names it in the log.
struct Binding {
  qebBlobData_s value;
  const char* tag;
};

qebResult_t requireModule(pal::Log& log);

// What a refusal of SQLite's gives the caller: a lack of memory named as one, any other the database's failure.
constexpr qebResult_t failureOf(int code) {
  return (code & 0xFF) == kSqliteNoMem ? QEB_RESULT_SYS_OUT_OF_MEMORY : kFailure;
}
// The words that the log adds to SQLite's code.
constexpr const char* wordsFor(int code) { return (code & 0xFF) == kSqliteNoMem ? " (out of memory)" : ""; }

// Finalizes the handle's statement, if any. A constraint violation, which its step has reported already, is no failure.
qebResult_t finalizeStatement(pal::Log& log, qebStorage_t& storage);

// The statements of one call, one after another in the handle's slot. The last is finalized with the call, so that
// neither its locks nor its failure linger, unless the call has left an iteration running.
class Operation {
 public:
  Operation(pal::Log& log, qebStorage_t& storage) : log_{log}, storage_{storage} {}
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Ends any iteration, whose outcome is not this call's.
  void endIteration();
  // Ends any iteration and makes this the current statement. The values are read in place until the call ends.
  qebResult_t prepare(const char* tag, const Sql& sql, std::initializer_list<Binding> bindings = {});
  // Binds the first "?" to SQLite's own copy of a value, for a statement that outlives the call.
  qebResult_t bindCopy(const Binding& binding);

  // Returns SQLite's code.
  int step();
  // Reports the latest step as unexpected.
  qebResult_t stepFailed();

  // Prepares and runs a statement that yields no row.
  qebResult_t execute(const char* tag, const Sql& sql, std::initializer_list<Binding> bindings = {});
  // Prepares and runs a statement that yields one number.
  qebResult_t count(const char* tag, const Sql& sql, std::initializer_list<Binding> bindings, int& number);

  // A column of the current row, and its size.
  qebResult_t copyColumn(int column, pal::Buffer<>& value);
  uint32_t columnSize(int column) const;
  // SQLite's type of a column of the current row, and its value as a number.
  int columnType(int column) const;
  int64_t columnNumber(int column) const;

 private:
  qebResult_t bind(int index, const Binding& binding, SqliteApi::Destructor destructor);
  void discardStatement();

  pal::Log& log_;
  qebStorage_t& storage_;
  bool prepared_ = false;
};

// The statements of one call that stand or fall together. Declared before the call's Operation, so that the
// statements are finalized first; rolled back unless committed.
class Transaction {
 public:
  Transaction(pal::Log& log, qebStorage_t& storage) : log_{log}, storage_{storage} {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Takes the write lock at once, so that a wait for another process happens here and not between the statements.
  qebResult_t begin();
  // Finalizes the handle's statement and commits.
  qebResult_t commit();

 private:
  pal::Log& log_;
  qebStorage_t& storage_;
  bool open_ = false;
};

// A read lock, under which the file stays as its first read found it: no other process's write comes between the reads,
// so that a state read with the pages, such as the header that a check saw, is theirs. Ended at its end.
class ReadTransaction {
 public:
  explicit ReadTransaction(const qebStorage_t& storage) : storage_{storage} {}
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  // SQLite's code. A deferred transaction takes its lock with its first read.
  int begin();

 private:
  const qebStorage_t& storage_;
  bool open_ = false;
};

// Forgets the ids of the enrollments that earlier walks read, after a statement met damage in a file.
void forgetEnrollmentIds();

// After a statement showed the file disagreeing with itself, as an index that leads to a row of other ids, or a
// constraint that a change broke though the rows that it named hold none: the file is checked again at its next open.
void distrustFile(qebStorage_t& storage);

// Moves a value into a caller's output blob.
inline void handOut(pal::Buffer<>& value, qebBlobData_s& out) {
  out.length = value.size();
  out.pData = value.release();
}

// Connects the handle to its file, which is made for the owner alone if missing. A failure leaves a connection too.
qebResult_t connect(pal::Log& log, qebStorage_t& storage);
qebResult_t disconnect(pal::Log& log, qebStorage_t& storage);
// Makes the tables that are missing, in the database open in `storage`.
qebResult_t createTables(pal::Log& log, const qebStorage_t& storage);
// Turns on the foreign keys and makes the tables that are missing; with `stamp`, also writes this build's version.
qebResult_t prepareSchema(pal::Log& log, qebStorage_t& storage, bool stamp);

// Replaces the damaged database file at `path` by a new one that holds every row of it that still reads whole and
// obeys the schema, and keeps the damaged file beside it, with the newest copies kept before. Fails, leaving the
// damaged file in place for a later start, when it cannot carry a row that reads. The caller holds the file's lock.
qebResult_t recoverDamagedFile(const char* path, bool& otherVersion);
// Whether the schema of the database open in `storage` is exactly this build's: its tables with their columns and
// constraints, their indexes, and nothing else, in a file of a rollback journal as this library writes. Not `exact`
// where the schema does not read for the file's own bytes; fails where it could not be read now.
qebResult_t schemaIsExactlyOurs(pal::Log& log, qebStorage_t& storage, bool& exact);
// Keys whose header alone is damaged are stored again with their header where an enrollment of the database open in
// `storage`, about to be set aside, opens under them: a later proof finds only the new database.
qebResult_t proveKeysBeforeSettingAside(pal::Log& log, qebStorage_t& storage);
// Keeps the database file at `path`, of another version, beside it for that version under a name of its own, which no
// pruning of damaged copies removes, and removes it from its name, where a new database then starts. The caller holds
// the file's lock.
qebResult_t keepIncompatibleFile(const char* path);
// Removes what a recovery leaves beside the file at `path`: the kept copies, the files of another version, their
// journals, and a draft, also a FIFO or a symlink at such a name. One that cannot go does not stop the others, and
// fails the call; a directory stays.
qebResult_t removeRecoveryFiles(pal::Log& log, const char* path);

// Common properties without the rule that reserves low ids.
qebResult_t _qebStgSetCommonProperty(qebStorage_t* storage, int32_t id, const qebBlobData_s* value);
qebResult_t _qebStgGetCommonProperty(qebStorage_t* storage, int32_t id, qebBlobData_s* value);

}  // namespace qebStg
