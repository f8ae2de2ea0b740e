#include "port/host/way/rootWalk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace host {
namespace {

// The phone's folders are their owner's alone, as on a phone, whatever the umask: others could otherwise list the
// files in them, or put something of their own at a file's name.
constexpr mode_t kOwnerOnlyFolder = 0700;
constexpr mode_t kOthersAccess = 0077;
// As many symlinks as the kernel follows in one path.
constexpr int kMostLinks = 40;

bool isTrusted(uid_t owner) { return owner == geteuid() || owner == 0; }

// Whether the group is the caller's alone, as far as the system's databases tell: its list of members names nobody
// else, and no other user has it for his own group. A group that is not in them, or a database that cannot be read,
// may hold anyone.
bool isCallersAlone(gid_t group) {
  const struct group* entry = getgrgid(group);
  if (entry == nullptr) return false;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    const struct passwd* user = getpwnam(*member);
    if (user == nullptr || user->pw_uid != geteuid()) return false;
  }
  bool alone = true;
  setpwent();
  while (const struct passwd* user = getpwent()) {
    if (user->pw_gid == group && user->pw_uid != geteuid()) alone = false;
  }
  endpwent();
  return alone;
}

// Who, but the caller, may rename or remove what lies in a folder: anybody where anybody may write it, the members of
// its group where they may and the group is not the caller's alone; nobody where the sticky bit keeps each name to its
// owner.
enum class Others : uint8_t { kNobody, kAnybody, kGroup };

Others othersWhoMayChange(const struct stat& status) {
  if ((status.st_mode & S_ISVTX) != 0) return Others::kNobody;
  if ((status.st_mode & S_IWOTH) != 0) return Others::kAnybody;
  if ((status.st_mode & S_IWGRP) != 0 && !isCallersAlone(status.st_gid)) return Others::kGroup;
  return Others::kNobody;
}

// Others keep their own files in a folder that the sticky bit shares with them, such as /tmp.
bool isShared(const struct stat& status) { return (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0; }

int openFolderAt(int folder, const char* name, int how) {
  int fd = -1;
  do {
    fd = openat(folder, name, how | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the folder at the name, making it where it is missing. -1 with errno otherwise, and the call that failed.
int openOrMake(int folder, const char* name, int how, bool& made, const char*& call) {
  made = false;
  call = "open";
  int fd = openFolderAt(folder, name, how);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdirat(folder, name, kOwnerOnlyFolder) == 0) {
    made = true;
    fchmodat(folder, name, kOwnerOnlyFolder, 0);  // whatever the umask took away
  } else if (errno != EEXIST) {
    call = "create";
    return -1;
  }
  return openFolderAt(folder, name, how);
}

// Notes a stop at the path. False, for the step that stops.
bool stop(Walked& walked, Stop what, const char* at, uint32_t id = 0) {
  walked.stop = what;
  walked.id = id;
  std::snprintf(walked.at, sizeof walked.at, "%s", at[0] != '\0' ? at : "/");
  return false;
}

// A folder that others may change, for the stop of that kind.
bool stopOpen(Walked& walked, Stop what, const char* at, const struct stat& status, Others who) {
  walked.byGroup = who == Others::kGroup;
  return stop(walked, what, at, walked.byGroup ? status.st_gid : 0);
}

// A call that failed at the path, with the owner of what lies at the name if it is another user's, since that is
// most often why.
bool cannot(Walked& walked, const char* call, const char* at, int folder = -1, const char* name = nullptr) {
  const int error = errno;
  struct stat status {};
  walked.othersThing =
      name != nullptr && fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid != geteuid();
  stop(walked, Stop::kCannot, at, walked.othersThing ? status.st_uid : 0);
  walked.call = call;
  walked.error = error;
  return false;
}

// The root and the folders below it are the phone's own: the caller's, and not shared by a sticky bit.
bool isOwnFolder(const struct stat& status, Walked& walked, const char* at) {
  if (status.st_uid != geteuid()) return stop(walked, Stop::kOthersFolder, at, status.st_uid);
  if (isShared(status)) return stop(walked, Stop::kShared, at);
  return true;
}

// The walk to the root: the names still to walk, and the way walked so far, which messages show.
class Walk {
 public:
  // A walk of the way alone makes nothing, and judges the folder at its end as one on the way.
  enum class Of : bool { kRoot, kWay };

  Walk(const char* root, Walked& walked, Of of = Of::kRoot) : walked_{walked}, wayOnly_{of == Of::kWay} {
    walked_ = Walked{};
    walked_.root = root;
  }
  ~Walk() {
    if (at_ >= 0) close(at_);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int run() {
    if (std::snprintf(rest_, sizeof rest_, "%s", walked_.root) >= static_cast<int>(sizeof rest_ / 2)) {
      stop(walked_, Stop::kRootTooLong, walked_.root);
      return -1;
    }
    if (!startAtTop()) return -1;
    char name[NAME_MAX + 1];
    while (hasMore()) {
      if (!nextName(name) || !step(name)) return -1;
    }
    if (!wayOnly_ && !judgeRoot()) return -1;
    const int root = at_;
    at_ = -1;
    return root;
  }

 private:
  bool startAtTop() {
    if (at_ >= 0) close(at_);
    at_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    shownLength_ = 0;
    shown_[0] = '\0';
    return at_ >= 0 || cannot(walked_, "open", "/");
  }

  // What remains past the slashes and the names ".".
  static const char* nextOf(const char* rest) {
    for (;;) {
      rest += std::strspn(rest, "/");
      if (rest[0] != '.' || (rest[1] != '/' && rest[1] != '\0')) return rest;
      ++rest;
    }
  }
  bool hasMore() const { return *nextOf(rest_) != '\0'; }

  // Takes the next name of what remains; false for one too long.
  bool nextName(char (&name)[NAME_MAX + 1]) {
    const char* start = nextOf(rest_);
    const size_t length = std::strcspn(start, "/");
    if (length > NAME_MAX) return stop(walked_, Stop::kNameTooLong, walked_.root);
    std::memcpy(name, start, length);
    name[length] = '\0';
    std::memmove(rest_, start + length, std::strlen(start + length) + 1);
    return true;
  }

  bool step(const char* name) {
    const size_t before = shownLength_;
    const int written = std::snprintf(shown_ + before, sizeof shown_ - before, "/%s", name);
    shownLength_ = written > 0 && before + written < sizeof shown_ ? before + written : before;
    bool made = false;
    const char* call = "open";
    // The root is opened to be read, which one that the caller may not read, another user's, refuses at once.
    const int how = hasMore() || wayOnly_ ? O_PATH : O_RDONLY;
    const int next = wayOnly_ ? openFolderAt(at_, name, how) : openOrMake(at_, name, how, made, call);
    if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) return follow(name);
    if (next < 0) return cannot(walked_, call, shown_, at_, name);
    struct stat status {};
    if (fstat(next, &status) != 0) {
      cannot(walked_, "look at", shown_);
      close(next);
      return false;
    }
    close(at_);
    at_ = next;
    if (!hasMore() && !wayOnly_) return true;  // the root, which is judged as the phone's own
    if (!isTrusted(status.st_uid)) return stop(walked_, Stop::kOthersWay, shown_, status.st_uid);
    const Others who = othersOf(status);
    if (who != Others::kNobody) return stopOpen(walked_, Stop::kOpenWay, shown_, status, who);
    return true;
  }

  // The library reads no database of groups on the way that a symlink leads it, and takes any group for others'.
  Others othersOf(const struct stat& status) const {
    if (!wayOnly_ || (status.st_mode & S_ISVTX) != 0 || (status.st_mode & S_IWOTH) != 0) {
      return othersWhoMayChange(status);
    }
    return (status.st_mode & S_IWGRP) != 0 ? Others::kGroup : Others::kNobody;
  }

  // A symlink on the way is taken as the names of its text, from its folder or from the top. A folder that lies at the
  // name by now is walked into as any other.
  bool follow(const char* name) {
    struct stat status {};
    if (fstatat(at_, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return cannot(walked_, "look at", shown_);
    if (++links_ > kMostLinks) return stop(walked_, Stop::kTooManyLinks, walked_.root);
    if (S_ISDIR(status.st_mode)) return step(unshown(name));
    if (!S_ISLNK(status.st_mode)) return stop(walked_, Stop::kNotAFolder, shown_);
    if (!isTrusted(status.st_uid)) return stop(walked_, Stop::kOthersLink, shown_, status.st_uid);
    char target[PATH_MAX];
    const ssize_t length = readlinkat(at_, name, target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return cannot(walked_, "read", shown_);
    target[length] = '\0';
    char rest[sizeof rest_];
    if (std::snprintf(rest, sizeof rest, "%s/%s", target, rest_) >= static_cast<int>(sizeof rest)) {
      return stop(walked_, Stop::kLinkTooLong, walked_.root);
    }
    std::memcpy(rest_, rest, sizeof rest_);
    unshown(name);
    return target[0] != '/' || startAtTop();
  }

  // Takes the name off the way shown, for a step that walks it again.
  const char* unshown(const char* name) {
    shownLength_ -= std::min(shownLength_, std::strlen(name) + 1);
    shown_[shownLength_] = '\0';
    return name;
  }

  // The root is the caller's, and none but he may change what lies in it; one that others may enter keeps its mode.
  bool judgeRoot() {
    struct stat status {};
    const char* at = shownLength_ != 0 ? shown_ : "/";
    if (fstat(at_, &status) != 0) return cannot(walked_, "look at", at);
    if (!isOwnFolder(status, walked_, at)) return false;
    const Others who = othersWhoMayChange(status);
    if (who != Others::kNobody) return stopOpen(walked_, Stop::kOpenFolder, at, status, who);
    return true;
  }

  Walked& walked_;
  const bool wayOnly_;
  char rest_[PATH_MAX * 2] = {};  // the names still to walk
  char shown_[PATH_MAX] = {};     // the way walked so far, for messages
  size_t shownLength_ = 0;
  int at_ = -1;
  int links_ = 0;
};

// A folder below the root as the walk holds it: the root's descriptor is the caller's, and never closed here.
class HeldBelow {
 public:
  explicit HeldBelow(int root) : root_{root}, fd_{root} {}
  ~HeldBelow() { moveTo(root_); }
  HeldBelow(const HeldBelow&) = delete;
  HeldBelow& operator=(const HeldBelow&) = delete;

  int fd() const { return fd_; }
  void moveTo(int next) {
    if (fd_ != root_) close(fd_);
    fd_ = next;
  }
  // The folder, open, for the caller to close.
  int release() { return fd_ == root_ ? fcntl(root_, F_DUPFD_CLOEXEC, 0) : std::exchange(fd_, root_); }

 private:
  int root_;
  int fd_;
};

// One folder below the root, opened from the one before with no symlink followed, judged as the phone's own and, if
// asked, made its owner's alone. -1 where it stops the walk.
int stepBelow(int folder, const char* name, host::Below privacy, Walked& walked, const char* at) {
  bool made = false;
  const char* call = nullptr;
  // Made private through its descriptor, which one opened only as a place on the way cannot be.
  const int next = openOrMake(folder, name, privacy == host::Below::kOwnerOnly ? O_RDONLY : O_PATH, made, call);
  if (next < 0) {
    const int error = errno;
    struct stat status {};
    const bool found = fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    errno = error;
    if (found && S_ISLNK(status.st_mode)) {
      stop(walked, Stop::kLinkBelow, at);
    } else if (found && error == ENOTDIR) {
      stop(walked, Stop::kNotAFolder, at);
    } else {
      cannot(walked, call, at, folder, name);
    }
    return -1;
  }
  struct stat status {};
  bool kept = fstat(next, &status) == 0 || cannot(walked, "look at", at);
  kept = kept && isOwnFolder(status, walked, at);
  if (kept && !made && privacy == host::Below::kOwnerOnly && (status.st_mode & kOthersAccess) != 0 &&
      fchmod(next, kOwnerOnlyFolder) != 0) {
    walked.error = errno;
    kept = stop(walked, Stop::kCannotMakePrivate, at);
  }
  if (kept) return next;
  close(next);
  return -1;
}

}  // namespace

int walkToRoot(const char* root, Walked& walked) { return Walk{root, walked}.run(); }

int walkWay(const char* folder, Walked& walked) { return Walk{folder, walked, Walk::Of::kWay}.run(); }

int walkBelowRoot(int root, const char* shownRoot, const char* below, Below privacy, Walked& walked) {
  walked = Walked{};
  walked.root = shownRoot;
  char shown[PATH_MAX];
  size_t length =
      std::min(sizeof shown - 1, static_cast<size_t>(std::max(0, std::snprintf(shown, sizeof shown, "%s", shownRoot))));
  HeldBelow at{root};
  for (const char* rest = below + std::strspn(below, "/"); *rest != '\0'; rest += std::strspn(rest, "/")) {
    const size_t size = std::strcspn(rest, "/");
    if (size > NAME_MAX) {
      stop(walked, Stop::kNameTooLong, shown);
      return -1;
    }
    char name[NAME_MAX + 1];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(size), rest);
    rest += size;
    const int written = std::snprintf(shown + length, sizeof shown - length, "/%s", name);
    length = std::min(sizeof shown - 1, length + static_cast<size_t>(std::max(0, written)));
    const int next = stepBelow(at.fd(), name, privacy, walked, shown);
    if (next < 0) return -1;
    at.moveTo(next);
  }
  return at.release();
}

const char* describe(const Walked& walked, const char* subject, Paths paths, char* text, size_t size) {
  char root[PATH_MAX * 2];
  char at[PATH_MAX * 2];
  if (paths == Paths::kEscaped) {
    escapedPath(walked.root, root, sizeof root);
    escapedPath(walked.at, at, sizeof at);
  } else {
    std::snprintf(root, sizeof root, "%s", walked.root);
    std::snprintf(at, sizeof at, "%s", walked.at);
  }
  char others[64];
  if (walked.byGroup) {
    std::snprintf(others, sizeof others, "the members of its group (gid %u)", walked.id);
  } else {
    std::snprintf(others, sizeof others, "anybody");
  }
  const unsigned id = walked.id;
  // What lies on the way is named with the root that it keeps from being used, unless it lies at the root's own name.
  char what[128] = {};
  if (walked.stop == Stop::kOthersWay) std::snprintf(what, sizeof what, "another user's (uid %u)", id);
  if (walked.stop == Stop::kOpenWay) std::snprintf(what, sizeof what, "which %s may change", others);
  if (walked.stop == Stop::kOthersLink) std::snprintf(what, sizeof what, "a symlink of another user's (uid %u)", id);
  const bool atRoot = std::strcmp(walked.at, walked.root) == 0;
  switch (walked.stop) {
    case Stop::kOthersFolder:
      std::snprintf(text, size, "%s%s is another user's (uid %u): it is not used", subject, at, id);
      break;
    case Stop::kShared:
      std::snprintf(text, size,
                    "%s%s is shared with other users by its sticky bit, and is not made its owner's alone: it is not "
                    "used",
                    subject, at);
      break;
    case Stop::kOpenFolder:
      std::snprintf(text, size, "%s%s is a folder which %s may change: it is not used", subject, at, others);
      break;
    case Stop::kCannotMakePrivate:
      std::snprintf(text, size, "%s%s is open to others, and cannot be made its owner's alone (%s): it is not used",
                    subject, at, std::strerror(walked.error));
      break;
    case Stop::kOthersWay:
    case Stop::kOpenWay:
    case Stop::kOthersLink:
      if (atRoot) {
        std::snprintf(text, size, "%s%s is %s: it is not used", subject, root, what);
      } else {
        std::snprintf(text, size, "%s%s is reached through %s, %s: it is not used", subject, root, at, what);
      }
      break;
    case Stop::kLinkBelow:
      std::snprintf(text, size, "%s%s is a symlink, which is not followed in the phone's folders: it is not used",
                    subject, at);
      break;
    case Stop::kNotAFolder: std::snprintf(text, size, "%s%s is not a folder: it is not used", subject, at); break;
    case Stop::kTooManyLinks: std::snprintf(text, size, "%s%s leads through too many symlinks", subject, root); break;
    case Stop::kRootTooLong: std::snprintf(text, size, "%s%s is too long: it is not used", subject, root); break;
    case Stop::kNameTooLong:
      std::snprintf(text, size, "%s%s has a name too long for a folder: it is not used", subject, root);
      break;
    case Stop::kLinkTooLong:
      std::snprintf(text, size, "%s%s leads through symlinks too long to follow: it is not used", subject, root);
      break;
    case Stop::kCannot:
      if (walked.othersThing) {
        std::snprintf(text, size, "cannot %s %s (%s): it is another user's (uid %u)", walked.call, at,
                      std::strerror(walked.error), id);
      } else {
        std::snprintf(text, size, "cannot %s %s (%s)", walked.call, at, std::strerror(walked.error));
      }
      break;
    case Stop::kNone: std::snprintf(text, size, "%s%s", subject, root); break;
  }
  return text;
}

const char* escapedPath(const char* path, char* text, size_t size) {
  size_t length = 0;
  for (const char* c = path; *c != '\0' && length + 5 < size; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '\\') {
      length += std::snprintf(text + length, size - length, "\\\\");
    } else if (byte < 0x20 || byte >= 0x7f) {
      length += std::snprintf(text + length, size - length, "\\x%02x", byte);
    } else {
      text[length++] = *c;
    }
  }
  if (size != 0) text[length < size ? length : size - 1] = '\0';
  return text;
}

}  // namespace host
