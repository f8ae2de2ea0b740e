// The file system that the library's connections use: the system's, with reads that are tried again, and a memory
// of the files that a check found sound.
#pragma once

#include <array>

#include "pal/debug/palTrace.h"
#include "qebStg/fileHeader.h"
#include "qebStg/sqlite.h"

namespace qebStg {

inline constexpr const char* kVfsName = "qebStg";

// A failed read is tried this many times more before SQLite hears of it.
inline constexpr int kReadRetries = 3;

// Wraps the process's default file system and registers the result under kVfsName, not as the default, so that other
// users of SQLite in the process are left as they were. Once per loading of SQLite.
qebResult_t registerVfs(pal::Log& log);
void unregisterVfs();

// The reads that failed every retry since the process started.
uint64_t failedReads();

// What tells one version of a database file from another without reading its pages: which file it is, when it last
// changed, its size, and its header, whose change counter every write transaction moves.
struct FileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changed = 0;  // the inode's change time, in nanoseconds
  std::array<uint8_t, fileHeader::kSize> header{};
  int64_t size = 0;
};

// The state of a connection's main database, read through the connection's own file. Only in a read transaction is
// it the state of the pages that the connection sees. False if it cannot be read.
bool readState(sqlite3* db, FileState& state);

// Is the file in the state that a check found sound, with nothing since but this process's own writes?
bool knownSound(const FileState& state);
// After a check that read every page and found them sound.
void rememberSound(const FileState& state);
// After a statement met damage, or a read failed: every file is checked again at its next open.
void forgetSoundFiles();

// Sees each page of a database file that SQLite reads on this thread, as it reads it, while a WatchedReads lives.
class PageWatcher {
 public:
  // `number` counts from 1; `bytes` are the page's, as read, and only for the call.
  virtual void page(uint32_t number, pal::Bytes bytes) = 0;

 protected:
  ~PageWatcher() = default;
};

class WatchedReads {
 public:
  explicit WatchedReads(PageWatcher& watcher);
  ~WatchedReads();
  WatchedReads(const WatchedReads&) = delete;
  WatchedReads& operator=(const WatchedReads&) = delete;

 private:
  PageWatcher* outer_;
};

}  // namespace qebStg
