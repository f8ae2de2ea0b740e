// The storage handle, the names in the database, and the running of statements.
#pragma once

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
  int lastCode = qebStg::kSqliteOk;  // SQLite's answer to the latest prepare, bind or step
  char path[PAL_MAX_PATH] = {};
};

namespace qebStg {

inline constexpr pal::TraceSystem kSystemStorage{&gPalDbg, 0x1};

inline constexpr qebResult_t kFailure = QEB_RESULT_GEN_ERROR;
inline constexpr qebResult_t kNotFound = QEB_RESULT_GEN_NO_MORE_ENTRIES;

inline constexpr const char* kInternalEids = "InternalEids";
inline constexpr const char* kEnrollments = "Enrollments";
inline constexpr const char* kEnrollmentProperties = "EnrollmentProperties";
inline constexpr const char* kTemplateProperties = "TemplateProperties";
inline constexpr const char* kCommonProperties = "CommonProperties";

inline constexpr const char* kTuid = "TUID";
inline constexpr const char* kEid = "EID";
inline constexpr const char* kSubId = "SUBID";
inline constexpr const char* kEData = "EDATA";
inline constexpr const char* kPropId = "PROPID";
inline constexpr const char* kPropData = "PROPDATA";

using pal::hasData;

// The text of a statement. Only the names above and numbers are formatted into it; the callers' bytes are bound.
struct Sql {
  Sql(const char* format, auto... names) { QEB_ASSERT(palSprintf(text, sizeof text, format, names...) > 0); }
  char text[256];
};

// The value of a "?"; a blob without data is NULL. The tag names it in the log.
struct Binding {
  qebBlobData_s value;
  const char* tag;
};

qebResult_t requireModule(pal::Log& log);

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

 private:
  qebResult_t bind(int index, const Binding& binding, SqliteApi::Destructor destructor);
  void discardStatement();

  pal::Log& log_;
  qebStorage_t& storage_;
  bool prepared_ = false;
};

// Moves a value into a caller's output blob.
inline void handOut(pal::Buffer<>& value, qebBlobData_s& out) {
  out.length = value.size();
  out.pData = value.release();
}

// Common properties without the rule that reserves low ids.
qebResult_t _qebStgSetCommonProperty(qebStorage_t* storage, int32_t id, const qebBlobData_s* value);
qebResult_t _qebStgGetCommonProperty(qebStorage_t* storage, int32_t id, qebBlobData_s* value);

}  // namespace qebStg
