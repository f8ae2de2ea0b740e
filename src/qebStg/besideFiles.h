// The files that a recovery leaves beside a database file: the kept copies of damaged files and the draft of a new one.
// The caller holds the database's lock.
#pragma once

#include "qebStg/storage.h"

namespace qebStg {

// A name beside the database file: its path and a suffix of ours. A cut name could be the database's own, so there is
// room for the longest, and palSprintf, which gives -1 for a cut text, is always checked.
struct FilePath {
  char text[PAL_MAX_PATH + 64] = {};
};

qebResult_t removeIfPresent(pal::Log& log, const FilePath& path);
// Removes what lies at the name by the name alone, a FIFO or a symlink as well as a file, but for a directory, which
// stays and fails the call.
qebResult_t removeWhateverLies(pal::Log& log, const FilePath& path);
// How many of the kept copies and their journals beside the database file at `database` are other names of the file
// at `path`, the database or one of its journals: a step that keeps a file gives it the copy's name before it takes
// its own away, and one cut short in between leaves it both.
uint32_t keptNamesOf(const char* database, const char* path);

// Gives the damaged file at `path`, and its journal, the name of the next kept copy, which it returns. A recovery that
// was cut short after this step has done it already, and its copy stands.
qebResult_t keepDamagedFile(pal::Log& log, const char* path, FilePath& kept);
// The newest copies stay, and every older one goes with its journal, also past one that cannot go.
void removeOldCopies(pal::Log& log, const char* path);
// Throws away a draft that a recovery cut short left, and gives the first name for a new one at which nothing lies.
qebResult_t nameDraft(pal::Log& log, const char* path, FilePath& draft);

}  // namespace qebStg
