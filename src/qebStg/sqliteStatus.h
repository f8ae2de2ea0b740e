// The status calls of SQLite's own file system, for a build of SQLite whose time stamps are 32 bits wide.
#pragma once

#include "qebStg/sqliteVfs.h"

namespace qebStg {

// Calls call(reached, context) with the path reached as the library's own are, while that name stays valid, and
// returns its answer.
using PathReach = int (*)(const char* path, int (*call)(const char* reached, void* context), void* context);

// Hands SQLite's Unix file system status calls that answer also for a file whose time stamps lie past 2038, where the
// C library's calls of a 32-bit time fail with EOVERFLOW: SQLite uses no time stamp, and gets the latest that fits.
// Every other status is the C library's own, of the path as `reach` gives it. They have to be made here, with the
// struct stat that SQLite hands them: one of 64-bit time written into it would run past its end. Does nothing where
// the time stamps fit in any case, and then answers false: the caller replaces the stat and lstat calls itself.
bool widenStatusCalls(SqliteVfs& unix, PathReach reach);

}  // namespace qebStg
