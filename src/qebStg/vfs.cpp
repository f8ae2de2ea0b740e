// The library's own file system for SQLite.
//
// Flash memory may fail a read and give the same page at the next. SQLite's file layer takes such a failure for a
// damaged file system, and its statement for a damaged database, which would cost the user every enrollment on the
// pages behind it. Here a failed read is tried again, and a read that fails every time is counted, so that the check
// can tell pages that would not read from pages that read as damaged.
//
// Only a regular file of the library's own is opened or removed as a database, a journal or a write-ahead log: SQLite
// would wait on a FIFO there, write through a device, or blame the folder for a symlink or a directory, naming neither.
// Such a thing is named in the log, and counts as a file that cannot be opened; a name that holds it exists, so that
// SQLite tries the open that names it rather than pass it over.
//
// It also remembers the files that a check read whole and found sound, for as long as only this process writes them:
// it sees each write of a database's first page, which carries the change counter, and follows the header through
// it, and the file's change time when it lets go of its lock. Any other process's write moves the counter past what it
// followed, and a file replaced or changed by other means has another inode or change time.
#include "qebStg/vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "pal/os/palFile.h"
#include "pal/os/palStaticMutex.h"
#include "pal/palPort.h"
#include "qebStg/besideFiles.h"
#include "qebStg/fileHeader.h"
#include "qebStg/sqliteStatus.h"
#include "qebStg/sqliteVfs.h"
#include "qebStg/storage.h"

namespace qebStg {

namespace {

constexpr int kHeaderSize = sizeof(FileState::header);

std::atomic<uint64_t> gFailedReads{0};

// Our file, and the real one after it in the same allocation.
struct File {
  SqliteFile base;
  SqliteFile* real;
  const char* name;  // SQLite's, valid until the close
  bool database;
  bool wrote;  // since SQLite last let go of its exclusive lock
  uint64_t device;
  uint64_t inode;
};

constexpr int kRealFileOffset =
    (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

SqliteVfs gVfs{};
// The version of SQLite's file system from which it lets its system calls be replaced.
constexpr int kSystemCallsVersion = 3;
bool gRegistered = false;

SqliteVfs* realVfs() { return static_cast<SqliteVfs*>(gVfs.appData); }
File& ours(SqliteFile* file) { return *reinterpret_cast<File*>(file); }
SqliteFile* realOf(SqliteFile* file) { return ours(file).real; }

// --- The files found sound ---

// A few, for a process that opens more than one database.
constexpr int kKnownFiles = 4;

struct Known {
  bool valid = false;
  FileState state;
};

constinit pal::StaticMutex gKnownMutex;
Known gKnown[kKnownFiles];

bool sameFile(const FileState& state, uint64_t device, uint64_t inode) {
  return state.device == device && state.inode == inode;
}

int64_t changeTimeOf(const struct stat& status) {
  return static_cast<int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
}

Known* knownEntry(uint64_t device, uint64_t inode) {
  for (Known& known : gKnown) {
    if (known.valid && sameFile(known.state, device, inode)) return &known;
  }
  return nullptr;
}

// Is the file as long as its header says? SQLite trusts the page count only while the change counter equals the
// counter of the last writer that set it.
bool sizeFits(const FileState& state) {
  using namespace fileHeader;
  const pal::Bytes header{state.header};
  return u32At(header, kChangeCounter) == u32At(header, kValidFor) &&
         state.size == int64_t{statedPageSize(header)} * u32At(header, kPageCount);
}

// --- Reading ---

bool isReadError(int code) { return (code & 0xFF) == kSqliteIoErr && code != kSqliteIoErrShortRead; }

int readRetrying(File& file, void* buffer, int amount, int64_t offset) {
  int code = kSqliteIoErr;
  for (int attempt = 0; attempt <= kReadRetries; ++attempt) {
    code = file.real->methods->read(file.real, buffer, amount, offset);
    if (!isReadError(code)) {
      if (attempt != 0) {
        pal::Log{kSystemStorage}.warn("A read of %d bytes at %u of %s worked at attempt %d.\n", amount,
                                      static_cast<uint32_t>(offset), file.name, attempt + 1);
      }
      return code;
    }
  }
  ++gFailedReads;
  forgetSoundFiles();
  pal::Log{kSystemStorage}.error("A read of %d bytes at %u of %s failed %d times. SQLite Error = %d\n", amount,
                                 static_cast<uint32_t>(offset), file.name, kReadRetries + 1, code);
  return code;
}

thread_local PageWatcher* tWatcher = nullptr;

// SQLite reads a database's pages whole, at their own offsets; its other reads of the file are of its header.
int read(SqliteFile* file, void* buffer, int amount, int64_t offset) {
  const int code = readRetrying(ours(file), buffer, amount, offset);
  if (tWatcher != nullptr && code == kSqliteOk && ours(file).database && amount > 0 && offset % amount == 0) {
    tWatcher->page(static_cast<uint32_t>(offset / amount + 1),
                   {static_cast<const uint8_t*>(buffer), static_cast<size_t>(amount)});
  }
  return code;
}

// --- Writing ---

// Has anything changed the file since this process last knew its state? SQLite writes a database only under its
// exclusive lock, so nothing else writes it between this and the lock's end.
bool unchangedSince(const File& file, const FileState& state) {
  struct stat status {};
  return pal::statusOf(file.name, status) == 0 && sameFile(state, status.st_dev, status.st_ino) &&
         changeTimeOf(status) == state.changed;
}

// Follows this process's writes of a database: if the file was in a state found sound, the new header is that of a
// state that only this process made. A failed write may leave anything.
int write(SqliteFile* file, const void* buffer, int amount, int64_t offset) {
  File& our = ours(file);
  const bool header = our.database && offset == 0 && amount >= kHeaderSize;
  const pal::StaticLock lock{gKnownMutex};
  Known* known = our.database ? knownEntry(our.device, our.inode) : nullptr;
  if (known != nullptr && !our.wrote && !unchangedSince(our, known->state)) known->valid = false;
  if (known != nullptr && !known->valid) known = nullptr;
  std::array<uint8_t, kHeaderSize> before{};
  const bool followed = known != nullptr && header && readRetrying(our, before.data(), kHeaderSize, 0) == kSqliteOk &&
                        before == known->state.header;
  const int code = our.real->methods->write(our.real, buffer, amount, offset);
  our.wrote = true;
  if (known != nullptr && (code != kSqliteOk || (header && !followed))) known->valid = false;
  if (known != nullptr && known->valid && header) {
    std::memcpy(known->state.header.data(), buffer, kHeaderSize);
  }
  return code;
}

// --- Forwarding the rest ---

template <auto method>
struct Forward;

template <typename Result, typename... Args, Result (*SqliteIoMethods::*method)(SqliteFile*, Args...)>
struct Forward<method> {
  static Result call(SqliteFile* file, Args... args) {
    SqliteFile* real = realOf(file);
    return (real->methods->*method)(real, args...);
  }
};

// Pages come through read, retried and counted, never through a mapping of the file.
int fetch(SqliteFile*, int64_t, int, void** mapped) {
  *mapped = nullptr;
  return kSqliteOk;
}

// A failed truncation, or one of a database, leaves a file that no check has seen.
int truncate(SqliteFile* file, int64_t size) {
  File& our = ours(file);
  if (our.database) {
    const pal::StaticLock lock{gKnownMutex};
    if (Known* known = knownEntry(our.device, our.inode)) known->valid = false;
  }
  return Forward<&SqliteIoMethods::truncate>::call(file, size);
}

// SQLite lets go of its exclusive lock once its writes are done, and before that no other process writes the file:
// its change time now is the one that this process's writes left.
int unlock(SqliteFile* file, int level) {
  File& our = ours(file);
  if (std::exchange(our.wrote, false) && our.database) {
    const pal::StaticLock lock{gKnownMutex};
    struct stat status {};
    if (Known* known = knownEntry(our.device, our.inode)) {
      if (pal::statusOf(our.name, status) == 0 && sameFile(known->state, status.st_dev, status.st_ino)) {
        known->state.changed = changeTimeOf(status);
      } else {
        known->valid = false;
      }
    }
  }
  return Forward<&SqliteIoMethods::unlock>::call(file, level);
}

// SQLite's own file system takes a sync that a signal interrupted for one that failed, which would fail the
// transaction: a signal says nothing of the disk, so the sync is made again.
int sync(SqliteFile* file, int flags) {
  for (;;) {
    errno = 0;
    const int code = Forward<&SqliteIoMethods::sync>::call(file, flags);
    if ((code & 0xFF) != kSqliteIoErr || errno != EINTR) return code;
  }
}

constexpr SqliteIoMethods kMethods = {
    3,
    Forward<&SqliteIoMethods::close>::call,
    read,
    write,
    truncate,
    sync,
    Forward<&SqliteIoMethods::fileSize>::call,
    Forward<&SqliteIoMethods::lock>::call,
    unlock,
    Forward<&SqliteIoMethods::checkReservedLock>::call,
    Forward<&SqliteIoMethods::fileControl>::call,
    Forward<&SqliteIoMethods::sectorSize>::call,
    Forward<&SqliteIoMethods::deviceCharacteristics>::call,
    Forward<&SqliteIoMethods::shmMap>::call,
    Forward<&SqliteIoMethods::shmLock>::call,
    Forward<&SqliteIoMethods::shmBarrier>::call,
    Forward<&SqliteIoMethods::shmUnmap>::call,
    fetch,
    Forward<&SqliteIoMethods::unfetch>::call,
};

// The files of a database that bear its name. Temporary files have none, or one of SQLite's choosing.
bool isNamedFile(const char* name, int flags) {
  return name != nullptr && (flags & (kSqliteOpenMainDb | kSqliteOpenMainJournal | kSqliteOpenWal)) != 0;
}

// The other names of a database's file that are the library's own: those of the kept copies beside the database that
// a step cut short between the copy's link and the unlink of the file left. Any other name is not ours.
uint32_t keptNames(const char* name, int flags) {
  std::string_view database{name};
  for (const std::string_view suffix : {std::string_view{"-journal"}, std::string_view{"-wal"}}) {
    if ((flags & kSqliteOpenMainDb) == 0 && database.ends_with(suffix)) database.remove_suffix(suffix.size());
  }
  char path[PATH_MAX];
  if (palSprintf(path, sizeof path, "%.*s", static_cast<int>(database.size()), database.data()) < 0) return 0;
  return keptNamesOf(path, name);
}

int open(SqliteVfs*, const char* name, SqliteFile* file, int flags, int* outFlags) {
  File& our = ours(file);
  our = {};
  // SQLite names a database by the file at the end of a symlink, but may be built not to.
  const auto follow = (flags & kSqliteOpenMainDb) != 0 ? pal::OwnFile::Follow::kLink : pal::OwnFile::Follow::kNo;
  if (isNamedFile(name, flags) && !pal::isOwnFile(name, follow, keptNames(name, flags))) {
    file->methods = nullptr;
    return kSqliteCantOpen;
  }
  our.real = reinterpret_cast<SqliteFile*>(reinterpret_cast<std::byte*>(file) + kRealFileOffset);
  const int code = realVfs()->open(realVfs(), name, our.real, flags, outFlags);
  // SQLite closes only a file that opened, and ours needs the real one's methods, of the version that we forward.
  if (code != kSqliteOk || our.real->methods == nullptr || our.real->methods->version < kMethods.version) {
    if (code == kSqliteOk && our.real->methods != nullptr) our.real->methods->close(our.real);
    return code == kSqliteOk ? kSqliteIoErr : code;
  }
  our.base.methods = &kMethods;
  our.name = name != nullptr ? name : "a temporary file";
  struct stat status {};
  our.database = (flags & kSqliteOpenMainDb) != 0 && name != nullptr && pal::statusOf(name, status) == 0;
  our.device = status.st_dev;
  our.inode = status.st_ino;
  return kSqliteOk;
}

// SQLite removes only the files that bear a database's name.
int remove(SqliteVfs*, const char* name, int syncFolder) {
  if (!pal::isOwnFile(name, pal::OwnFile::Follow::kNo, keptNames(name, 0))) return kSqliteIoErrDelete;
  return realVfs()->remove(realVfs(), name, syncFolder);
}

// SQLite asks whether a journal exists at every transaction's start, and nothing at the name is the usual answer: it
// needs no second look.
int access(SqliteVfs*, const char* name, int flags, int* result) {
  struct stat status {};
  if (flags == kSqliteAccessExists) {
    const bool there = pal::statusOf(name, status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno == ENOENT) {
      *result = 0;
      return kSqliteOk;
    }
    if (there && !S_ISREG(status.st_mode)) {
      *result = 1;
      return kSqliteOk;
    }
  }
  return realVfs()->access(realVfs(), name, flags, result);
}

// A name in the port's folder is one from the top already, and the way there is not SQLite's to follow again: only a
// symlink at the database's own name is, as SQLite names a database by the file at the end of one.
int namedInPortFolder(const char* path, int size, char* out) {
  if (std::strlen(path) >= static_cast<size_t>(size)) return kSqliteCantOpen;
  std::memcpy(out, path, std::strlen(path) + 1);
  return kSqliteOk;
}

bool isInPortFolder(const char* name) {
  const char* below = name;
  return palPortPathFolder(name, &below) != AT_FDCWD;
}

// SQLite opens no database whose path leaves no room for its journal's name within the longest path that it takes,
// and says no more than that it cannot open it. Nor is a database opened that a symlink at its name places where
// another user chooses.
int fullPath(SqliteVfs*, const char* name, int size, char* out) {
  char resolved[PATH_MAX];
  const char* followed = pal::followOwnLink(name, resolved);
  if (followed == nullptr) return kSqliteCantOpen;
  const int code =
      isInPortFolder(name) ? namedInPortFolder(followed, size, out) : realVfs()->fullPath(realVfs(), name, size, out);
  constexpr size_t kJournalSuffix = sizeof "-journal" - 1;
  const char* path = code == kSqliteOk ? out : name;  // what failed was its length, if it was too long
  if (std::strlen(path) + kJournalSuffix > static_cast<size_t>(realVfs()->longestPath)) {
    pal::Log{kSystemStorage}.error("The path %s is too long: SQLite takes at most %d characters for it with \"%s\"\n",
                                   path, realVfs()->longestPath, "-journal");
  }
  return code;
}

// --- The system calls of SQLite's own file system ---

// Each is given its path reached as the library's own calls are, so that SQLite's files lie where the library's do: the
// last name in the folder that holds it, which the port holds open, so that no call resolves a path again. Where
// nothing is reached, the call fails as it would for a name on the way that is missing.
template <typename Call>
auto atReached(const char* path, Call call) -> decltype(call(0, "")) {
  const pal::Reached reached{path};
  if (!reached) {
    errno = reached.error();
    return -1;
  }
  return call(reached.folder(), reached.name());
}

int openReached(const char* path, int flags, int mode) {
  return atReached(path, [&](int folder, const char* name) { return ::openat(folder, name, flags, mode); });
}
int statReached(const char* path, struct stat* status) { return pal::statusOf(path, *status); }
int lstatReached(const char* path, struct stat* status) { return pal::statusOf(path, *status, AT_SYMLINK_NOFOLLOW); }
int unlinkReached(const char* path) {
  return atReached(path, [&](int folder, const char* name) { return ::unlinkat(folder, name, 0); });
}
int accessReached(const char* path, int mode) {
  return atReached(path, [&](int folder, const char* name) { return ::faccessat(folder, name, mode, 0); });
}
ssize_t readlinkReached(const char* path, char* text, size_t size) {
  return atReached(path, [&](int folder, const char* name) { return ::readlinkat(folder, name, text, size); });
}
int mkdirReached(const char* path, mode_t mode) {
  return atReached(path, [&](int folder, const char* name) { return ::mkdirat(folder, name, mode); });
}
int rmdirReached(const char* path) {
  return atReached(path, [&](int folder, const char* name) { return ::unlinkat(folder, name, AT_REMOVEDIR); });
}

struct SystemCall {
  const char* name;
  SqliteSlot call;
};
const SystemCall kSystemCalls[] = {
    {"open", reinterpret_cast<SqliteSlot>(openReached)},
    {"stat", reinterpret_cast<SqliteSlot>(statReached)},
    {"lstat", reinterpret_cast<SqliteSlot>(lstatReached)},
    {"unlink", reinterpret_cast<SqliteSlot>(unlinkReached)},
    {"access", reinterpret_cast<SqliteSlot>(accessReached)},
    {"readlink", reinterpret_cast<SqliteSlot>(readlinkReached)},
    {"mkdir", reinterpret_cast<SqliteSlot>(mkdirReached)},
    {"rmdir", reinterpret_cast<SqliteSlot>(rmdirReached)},
};

int callReached(const char* path, int (*call)(const char* reached, void* context), void* context) {
  const pal::Reached reached{path};
  return call(reached.c_str(), context);
}

// SQLite's file system of its own takes them in place of the system's, where it lets calls be replaced. Status calls
// that were made with SQLite's own struct stat, of 32-bit time, reach their paths themselves.
qebResult_t reachThroughPort(SqliteVfs* real, pal::Log& log, bool statusTaken) {
  if (real->version < kSystemCallsVersion || real->setSystemCall == nullptr) return QEB_RESULT_OK;
  for (const SystemCall& call : kSystemCalls) {
    const std::string_view name{call.name};
    if (statusTaken && (name == "stat" || name == "lstat")) continue;
    if (const int code = real->setSystemCall(real, call.name, call.call); code != kSqliteOk) {
      return log.warn(kFailure, "SQLite's file system does not take the call %s. SQLite Error = %d\n", call.name, code);
    }
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t registerVfs(pal::Log& log) {
  if (gRegistered) return QEB_RESULT_OK;
  SqliteVfs* real = gSqlite.vfsFind(nullptr);
  if (real == nullptr) return log.warn(kFailure, "SQLite has no file system.\n");
  const bool statusTaken = widenStatusCalls(*real, callReached);
  // The real file system's own members, which ignore the file system that they are called with, stay.
  gVfs = *real;
  gVfs.next = nullptr;
  gVfs.fileSize = kRealFileOffset + real->fileSize;
  gVfs.name = kVfsName;
  QEB_CHECK(reachThroughPort(real, log, statusTaken));
  gVfs.appData = real;
  gVfs.open = open;
  gVfs.remove = remove;
  gVfs.access = access;
  gVfs.fullPath = fullPath;
  if (const int code = gSqlite.vfsRegister(&gVfs, 0); code != kSqliteOk) {
    return log.warn(kFailure, "Failed to register the file system. SQLite Error = %d\n", code);
  }
  gRegistered = true;
  return QEB_RESULT_OK;
}

void unregisterVfs() {
  if (!std::exchange(gRegistered, false)) return;
  gSqlite.vfsUnregister(&gVfs);
  // SQLite may outlive this library in the process, and must not call into it then.
  if (realVfs()->version >= kSystemCallsVersion && realVfs()->setSystemCall != nullptr) {
    realVfs()->setSystemCall(realVfs(), nullptr, nullptr);
  }
  forgetSoundFiles();
}

uint64_t failedReads() { return gFailedReads; }

WatchedReads::WatchedReads(PageWatcher& watcher) : outer_{std::exchange(tWatcher, &watcher)} {}
WatchedReads::~WatchedReads() { tWatcher = outer_; }

bool readState(sqlite3* db, FileState& state) {
  SqliteFile* file = nullptr;
  if (gSqlite.fileControl(db, "main", kSqliteFcntlFilePointer, &file) != kSqliteOk || file == nullptr ||
      file->methods != &kMethods || !ours(file).database) {
    return false;
  }
  File& our = ours(file);
  struct stat status {};
  if (pal::statusOf(our.name, status) != 0) return false;
  state.device = status.st_dev;
  state.inode = status.st_ino;
  state.changed = changeTimeOf(status);
  return sameFile(state, our.device, our.inode) &&
         readRetrying(our, state.header.data(), kHeaderSize, 0) == kSqliteOk &&
         our.real->methods->fileSize(our.real, &state.size) == kSqliteOk;
}

bool knownSound(const FileState& state) {
  const pal::StaticLock lock{gKnownMutex};
  const Known* known = knownEntry(state.device, state.inode);
  return known != nullptr && known->state.changed == state.changed && known->state.header == state.header &&
         sizeFits(state);
}

void rememberSound(const FileState& state) {
  if (!sizeFits(state)) return;
  const pal::StaticLock lock{gKnownMutex};
  Known* slot = knownEntry(state.device, state.inode);
  if (slot == nullptr) {
    slot = std::ranges::find(gKnown, false, &Known::valid);
    if (slot == std::end(gKnown)) slot = &gKnown[0];
  }
  *slot = {true, state};
}

void forgetSoundFiles() {
  const pal::StaticLock lock{gKnownMutex};
  for (Known& known : gKnown) known.valid = false;
}

}  // namespace qebStg
