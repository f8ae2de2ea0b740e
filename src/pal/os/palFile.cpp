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

using pal::Reached;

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

FILE* palFileOpen(const char* path, const char* mode) { return std::fopen(Reached{path}.c_str(), mode); }

namespace {

constexpr mode_t kOwnerOnly = 0600;  // for files that hold fingerprints

constexpr char kDraftLetters[] = "XXXXXX";  // that mkostemp replaces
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
constexpr mode_t kOthersAccess = 0077;  // the group's and everybody's
constexpr mode_t kOwnerOnlyFolder = 0700;

const char* kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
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

using pal::Refusal;

// What a name of the library's own holds, by what fstat found there: a thing of the kind wanted, whose owner is the
// process's user. Others' access is a matter apart, since it can be taken away.
Refusal judge(const struct stat& status, mode_t kind) {
  if ((status.st_mode & S_IFMT) != kind) return Refusal::kNotAFile;
  return status.st_uid == geteuid() ? Refusal::kNone : Refusal::kOthers;
}

// Why a name is taken: for a file to be used, which must have no other name, since whatever is written or made
// private through it would reach the file at that other name too; or for a draft to be removed, by its name alone, so
// that a second name that a kill left it keeps the file as it is.
enum class Purpose : bool { kUse, kRemove };

// `names` is how many the file may have: one, or more where the others are known to be the library's own.
Refusal judgeFile(const struct stat& status, Purpose purpose, nlink_t names) {
  const Refusal refusal = judge(status, S_IFREG);
  if (refusal != Refusal::kNone || purpose == Purpose::kRemove) return refusal;
  return status.st_nlink > names ? Refusal::kLinked : Refusal::kNone;
}

// A folder that others share by its sticky bit, such as /tmp, is theirs too: it is not taken from them.
bool isShared(const struct stat& status) { return (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0; }

// Takes the group's and everybody's access away with `makePrivate`, which returns 0 or -1.
template <typename MakePrivate>
Refusal keepPrivate(const struct stat& status, MakePrivate makePrivate) {
  return (status.st_mode & kOthersAccess) == 0 || makePrivate() == 0 ? Refusal::kNone : Refusal::kShared;
}

void note(pal::Refused& refused, Refusal refusal, const struct stat& status, const char* path) {
  refused.refusal = refusal;
  refused.status = status;
  palSprintf(refused.path, sizeof refused.path, "%s", path);
}

// A status that cannot be read, such as one whose time stamps this build's calls cannot hold, says nothing of what lies
// there: neither that it is one of ours nor that it is not. Nothing there is used, and the cause is named.
Refusal unknownUnless(bool found, int error, pal::Refused& refused) {
  if (found || error == ENOENT) return Refusal::kNone;
  refused.error = error;
  return Refusal::kUnknown;
}

// A path split at its last slash: the folder ("." for a bare name, "/" for one at the top) and the name in it.
struct FolderAndName {
  explicit FolderAndName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    name = slash != nullptr ? slash + 1 : path;
    const int length = slash == nullptr ? 0 : std::max(1, static_cast<int>(slash - path));
    palSprintf(folder, sizeof folder, "%.*s", length != 0 ? length : 1, length != 0 ? path : ".");
  }
  char folder[PATH_MAX];
  const char* name;
};

// The folder of one of the library's own files, open, and the process user's own. It is made private only once what
// lies at the name in it has been judged, so that no folder is changed for a thing that is not used, such as /dev for
// a link to /dev/zero.
class Folder {
 public:
  // A symlink at the folder's name is not followed: it is no folder of ours, and what it leads to is not made private.
  Folder(const char* path, pal::Refused& refused) : path_{path}, fd_{openFolder(reached_.c_str())}, refused_{refused} {
    const bool found = fd_ >= 0 ? fstat(fd_, &status_) == 0 : errno != ENOENT && lstat(reached_.c_str(), &status_) == 0;
    Refusal refusal = found ? judge(status_, S_IFDIR) : unknownUnless(found, fd_ >= 0 ? errno : ENOENT, refused_);
    if (refusal == Refusal::kNone && found && isShared(status_)) refusal = Refusal::kShared;
    if (refusal == Refusal::kNone) return;
    if (fd_ >= 0) close(std::exchange(fd_, -1));
    note(refused_, refusal, status_, path_);
    errno = refusal == Refusal::kNotAFile ? ENOTDIR : refusal == Refusal::kUnknown ? refused_.error : EPERM;
  }
  ~Folder() {
    if (fd_ >= 0) close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  // Takes others' access away. False, with the cause noted, if it cannot be.
  bool keptPrivate() {
    if (fd_ < 0) return false;
    const Refusal refusal = ::keepPrivate(status_, [this] { return fchmod(fd_, kOwnerOnlyFolder); });
    if (refusal == Refusal::kNone) return true;
    note(refused_, refusal, status_, path_);
    errno = EPERM;
    return false;
  }

 private:
  static int openFolder(const char* path) {
    return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }

  const char* path_;
  const Reached reached_{path_};
  struct stat status_ {};
  int fd_;
  pal::Refused& refused_;
};

// What lies at the name in the folder, judged as one of the library's own files and made private if it is one. With
// flags it is opened, and the open file returned; without (-1) it is only looked at. -1 with errno otherwise, EINVAL
// or EPERM for a thing refused, which is noted as shown.
int takeAt(int folder, const char* name, int flags, const char* shownAs, pal::Refused& refused,
           Purpose purpose = Purpose::kUse, nlink_t names = 1) {
  // Nothing is emptied before it is judged.
  const int fd = flags >= 0 ? openat(folder, name, (flags & ~O_TRUNC) | kOwnFileFlags, kOwnerOnly) : -1;
  const int error = errno;
  if (fd < 0 && flags >= 0 && error == EEXIST) return -1;  // what an exclusive open found is not its to judge
  // A symlink refuses the open (ELOOP), and so may a directory (EISDIR) or a FIFO without a reader (ENXIO).
  struct stat status {};
  const bool found = fd >= 0 ? fstat(fd, &status) == 0 : fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
  Refusal refusal = found ? judgeFile(status, purpose, names) : unknownUnless(found, errno, refused);
  if (found && refusal == Refusal::kNone && purpose == Purpose::kUse) {
    const auto makePrivate = [&] { return fd >= 0 ? fchmod(fd, kOwnerOnly) : fchmodat(folder, name, kOwnerOnly, 0); };
    refusal = keepPrivate(status, makePrivate);
  }
  if (refusal != Refusal::kNone) {
    if (fd >= 0) close(fd);
    note(refused, refusal, status, shownAs);
    errno = refusal == Refusal::kNotAFile ? EINVAL : refusal == Refusal::kUnknown ? refused.error : EPERM;
    return -1;
  }
  if (fd >= 0 && (flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  errno = error;
  return fd;
}

// The same at a path: its folder is judged first, and made private last, once the name in it has been.
int takeOwn(const char* native, int flags, const char* shownAs, pal::Refused& refused, nlink_t names = 1) {
  const FolderAndName parts{native};
  Folder folder{parts.folder, refused};
  if (folder.fd() < 0) return -1;
  const int fd = takeAt(folder.fd(), parts.name, flags, shownAs, refused, Purpose::kUse, names);
  if (refused.refusal != Refusal::kNone) return -1;
  const int error = errno;
  if (folder.keptPrivate()) {
    errno = error;
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// A thing is remembered by its device and inode; one whose status could not be read has neither, and is named each
// time.
void nameRefused(const pal::Refused& refused) {
  const pal::Log log{pal::kSystemGeneral};
  if (refused.refusal == Refusal::kNone) return;
  if (refused.refusal != Refusal::kUnknown && !pal::isFirstSighting(log, refused.status, pal::Sighting::kRead)) return;
  char text[PATH_MAX + 128];
  pal::describe(refused, text, sizeof text);
  log.error("%s\n", text);
}

// The file that a symlink at the path leads to, where one is followed. What it names is reached as any path is.
const char* followed(const char* native, pal::OwnFile::Follow follow, char (&resolved)[PATH_MAX]) {
  return follow == pal::OwnFile::Follow::kLink ? pal::followLink(native, resolved) : native;
}

}  // namespace

const char* pal::followLink(const char* native, char (&resolved)[PATH_MAX]) {
  char target[PATH_MAX];
  const ssize_t length = readlink(Reached{native}.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return native;
  const int size = static_cast<int>(length);
  const int written =
      target[0] == '/' ? palSprintf(resolved, sizeof resolved, "%.*s", size, target)
                       : palSprintf(resolved, sizeof resolved, "%s/%.*s", FolderAndName{native}.folder, size, target);
  return written >= 0 ? resolved : native;
}

namespace {

constexpr size_t kDraftEnd = sizeof pal::kDraftMark - 1 + sizeof kDraftLetters - 1;

// A draft's name is its file's name (any file's, if that is empty), the mark and mkostemp's six letters and digits.
bool isDraftOf(std::string_view entry, std::string_view file) {
  if (entry.size() <= kDraftEnd || (!file.empty() && entry.size() != file.size() + kDraftEnd)) return false;
  const std::string_view end = entry.substr(entry.size() - kDraftEnd);
  return entry.starts_with(file) && end.starts_with(pal::kDraftMark) &&
         std::ranges::all_of(end.substr(sizeof pal::kDraftMark - 1),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The name may meanwhile have been renamed over the file, or given to a new draft; only what was locked goes.
// Anything but a regular file at a draft's name was not made by a writer, and is left where it is.
void removeIfAbandoned(int folder, const char* name, const char* shownAs, bool (*isAbandoned)(int fd)) {
  pal::Refused refused;
  const pal::Descriptor draft{takeAt(folder, name, O_RDONLY, shownAs, refused, Purpose::kRemove)};
  nameRefused(refused);
  if (!draft) return;
  struct stat locked {};
  struct stat named {};
  if (lock(draft.get(), LOCK_EX | LOCK_NB) && (isAbandoned == nullptr || isAbandoned(draft.get())) &&
      fstat(draft.get(), &locked) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
    unlinkat(folder, name, 0);  // the name only: a draft that is a second name of a file leaves that file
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

bool pal::draftTemplate(const char* nativePath, char (&draft)[PATH_MAX]) {
  return palSprintf(draft, sizeof draft, "%s%s%s", nativePath, kDraftMark, kDraftLetters) >= 0;
}

namespace {

void removeDrafts(const char* folder, std::string_view file, std::string_view shownFolder,
                  bool (*isAbandoned)(int fd)) {
  const pal::Handle<DIR*, closedir> listing{
      opendir(pal::Reached{folder}.c_str())};  // best effort, and no tracked memory
  if (!listing) return;
  char shownAs[PATH_MAX];
  while (const dirent* entry = readdir(listing.get())) {
    if (!isDraftOf(entry->d_name, file)) continue;
    palSprintf(shownAs, sizeof shownAs, "%.*s%s", static_cast<int>(shownFolder.size()), shownFolder.data(),
               entry->d_name);
    removeIfAbandoned(dirfd(listing.get()), entry->d_name, shownAs, isAbandoned);
  }
}

}  // namespace

void pal::removeAbandonedDraftsOf(const char* nativePath, bool (*isAbandoned)(int fd)) {
  const char* slash = std::strrchr(nativePath, '/');
  char folder[PATH_MAX];
  const int folderLength = slash != nullptr ? static_cast<int>(slash - nativePath) + 1 : 0;
  palSprintf(folder, sizeof folder, "%.*s.", folderLength, nativePath);
  const std::string_view file = slash != nullptr ? slash + 1 : nativePath;
  if (!file.empty()) removeDrafts(folder, file, {nativePath, static_cast<size_t>(folderLength)}, isAbandoned);
}

void pal::removeAbandonedDraftsIn(const char* folder) {
  const NativePath native{folder};
  char shown[PATH_MAX];
  palSprintf(shown, sizeof shown, "%s/", native.c_str());
  removeDrafts(native.c_str(), {}, shown, nullptr);
}

FILE* pal::openPrivate(const char* path, const char* mode) {
  const int flags = openFlagsOf(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(Reached{path}.c_str(), flags | O_CLOEXEC, kOwnerOnly);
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

pal::Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}
pal::Descriptor::Descriptor(Descriptor&& other) noexcept : fd_{other.release()} {}
pal::Descriptor& pal::Descriptor::operator=(Descriptor&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}
int pal::Descriptor::release() { return std::exchange(fd_, -1); }

pal::OwnFile::OwnFile(const char* path, int flags, Follow follow, uint32_t ownNames) {
  const NativePath native{path};
  char resolved[PATH_MAX];
  fd_ = takeOwn(followed(native.c_str(), follow, resolved), flags, native.c_str(), refused_, 1 + ownNames);
  nameRefused(refused_);
}

pal::OwnFile::OwnFile(int folder, const char* name, int flags, const char* shownAs) {
  fd_ = takeAt(folder, name, flags, shownAs, refused_);
  nameRefused(refused_);
}

pal::OwnFile::~OwnFile() {
  if (fd_ >= 0) close(fd_);
}

int pal::OwnFile::release() { return std::exchange(fd_, -1); }

pal::File pal::OwnFile::stream(const char* mode) {
  if (fd_ < 0) return File{};
  File file{fdopen(fd_, mode)};
  if (file) fd_ = -1;
  return file;
}

int pal::createPrivate(const char* path) {
  const OwnFile made{path, O_WRONLY | O_CREAT | O_EXCL};
  if (made) return 0;
  // What is there already is looked at, never opened, and must be a file of the library's own.
  if (errno != EEXIST) return -1;
  errno = isOwnFile(path, OwnFile::Follow::kLink) ? EEXIST : EINVAL;
  return -1;
}

bool pal::isOwnFile(const char* path, OwnFile::Follow follow, uint32_t ownNames) {
  const NativePath native{path};
  char resolved[PATH_MAX];
  Refused refused;
  takeOwn(followed(native.c_str(), follow, resolved), -1, native.c_str(), refused, 1 + ownNames);
  nameRefused(refused);
  return refused.refusal == Refusal::kNone;
}

bool pal::isOwnFolderOf(const char* path) {
  const NativePath native{path};
  const FolderAndName parts{native.c_str()};
  Refused refused;
  Folder folder{parts.folder, refused};
  const bool own = folder.keptPrivate();
  nameRefused(refused);
  return own;
}

int pal::openOwnFile(const char* nativePath, int flags, Refused& refused) {
  return takeOwn(nativePath, flags, nativePath, refused);
}

void pal::describe(const Refused& refused, char* text, size_t size) {
  const char* path = refused.path;
  switch (refused.refusal) {
    case Refusal::kNotAFile:
      if (S_ISREG(refused.status.st_mode)) {
        palSprintf(text, size, "%s is a file, not a folder: nothing of this library's is kept there", path);
      } else {
        palSprintf(text, size, "%s is %s, not a file: it cannot be read", path, kindOf(refused.status.st_mode));
      }
      return;
    case Refusal::kOthers:
      palSprintf(text, size, "%s is another user's (uid %u): it is not used", path,
                 static_cast<unsigned>(refused.status.st_uid));
      return;
    case Refusal::kLinked:
      palSprintf(text, size, "%s has another name too (%u links): it is not used", path,
                 static_cast<unsigned>(refused.status.st_nlink));
      return;
    case Refusal::kShared:
      palSprintf(text, size, "%s is open to others, and cannot be made its owner's alone: it is not used", path);
      return;
    case Refusal::kUnknown:
      palSprintf(text, size, "The status of %s cannot be read (%s): it is not used, and is left as it is", path,
                 std::strerror(refused.error));
      return;
    case Refusal::kNone: palSprintf(text, size, "%s", path); return;
  }
}

bool pal::makePrivate(const char* path) { return chmod(Reached{path}.c_str(), kOwnerOnly) == 0; }

int pal::linkFile(const char* existing, const char* name) {
  return link(Reached{existing}.c_str(), Reached{name}.c_str());
}
int pal::unlinkFile(const char* path) { return unlink(Reached{path}.c_str()); }
int pal::syncFile(const char* path) { return syncOpened(Reached{path}.c_str(), O_RDONLY); }
int pal::syncFolderOf(const char* path) { return syncDirectoryOf(Reached{path}.c_str()); }

bool pal::sameFile(const char* first, const char* second) {
  struct stat one {};
  struct stat other {};
  return stat(Reached{first}.c_str(), &one) == 0 && stat(Reached{second}.c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool pal::isFile(const char* path) {
  struct stat status {};
  return lstat(Reached{path}.c_str(), &status) == 0 && S_ISREG(status.st_mode);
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

pal::FileLock::FileLock(const char* path, uint32_t waitMs) : fd_{OwnFile{path, O_RDWR | O_CREAT}.release()} {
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
int palFileRemove(const char* path) { return std::remove(Reached{path}.c_str()); }
int palFileAccess(const char* path, int mode) { return access(Reached{path}.c_str(), mode); }

int palFileRename(const char* oldPath, const char* newPath) {
  return std::rename(Reached{oldPath}.c_str(), Reached{newPath}.c_str());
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

namespace {

// Folders deeper than this in the port's folder are none of the library's.
constexpr size_t kDeepestName = 32;

// The names of a path below the port's folder, without the empty ones and ".", ".." taking away the one before it;
// none where ".." would leave the port's folder or there are too many.
size_t namesOf(std::string_view path, std::string_view (&names)[kDeepestName]) {
  size_t count = 0;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == ".." && count == 0) return 0;
    if (name == "..") {
      --count;
    } else if (count == kDeepestName || name.size() > NAME_MAX) {
      return 0;
    } else {
      names[count++] = name;
    }
  }
  return count;
}

bool isFolder(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// The walk stops at the first name that is missing, or that is no folder, which it holds open as it is without
// following it; the call is given the rest of the path from there, and fails as it would at that name.
Reached::Reached(const char* path) : path_{path} {
  const char* below = path_.c_str();
  const int top = palPortPathFolder(path_.c_str(), &below);
  if (top == AT_FDCWD) {
    palSprintf(reached_, sizeof reached_, "%s", below);
    return;
  }
  std::string_view names[kDeepestName];
  const size_t count = namesOf(below, names);
  folder_ = Descriptor{fcntl(top, F_DUPFD_CLOEXEC, 0)};
  size_t walked = 0;
  while (folder_ && walked + 1 < count && isFolder(folder_.get())) {
    char name[NAME_MAX + 1];
    palSprintf(name, sizeof name, "%.*s", static_cast<int>(names[walked].size()), names[walked].data());
    Descriptor next{openat(folder_.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (!next) break;
    folder_ = std::move(next);
    ++walked;
  }
  if (!folder_ || (count == 0 && *below != '\0')) return;  // an empty path, which no call takes
  // The root itself is "." in it: /proc/self/fd/N alone is a symlink, which lstat would take for one.
  int length =
      palSprintf(reached_, sizeof reached_, count == 0 ? "/proc/self/fd/%d/." : "/proc/self/fd/%d", folder_.get());
  for (size_t i = walked; i < count && length >= 0; ++i) {
    length = palSprintf(reached_ + length, sizeof reached_ - length, "/%.*s", static_cast<int>(names[i].size()),
                        names[i].data()) < 0
                 ? -1
                 : length + 1 + static_cast<int>(names[i].size());
  }
  if (length < 0) reached_[0] = '\0';
}

AtomicFile::AtomicFile(const char* path) : path_{path} {
  removeAbandonedDrafts(path);
  if (!isOwnFolderOf(path)) return;
  // A name of its own, beside the file so that the rename stays on one file system: a writer in another process must
  // neither empty this one's draft nor rename it over the file half written. mkostemp gives only the owner access.
  for (uint32_t attempt = 0; attempt < kDraftAttempts && !stream_; ++attempt) {
    if (!draftTemplate(path_.c_str(), temporary_)) return;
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

void AtomicFile::removeAbandonedDrafts(const char* path) { removeAbandonedDraftsOf(NativePath{path}.c_str()); }

}  // namespace pal
