#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "pal/os/palFileRule.h"
#include "pal/os/palOwnFile.h"
#include "pal/os/palRetry.h"
#include "pal/os/palStaticMutex.h"

using pal::Purpose;
using pal::Reached;

namespace {

// Nothing at the name is followed, and the open of a FIFO or a device does not wait for the other end.
constexpr int kOwnFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kOthersAccess = 0077;  // the group's and everybody's
constexpr mode_t kOwnerOnlyFolder = 0700;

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

// `names` is how many the file may have: one, or more where the others are known to be the library's own.
Refusal judgeFile(const struct stat& status, Purpose purpose, nlink_t names) {
  const Refusal refusal = judge(status, S_IFREG);
  if (refusal != Refusal::kNone || purpose == Purpose::kRemove) return refusal;
  return pal::hasOtherNames(status.st_nlink, names) ? Refusal::kLinked : Refusal::kNone;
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
    if (*path == '\0') {  // no path, as one that the port cannot map: it has no folder, not the current one
      name = path;
      return;
    }
    const char* slash = std::strrchr(path, '/');
    name = slash != nullptr ? slash + 1 : path;
    const int length = slash == nullptr ? 0 : std::max(1, static_cast<int>(slash - path));
    palSprintf(folder, sizeof folder, "%.*s", length != 0 ? length : 1, length != 0 ? path : ".");
  }
  char folder[PATH_MAX] = {};
  const char* name;
};

// The folder of one of the library's own files, open, and the process user's own. It is made private only once what
// lies at the name in it has been judged, so that no folder is changed for a thing that is not used, such as /dev for
// a link to /dev/zero.
class Folder {
 public:
  // A symlink at the folder's name is not followed: it is no folder of ours, and what it leads to is not made private.
  Folder(const char* path, pal::Refused& refused) : path_{path}, fd_{openFolder(reached_)}, refused_{refused} {
    const bool found = fd_ >= 0 ? fstat(fd_, &status_) == 0
                                : reached_ && errno != ENOENT &&
                                      fstatat(reached_.folder(), reached_.name(), &status_, AT_SYMLINK_NOFOLLOW) == 0;
    Refusal refusal = found ? judge(status_, S_IFDIR) : unknownUnless(found, fd_ >= 0 ? errno : ENOENT, refused_);
    if (refusal == Refusal::kNone && found && isShared(status_)) refusal = Refusal::kShared;
    if (refusal == Refusal::kNone) return;
    if (fd_ >= 0) close(std::exchange(fd_, -1));
    note(refused_, refusal, status_, path_);
    refused_.folder = true;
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
    if (isPortRoot()) return true;  // which the port judged, and which others may enter if its owner lets them
    const Refusal refusal = ::keepPrivate(status_, [this] { return fchmod(fd_, kOwnerOnlyFolder); });
    if (refusal == Refusal::kNone) return true;
    note(refused_, refusal, status_, path_);
    errno = EPERM;
    return false;
  }

 private:
  bool isPortRoot() const { return reached_.folder() != AT_FDCWD && std::strcmp(reached_.name(), ".") == 0; }

  static int openFolder(const Reached& folder) {
    if (!folder) return -1;  // with the walk's errno
    return pal::retryInterrupted([&] {
      return openat(folder.folder(), folder.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    });
  }

  const char* path_;
  const Reached reached_{path_};
  struct stat status_ {};
  int fd_;
  pal::Refused& refused_;
};

// As many symlinks as the kernel follows in one path.
constexpr int kMostLinks = 40;

bool isTrusted(uid_t owner) { return owner == geteuid() || owner == 0; }

// Whether users other than the process's may rename or remove what lies in the folder: where anybody may write it, or
// its group may, but for the sticky bit, which keeps each name to its owner. Nothing here reads the system's databases
// of users and groups, from a process whose other threads may be reading them too, so a group is taken for one that
// others may be in.
bool othersMayChange(const struct stat& status) {
  return (status.st_mode & S_ISVTX) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The way to the folder of what a symlink at a file's name leads to, walked from the top one name at a time, each
// symlink on it taken as the names of its text. Each folder and symlink on it must be the process user's or the
// system's, and no folder one that others may change; else another user would choose where the file lies, and which
// folder is made private. The folder at the end, the file's own, is judged as such. Nothing is opened but to be looked
// at, nothing made or changed; a name that is missing, no folder or out of reach is left to the open, which reaches
// nothing there either.
class Way {
 public:
  Way(const char* shownAs, const char* target, pal::Refused& refused)
      : shownAs_{shownAs}, target_{target}, refused_{refused} {}
  ~Way() {
    if (at_ >= 0) close(at_);
  }
  Way(const Way&) = delete;
  Way& operator=(const Way&) = delete;

  // False, with what was refused noted, where something on the way to the target's folder is another's to change.
  bool judged() {
    const FolderAndName file{target_};
    const FolderAndName folder{file.folder};
    if (palSprintf(rest_, sizeof rest_, "%s", folder.folder) < 0 || !startAt(rest_[0] == '/' ? "/" : ".")) return true;
    for (;;) {
      const char* start = rest_ + std::strspn(rest_, "/");
      const size_t length = std::strcspn(start, "/");
      if (length == 0 || length > NAME_MAX) return true;
      char name[NAME_MAX + 1];
      std::memcpy(name, start, length);
      name[length] = '\0';
      std::memmove(rest_, start + length, std::strlen(start + length) + 1);
      const Step next = step(name);
      if (next != Step::kOn) return next == Step::kLeft;
    }
  }

 private:
  enum class Step : uint8_t { kOn, kLeft, kRefused };

  bool startAt(const char* top) {
    if (at_ >= 0) close(at_);
    at_ = pal::retryInterrupted([&] { return open(top, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    shown_[0] = '\0';
    shownLength_ = 0;
    return at_ >= 0;
  }

  Step step(const char* name) {
    const size_t before = shownLength_;
    const int written = palSprintf(shown_ + before, sizeof shown_ - before, "/%s", name);
    shownLength_ = written > 0 ? before + static_cast<size_t>(written) : before;
    const int next = pal::retryInterrupted([&] { return openat(at_, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (next < 0) return Step::kLeft;
    struct stat status {};
    if (fstat(next, &status) != 0) {
      refused_.error = errno;
      close(next);
      return refuse(Refusal::kUnknown, status);
    }
    if (S_ISLNK(status.st_mode)) {
      const Step followed = follow(next, status, before);
      close(next);
      return followed;
    }
    if (!S_ISDIR(status.st_mode)) {
      close(next);
      return Step::kLeft;
    }
    close(at_);
    at_ = next;
    return isTrusted(status.st_uid) && !othersMayChange(status) ? Step::kOn : refuse(Refusal::kWay, status);
  }

  // The symlink's text, read from the symlink that was looked at, takes the place of its name on the way.
  Step follow(int link, const struct stat& status, size_t shownBefore) {
    if (!isTrusted(status.st_uid)) return refuse(Refusal::kWay, status);
    char text[PATH_MAX];
    const ssize_t length = readlinkat(link, "", text, sizeof text);
    if (++links_ > kMostLinks || length <= 0 || static_cast<size_t>(length) >= sizeof text) return Step::kLeft;
    char rest[sizeof rest_];
    if (palSprintf(rest, sizeof rest, "%.*s/%s", static_cast<int>(length), text, rest_) < 0) return Step::kLeft;
    std::memcpy(rest_, rest, sizeof rest_);
    shownLength_ = shownBefore;
    shown_[shownLength_] = '\0';
    return text[0] != '/' || startAt("/") ? Step::kOn : Step::kLeft;
  }

  Step refuse(Refusal refusal, const struct stat& status) {
    refused_.refusal = refusal;
    refused_.status = status;
    // Cut short, it still names the database first; what cannot be looked at is named alone.
    if (refusal == Refusal::kUnknown) {
      palSprintf(refused_.path, sizeof refused_.path, "%s", shown_);
    } else {
      palSprintf(refused_.path, sizeof refused_.path, "%s, a symlink to %s, is reached through %s", shownAs_, target_,
                 shown_);
    }
    errno = refusal == Refusal::kUnknown ? refused_.error : EPERM;
    return Step::kRefused;
  }

  const char* shownAs_;
  const char* target_;
  pal::Refused& refused_;
  char rest_[PATH_MAX * 2] = {};  // the names still to walk
  char shown_[PATH_MAX] = {};     // the way walked so far, for the log
  size_t shownLength_ = 0;
  int at_ = -1;
  int links_ = 0;
};

}  // namespace

int pal::takeAt(int folder, const char* name, int flags, const char* shownAs, Refused& refused, Purpose purpose,
                nlink_t names) {
  const auto take = [&] { return openat(folder, name, (flags & ~O_TRUNC) | kOwnFileFlags, kOwnerOnly); };
  const int fd = flags >= 0 ? pal::retryInterrupted(take) : -1;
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
  if (fd >= 0 && (flags & O_TRUNC) != 0 && pal::retryInterrupted([&] { return ftruncate(fd, 0); }) != 0) {
    close(fd);
    return -1;
  }
  errno = !found ? ENOENT : flags >= 0 ? error : 0;
  return fd;
}

namespace {

// The same at a path: its folder is judged first, and made private last, once the name in it has been. A folder where
// nothing lies at the name is left as it is, as nothing in it is used: the one at the end of a symlink to nothing, say,
// which may be anybody's folder of photos.
int takeOwn(const char* native, int flags, const char* shownAs, pal::Refused& refused, nlink_t names = 1) {
  const FolderAndName parts{native};
  Folder folder{parts.folder, refused};
  if (folder.fd() < 0) return -1;
  const int fd = takeAt(folder.fd(), parts.name, flags, shownAs, refused, Purpose::kUse, names);
  if (refused.refusal != Refusal::kNone) return -1;
  const int error = errno;
  if (fd < 0 && error == ENOENT) return -1;
  if (folder.keptPrivate()) {
    errno = error;
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// takeOwn for the file that a symlink at the path leads to, where one is followed, once the way to its folder has been
// judged; what it names is then reached as any path is. A file reached through a way that another user may change is
// refused, and no folder on the way or at its end is made private.
int takeFollowed(const char* native, pal::OwnFile::Follow follow, int flags, pal::Refused& refused, nlink_t names) {
  char resolved[PATH_MAX];
  const char* target = follow == pal::OwnFile::Follow::kLink ? pal::followLink(native, resolved) : native;
  if (target != native && !Way{native, target, refused}.judged()) return -1;
  return takeOwn(target, flags, native, refused, names);
}

}  // namespace

// A thing is remembered by its device and inode; one whose status could not be read has neither, and is named each
// time.
void pal::nameRefused(const Refused& refused) {
  const pal::Log log{pal::kSystemGeneral};
  if (refused.refusal == Refusal::kNone) return;
  if (refused.refusal != Refusal::kUnknown && !pal::isFirstSighting(log, refused.status, pal::Sighting::kRead)) return;
  char text[PATH_MAX + 128];
  pal::describe(refused, text, sizeof text);
  log.error("%s\n", text);
}

const char* pal::followOwnLink(const char* native, char (&resolved)[PATH_MAX]) {
  const char* target = followLink(native, resolved);
  Refused refused;
  if (target == native || Way{native, target, refused}.judged()) return target;
  nameRefused(refused);
  return nullptr;
}

const char* pal::followLink(const char* native, char (&resolved)[PATH_MAX]) {
  char target[PATH_MAX];
  const Reached reached{native};
  const ssize_t length = reached ? readlinkat(reached.folder(), reached.name(), target, sizeof target) : -1;
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return native;
  const int size = static_cast<int>(length);
  const int written =
      target[0] == '/' ? palSprintf(resolved, sizeof resolved, "%.*s", size, target)
                       : palSprintf(resolved, sizeof resolved, "%s/%.*s", FolderAndName{native}.folder, size, target);
  return written >= 0 ? resolved : native;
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

pal::OwnFile::OwnFile(const char* path, int flags, Follow follow, uint32_t ownNames) {
  const NativePath native{path};
  fd_ = takeFollowed(native.c_str(), follow, flags, refused_, 1 + ownNames);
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
  Refused refused;
  takeFollowed(native.c_str(), follow, -1, refused, 1 + ownNames);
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

namespace {

// "DATABASE, a symlink to TARGET, is reached through PATH, " and what lies at PATH.
void describeWay(const pal::Refused& refused, char* text, size_t size) {
  const struct stat& status = refused.status;
  const char* path = refused.path;
  const auto owner = static_cast<unsigned>(status.st_uid);
  if (S_ISLNK(status.st_mode)) {
    palSprintf(text, size, "%s, a symlink of another user's (uid %u): it is not used", path, owner);
  } else if (!isTrusted(status.st_uid)) {
    palSprintf(text, size, "%s, another user's (uid %u): it is not used", path, owner);
  } else if ((status.st_mode & S_IWOTH) != 0) {
    palSprintf(text, size, "%s, which anybody may change: it is not used", path);
  } else {
    palSprintf(text, size, "%s, which the members of its group (gid %u) may change: it is not used", path,
               static_cast<unsigned>(status.st_gid));
  }
}

}  // namespace

void pal::describe(const Refused& refused, char* text, size_t size) {
  const char* path = refused.path;
  switch (refused.refusal) {
    case Refusal::kNotAFile:
      if (refused.folder) {
        palSprintf(text, size, "%s is %s, not a folder: nothing of this library's is kept there", path,
                   pal::kindOfFile(refused.status.st_mode));
      } else {
        palSprintf(text, size, "%s is %s, not a file: it cannot be read", path,
                   pal::kindOfFile(refused.status.st_mode));
      }
      return;
    case Refusal::kOthers:
      palSprintf(text, size, "%s is another user's (uid %u): it is not used", path,
                 static_cast<unsigned>(refused.status.st_uid));
      return;
    case Refusal::kLinked:
      pal::describeSecondName(text, size, path, static_cast<unsigned>(refused.status.st_nlink));
      return;
    case Refusal::kShared:
      palSprintf(text, size, "%s is open to others, and cannot be made its owner's alone: it is not used", path);
      return;
    case Refusal::kUnknown:
      palSprintf(text, size, "The status of %s cannot be read (%s): it is not used, and is left as it is", path,
                 std::strerror(refused.error));
      return;
    case Refusal::kWay: describeWay(refused, text, size); return;
    case Refusal::kNone: palSprintf(text, size, "%s", path); return;
  }
}
