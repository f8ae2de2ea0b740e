// SQLite's file-system interface, as its public and stable binary interface lays it out: a file system, and the
// methods of a file opened through it. Only the members that the library's own file system fills in or calls have
// their real types; the rest keep their place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qebStg/sqlite.h"

namespace qebStg {

struct SqliteIoMethods;

// Each file system's file begins with this; the rest of its szOsFile bytes are its own.
struct SqliteFile {
  const SqliteIoMethods* methods;  // null when the open failed: SQLite then does not close it
};

using SqliteSlot = void (*)();  // a member that is never called here, kept for its place

struct SqliteIoMethods {
  int version;  // 3: every member below is present
  int (*close)(SqliteFile* file);
  int (*read)(SqliteFile* file, void* buffer, int amount, int64_t offset);
  int (*write)(SqliteFile* file, const void* buffer, int amount, int64_t offset);
  int (*truncate)(SqliteFile* file, int64_t size);
  int (*sync)(SqliteFile* file, int flags);
  int (*fileSize)(SqliteFile* file, int64_t* size);
  int (*lock)(SqliteFile* file, int level);
  int (*unlock)(SqliteFile* file, int level);
  int (*checkReservedLock)(SqliteFile* file, int* result);
  int (*fileControl)(SqliteFile* file, int operation, void* argument);
  int (*sectorSize)(SqliteFile* file);
  int (*deviceCharacteristics)(SqliteFile* file);
  int (*shmMap)(SqliteFile* file, int region, int regionSize, int extend, void volatile** mapped);
  int (*shmLock)(SqliteFile* file, int offset, int count, int flags);
  void (*shmBarrier)(SqliteFile* file);
  int (*shmUnmap)(SqliteFile* file, int deleteFlag);
  int (*fetch)(SqliteFile* file, int64_t offset, int amount, void** mapped);
  int (*unfetch)(SqliteFile* file, int64_t offset, void* mapped);
};

struct SqliteVfs {
  int version;
  int fileSize;  // szOsFile: the bytes that SQLite allocates for one file of this file system
  int longestPath;
  SqliteVfs* next;  // SQLite's own
  const char* name;
  void* appData;
  int (*open)(SqliteVfs* vfs, const char* name, SqliteFile* file, int flags, int* outFlags);
  int (*remove)(SqliteVfs* vfs, const char* name, int syncFolder);
  int (*access)(SqliteVfs* vfs, const char* name, int flags, int* result);
  int (*fullPath)(SqliteVfs* vfs, const char* name, int size, char* out);
  SqliteSlot dlOpen;
  SqliteSlot dlError;
  SqliteSlot dlSym;
  SqliteSlot dlClose;
  SqliteSlot randomness;
  SqliteSlot sleep;
  SqliteSlot currentTime;
  SqliteSlot lastError;
  SqliteSlot currentTimeInt64;                                              // version 2
  int (*setSystemCall)(SqliteVfs* vfs, const char* name, SqliteSlot call);  // version 3
  SqliteSlot getSystemCall;
  SqliteSlot nextSystemCall;
};

// The members are pointers, one after another, on either word size.
static_assert(offsetof(SqliteIoMethods, unfetch) == offsetof(SqliteIoMethods, close) + 17 * sizeof(void*));
static_assert(offsetof(SqliteVfs, nextSystemCall) == offsetof(SqliteVfs, next) + 18 * sizeof(void*));

inline constexpr int kSqliteOpenMainDb = 0x100;  // an open's flags: the file is a database, not a journal
inline constexpr int kSqliteOpenMainJournal = 0x800;
inline constexpr int kSqliteOpenWal = 0x80000;
inline constexpr int kSqliteAccessExists = 0;  // an access check's flags

inline constexpr int kSqliteFcntlFilePointer = 7;  // file control: the sqlite3_file of a database

// An I/O error's extended codes share its primary code in the low byte.
inline constexpr int kSqliteIoErr = 10;
inline constexpr int kSqliteIoErrShortRead = kSqliteIoErr | 2 << 8;  // the file ends before the read: not an error
inline constexpr int kSqliteIoErrDelete = kSqliteIoErr | 10 << 8;
inline constexpr int kSqliteCantOpen = 14;

}  // namespace qebStg
