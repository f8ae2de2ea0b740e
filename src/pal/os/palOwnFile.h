// What the library's own files share: the judge of what lies at a name, its log line, and the lock of a file.
#pragma once

#include <sys/stat.h>

#include "pal/os/palFile.h"

namespace pal {

inline constexpr mode_t kOwnerOnly = 0600;  // for files that hold fingerprints

// Why a name is taken: for a file to be used, which must have no other name, since whatever is written or made
// private through it would reach the file at that other name too; or for a draft to be removed, by its name alone, so
// that a second name that a kill left it keeps the file as it is.
enum class Purpose : bool { kUse, kRemove };

// What lies at the name in the folder, judged as one of the library's own files and made private if it is one. With
// flags it is opened, and the open file returned; without (-1) it is only looked at. -1 with errno otherwise, EINVAL
// or EPERM for a thing refused, which is noted as shown, and ENOENT where nothing lies at the name (a look that found a
// file of ours leaves errno 0). `names` is how many the file may have.
int takeAt(int folder, const char* name, int flags, const char* shownAs, Refused& refused,
           Purpose purpose = Purpose::kUse, nlink_t names = 1);
// Names what was refused in the log, once for each thing.
void nameRefused(const Refused& refused);

// flock, again where a signal cut it short.
bool lockFile(int fd, int how);
// Makes the names in the folder of a reached path durable, as far as its file system can.
int syncDirectoryOf(const char* path);

}  // namespace pal
