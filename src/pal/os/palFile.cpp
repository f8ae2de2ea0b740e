#include "pal/os/palFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "pal/debug/palTrace.h"
#include "pal/os/palStaticMutex.h"
#include "pal/os/palTime.h"
#include "pal/palPort.h"

using pal::NativePath;

namespace {

int syncOpened(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = fsync(fd);
  close(fd);
  return synced;
}

// A rename is durable only once its directory is. Not every file system can do this, so it is best effort.
int syncDirectoryOf(const char* path) {
  char directory[PATH_MAX];
  const char* slash = std::strrchr(path, '/');
  palSprintf(directory, sizeof directory, "%.*s.", slash != nullptr ? static_cast<int>(slash - path) + 1 : 0, path);
  return syncOpened(directory, O_RDONLY | O_DIRECTORY);
}

int printTo(FILE* file, const char* format, va_list args) {
  if (file != nullptr && file != stdout) return std::vfprintf(file, format, args);
  char* text = nullptr;
  const int length = vasprintf(&text, format, args);
  if (length < 0) return length;
  palPortConsole(text);
  palRealFree(text);
  return length;
}

}  // namespace

FILE* palFileOpen(const char* path, const char* mode) { return std::fopen(NativePath{path}.c_str(), mode); }

namespace {

constexpr mode_t kOwnerOnly = 0600;  // for files that hold fingerprints

// A draft is named after its file, with mkostemp's six letters and digits. Its writer holds a lock on it from the
// moment it is made until it has been renamed over the file, so a draft that can be locked is one whose writer died.
constexpr char kDraftSuffix[] = ".XXXXXX";
constexpr size_t kDraftLetters = 6;
// A draft that another process removed before its writer could lock it is made anew, and that rarely twice.
constexpr uint32_t kDraftAttempts = 3;

bool lock(int fd, int how) {
  int locked = 0;
  do {
    locked = flock(fd, how);
  } while (locked != 0 && errno == EINTR);
  return locked == 0;
}

// The lock is ours once no other process holds it, but that one may have removed the draft meanwhile.
bool holdDraft(int fd) {
  struct stat draft {};
  return lock(fd, LOCK_EX | LOCK_NB) && fstat(fd, &draft) == 0 && draft.st_nlink > 0;
}

// Nothing at the name is followed, and the open of a FIFO or a device does not wait for the other end.
constexpr int kOwnFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symlink";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The things not of ours met lately, so that each is named once although every settings read meets it again.
constexpr size_t kRememberedSightings = 8;
struct Seen {
  dev_t device;
  ino_t inode;
  pal::Sighting purpose;
};
constinit pal::StaticMutex gSeenMutex;
Seen gSeen[kRememberedSightings];
size_t gSeenCount;

void nameForeign(const struct stat& status, const char* shownAs) {
  const pal::Log log{pal::kSystemGeneral};
  if (!pal::isFirstSighting(log, status, pal::Sighting::kRead)) return;
  log.error("%s is %s, not a file: it cannot be read\n", shownAs, kindOf(status.st_mode));
}

// A draft's name is its stem (the file's name and what follows it) and mkostemp's six letters and digits.
bool isDraftOf(std::string_view entry, std::string_view stem) {
  return entry.size() == stem.size() + kDraftLetters && entry.starts_with(stem) &&
         std::ranges::all_of(entry.substr(stem.size()),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The name may meanwhile have been renamed over the file, or given to a new draft; only what was locked goes.
// Anything but a regular file at a draft's name was not made by a writer, and is left where it is.
void removeIfAbandoned(int folder, const char* name, const char* shownAs, bool (*isAbandoned)(int fd)) {
  const pal::OwnFile draft{folder, name, O_RDONLY, shownAs};
  if (!draft) return;
  struct stat locked {};
  struct stat named {};
  if (lock(draft.fd(), LOCK_EX | LOCK_NB) && (isAbandoned == nullptr || isAbandoned(draft.fd())) &&
      fstat(draft.fd(), &locked) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
    unlinkat(folder, name, 0);  // the name only: a draft that is a second name of the file leaves the file
  }
}

// The flags of open(2) that fopen would use for a mode, or -1 for a mode that it refuses.
int openFlagsOf(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  const int access = update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  switch (mode[0]) {
    case 'r': return access;
    case 'w': return access | O_CREAT | O_TRUNC;
    case 'a': return access | O_CREAT | O_APPEND;
    default: return -1;
  }
}

}  // namespace

void pal::removeAbandonedDraftsAt(const char* stem, bool (*isAbandoned)(int fd)) {
  const char* slash = std::strrchr(stem, '/');
  char folder[PATH_MAX];
  palSprintf(folder, sizeof folder, "%.*s.", slash != nullptr ? static_cast<int>(slash - stem) + 1 : 0, stem);
  const std::string_view name = slash != nullptr ? slash + 1 : stem;
  const Handle<DIR*, closedir> listing{opendir(folder)};  // best effort, and no tracked memory to fail
  if (!listing) return;
  char shownAs[PATH_MAX];
  while (const dirent* entry = readdir(listing.get())) {
    if (!isDraftOf(entry->d_name, name)) continue;
    palSprintf(shownAs, sizeof shownAs, "%.*s%s", static_cast<int>(name.data() - stem), stem, entry->d_name);
    removeIfAbandoned(dirfd(listing.get()), entry->d_name, shownAs, isAbandoned);
  }
}

FILE* pal::openPrivate(const char* path, const char* mode) {
  const int flags = openFlagsOf(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(NativePath{path}.c_str(), flags | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) close(fd);
  return file;
}

bool pal::isFirstSighting(const Log& log, const struct stat& status, Sighting purpose) {
  if (!log.enabled(DBG_CLASS_ERROR)) return false;  // as before the settings that switch the log on have been read
  const StaticLock lock{gSeenMutex};
  const Seen seen{status.st_dev, status.st_ino, purpose};
  const std::span remembered{gSeen, std::min(gSeenCount, kRememberedSightings)};
  if (std::ranges::any_of(remembered, [&](const Seen& it) {
        return it.device == seen.device && it.inode == seen.inode && it.purpose == seen.purpose;
      })) {
    return false;
  }
  gSeen[gSeenCount++ % kRememberedSightings] = seen;
  return true;
}

pal::OwnFile::OwnFile(const char* path, int flags) {
  const NativePath native{path};
  open(AT_FDCWD, native.c_str(), flags, native.c_str());
}

pal::OwnFile::OwnFile(int folder, const char* name, int flags, const char* shownAs) {
  open(folder, name, flags, shownAs);
}

pal::OwnFile::~OwnFile() {
  if (fd_ >= 0) close(fd_);
}

void pal::OwnFile::open(int folder, const char* name, int flags, const char* shownAs) {
  fd_ = openat(folder, name, flags | kOwnFileFlags, kOwnerOnly);
  struct stat status {};
  if (fd_ >= 0) {
    if (fstat(fd_, &status) != 0 || S_ISREG(status.st_mode)) return;
    close(std::exchange(fd_, -1));
    errno = EINVAL;
  } else {
    // A symlink refuses the open (ELOOP), and so may a directory (EISDIR) or a FIFO without a reader (ENXIO).
    const int error = errno;
    const bool found = fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    errno = error;
    if (!found || S_ISREG(status.st_mode)) return;
  }
  foreign_ = true;
  nameForeign(status, shownAs);
}

pal::File pal::OwnFile::stream(const char* mode) {
  if (fd_ < 0) return File{};
  File file{fdopen(fd_, mode)};
  if (file) fd_ = -1;
  return file;
}

int pal::createPrivate(const char* path) {
  const int fd = open(NativePath{path}.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  return fd < 0 ? -1 : close(fd);
}
bool pal::makePrivate(const char* path) { return chmod(NativePath{path}.c_str(), kOwnerOnly) == 0; }

int pal::linkFile(const char* existing, const char* name) {
  return link(NativePath{existing}.c_str(), NativePath{name}.c_str());
}
int pal::unlinkFile(const char* path) { return unlink(NativePath{path}.c_str()); }
int pal::syncFile(const char* path) { return syncOpened(NativePath{path}.c_str(), O_RDONLY); }
int pal::syncFolderOf(const char* path) { return syncDirectoryOf(NativePath{path}.c_str()); }

bool pal::sameFile(const char* first, const char* second) {
  struct stat one {};
  struct stat other {};
  return stat(NativePath{first}.c_str(), &one) == 0 && stat(NativePath{second}.c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool pal::isFile(const char* path) {
  struct stat status {};
  return lstat(NativePath{path}.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

// Takes the lock, waiting at most the time given. A holder lets go within milliseconds but for a long piece of work,
// so the polls start fast and slow down. False with errno, ETIMEDOUT for a holder that never let go.
bool lockWithin(int fd, uint32_t waitMs) {
  constexpr uint32_t kLongestPollMs = 50;
  const pal::Stopwatch waiting;
  for (uint32_t pollMs = 1;; pollMs = std::min(pollMs * 2, kLongestPollMs)) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waiting.elapsedMs() >= waitMs) {
      errno = ETIMEDOUT;
      return false;
    }
    palPortSleep(pollMs);  // not a point at which a thread may be ended: the open is half done
  }
}

}  // namespace

pal::FileLock::FileLock(const char* path, uint32_t waitMs)
    : fd_{open(NativePath{path}.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly)} {
  if (fd_ >= 0 && !lockWithin(fd_, waitMs)) {
    const int error = errno;
    close(std::exchange(fd_, -1));
    errno = error;
  }
}

pal::FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // which releases the lock
}
int palFileClose(FILE* file) { return std::fclose(file); }

uint32_t palFileRead(void* buffer, uint32_t size, uint32_t count, FILE* file) {
  return static_cast<uint32_t>(std::fread(buffer, size, count, file));
}

uint32_t palFileWrite(const void* buffer, uint32_t size, uint32_t count, FILE* file) {
  return size != 0 && count != 0 ? static_cast<uint32_t>(std::fwrite(buffer, size, count, file)) : 0;
}

int32_t palFileTell(FILE* file) {
  const off_t position = ftello(file);
  return position <= INT32_MAX ? static_cast<int32_t>(position) : -1;
}

int palFFlush(FILE* file) { return std::fflush(file); }
int palFileSeek(FILE* file, int32_t offset, int whence) { return std::fseek(file, offset, whence); }
char* palAsciiFileGets(char* buffer, int size, FILE* file) { return std::fgets(buffer, size, file); }
int palFileRemove(const char* path) { return std::remove(NativePath{path}.c_str()); }
int palFileAccess(const char* path, int mode) { return access(NativePath{path}.c_str(), mode); }

int palFileRename(const char* oldPath, const char* newPath) {
  return std::rename(NativePath{oldPath}.c_str(), NativePath{newPath}.c_str());
}

int palFprintf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = printTo(file != stderr ? file : nullptr, format, args);
  va_end(args);
  return length;
}

int palAsciiFprintf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = printTo(file, format, args);
  va_end(args);
  return length;
}

int palFscanf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = std::vfscanf(file != nullptr ? file : stdin, format, args);
  va_end(args);
  return count;
}

namespace pal {

NativePath::NativePath(const char* path)
    : path_{path != nullptr ? palPortMapPath(path, buffer_, sizeof buffer_) : ""} {}

AtomicFile::AtomicFile(const char* path) : path_{path} {
  removeAbandonedDrafts(path);
  // A name of its own, beside the file so that the rename stays on one file system: a writer in another process must
  // neither empty this one's draft nor rename it over the file half written. mkostemp gives only the owner access.
  for (uint32_t attempt = 0; attempt < kDraftAttempts && !stream_; ++attempt) {
    if (palSprintf(temporary_, sizeof temporary_, "%s%s", path_.c_str(), kDraftSuffix) < 0) return;
    const int fd = mkostemp(temporary_, O_CLOEXEC);
    if (fd < 0) return;
    if (!holdDraft(fd)) {
      close(fd);  // another process took it for abandoned in the moment before the lock, and removes it
      continue;
    }
    stream_.reset(fdopen(fd, "w"));
    if (!stream_) {
      unlink(temporary_);
      close(fd);
    }
  }
}

AtomicFile::~AtomicFile() {
  if (stream_) unlink(temporary_);  // before the stream closes and lets go of the draft
}

qebResult_t AtomicFile::commit() {
  if (!stream_) return QEB_RESULT_SYS_FILE_OPEN_FAILED;
  // The rename comes before the close, which would let go of the draft while it still has its own name.
  const bool durable = std::fflush(stream()) == 0 && !std::ferror(stream()) && fsync(fileno(stream())) == 0;
  if (!durable || std::rename(temporary_, path_.c_str()) != 0) {
    unlink(temporary_);
    stream_.reset();
    return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  }
  stream_.reset();  // the contents are durable by now, whatever the close says
  syncDirectoryOf(path_.c_str());
  return QEB_RESULT_OK;
}

void AtomicFile::removeAbandonedDrafts(const char* path) {
  char stem[PATH_MAX];
  if (palSprintf(stem, sizeof stem, "%s.", NativePath{path}.c_str()) >= 0) removeAbandonedDraftsAt(stem);
}

}  // namespace pal
