// The status calls of SQLite's own file system, for a build of SQLite whose time stamps are 32 bits wide.
#pragma once

#include "qebStg/sqliteVfs.h"

namespace qebStg {

// Hands SQLite's Unix file system status calls that answer also for a file whose time stamps lie past 2038, where the
// C library's calls of a 32-bit time fail with EOVERFLOW: SQLite uses no time stamp, and gets the latest that fits.
// Every other status is the C library's own. Does nothing where the time stamps fit in any case.
void widenStatusCalls(SqliteVfs& unix);

}  // namespace qebStg
