// The part of SQLite that we use. It is loaded at run time, and phones ship no header for it.
#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace qebStg {

struct SqliteVfs;

inline constexpr int kSqliteOk = 0;
inline constexpr int kSqliteError = 1;  // from prepare: the statement does not fit the schema
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteLocked = 6;  // by another connection of this process
inline constexpr int kSqliteNoMem = 7;
inline constexpr int kSqliteFull = 13;
inline constexpr int kSqliteCorrupt = 11;
inline constexpr int kSqliteTooBig = 18;
inline constexpr int kSqliteConstraint = 19;
inline constexpr int kSqliteMismatch = 20;
inline constexpr int kSqliteNotADatabase = 26;
inline constexpr int kSqliteRow = 100;
inline constexpr int kSqliteDone = 101;

inline constexpr int kSqliteText = 3;  // a column's type

inline constexpr int kSqliteOpenReadWrite = 0x2;  // an open's flags
// Never asked for by the library: SQLite would make a missing file readable by all.
inline constexpr int kSqliteOpenCreate = 0x4;

struct SqliteApi {
  using RowCallback = int (*)(void* context, int count, char** values, char** names);
  using Destructor = void (*)(void* value);

  int (*open)(const char* path, sqlite3** db);
  int (*exec)(sqlite3* db, const char* sql, RowCallback callback, void* context, char** message);
  int (*finalize)(sqlite3_stmt* statement);
  int (*close)(sqlite3* db);
  int (*prepare)(sqlite3* db, const char* sql, int length, sqlite3_stmt** statement, const char** tail);
  int (*bindBlob)(sqlite3_stmt* statement, int index, const void* value, int length, Destructor destructor);
  int (*step)(sqlite3_stmt* statement);
  int (*dataCount)(sqlite3_stmt* statement);
  int (*columnType)(sqlite3_stmt* statement, int column);
  int (*columnInt)(sqlite3_stmt* statement, int column);
  int (*columnBytes)(sqlite3_stmt* statement, int column);
  const char* (*columnName)(sqlite3_stmt* statement, int column);
  const void* (*columnBlob)(sqlite3_stmt* statement, int column);
  int (*busyTimeout)(sqlite3* db, int milliseconds);
  int (*changes)(sqlite3* db);
  int (*bindInt64)(sqlite3_stmt* statement, int index, int64_t value);
  int64_t (*columnInt64)(sqlite3_stmt* statement, int column);
  int (*openV2)(const char* path, sqlite3** db, int flags, const char* vfs);
  int (*fileControl)(sqlite3* db, const char* schema, int operation, void* argument);
  SqliteVfs* (*vfsFind)(const char* name);
  int (*vfsRegister)(SqliteVfs* vfs, int makeDefault);
  int (*vfsUnregister)(SqliteVfs* vfs);

  bool loaded() const { return open != nullptr; }
};

// Complete between qebStgModuleInit and qebStgModuleUninit, else all null.
extern SqliteApi gSqlite;

}  // namespace qebStg
