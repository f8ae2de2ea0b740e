#include "port/host/rootWalk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

constexpr mode_t kOwnerOnlyFolder = 0700;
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

// Why others may rename or remove what lies in a folder: anybody may write it, or a group that is not the caller's
// alone, but for the sticky bit, which keeps each name to its owner. Null if they may not.
const char* openToOthers(const struct stat& status) {
  if ((status.st_mode & S_ISVTX) != 0) return nullptr;
  if ((status.st_mode & S_IWOTH) != 0) return "which anybody may change";
  if ((status.st_mode & S_IWGRP) != 0 && !isCallersAlone(status.st_gid)) return "which others of its group may change";
  return nullptr;
}

bool isShared(const struct stat& status) { return (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0; }

int openFolderAt(int folder, const char* name) {
  int fd = -1;
  do {
    fd = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class Walk {
 public:
  Walk(const char* root, char* why, size_t size) : root_{root}, why_{why}, size_{size} {
    std::snprintf(rest_, sizeof rest_, "%s", root);
  }
  ~Walk() {
    if (at_ >= 0) close(at_);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int run() {
    if (std::strlen(root_) >= sizeof rest_ / 2) {
      refuse("is too long");
      return -1;
    }
    if (!startAtTop()) return -1;
    char name[NAME_MAX + 1];
    while (hasMore()) {
      if (!nextName(name) || !step(name)) return -1;
    }
    if (!judgeRoot()) return -1;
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
    return at_ >= 0 || cannot("opened", "/");
  }

  // What remains past the slashes and the names ".".
  const char* nextOf(const char* rest) const {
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
    if (length > NAME_MAX) return refuse("has a name too long for a folder");
    std::memcpy(name, start, length);
    name[length] = '\0';
    std::memmove(rest_, start + length, std::strlen(start + length) + 1);
    return true;
  }

  bool step(const char* name) {
    const size_t before = shownLength_;
    const int written = std::snprintf(shown_ + before, sizeof shown_ - before, "/%s", name);
    shownLength_ = written > 0 && before + written < sizeof shown_ ? before + written : before;
    int next = openFolderAt(at_, name);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(at_, name, kOwnerOnlyFolder) != 0 && errno != EEXIST) return cannot("made", shown_);
      next = openFolderAt(at_, name);
    }
    if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) return follow(name);
    if (next < 0) return cannot("opened", shown_);
    struct stat status {};
    if (fstat(next, &status) != 0) {
      close(next);
      return cannot("looked at", shown_);
    }
    close(at_);
    at_ = next;
    if (!hasMore()) return true;  // the root, which is judged as the phone's own
    if (!isTrusted(status.st_uid)) return refuseWay("another user's (uid %u)", status.st_uid);
    if (const char* open = openToOthers(status); open != nullptr) return refuseWay(open, 0);
    return true;
  }

  // A symlink on the way is taken as the names of its text, from its folder or from the top.
  bool follow(const char* name) {
    struct stat status {};
    if (fstatat(at_, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return cannot("looked at", shown_);
    if (!S_ISLNK(status.st_mode)) return refuseWay("not a folder", 0);
    if (!isTrusted(status.st_uid)) return refuseWay("a symlink of another user's (uid %u)", status.st_uid);
    if (++links_ > kMostLinks) return refuse("leads through too many symlinks");
    char target[PATH_MAX];
    const ssize_t length = readlinkat(at_, name, target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return cannot("read", shown_);
    target[length] = '\0';
    char rest[sizeof rest_];
    if (std::snprintf(rest, sizeof rest, "%s/%s", target, rest_) >= static_cast<int>(sizeof rest)) {
      return refuse("leads through symlinks too long to follow");
    }
    std::memcpy(rest_, rest, sizeof rest_);
    shownLength_ -= std::min(shownLength_, std::strlen(name) + 1);
    shown_[shownLength_] = '\0';
    return target[0] != '/' || startAtTop();
  }

  // The root is the caller's, and none but he may change what lies in it; one that others may enter keeps its mode.
  bool judgeRoot() {
    if (fstat(at_, &status_) != 0) return cannot("looked at", shownLength_ != 0 ? shown_ : "/");
    if (status_.st_uid != geteuid()) return refuseRoot("is another user's (uid %u)", status_.st_uid);
    if (isShared(status_)) return refuseRoot("is shared with other users by its sticky bit", 0);
    if (const char* open = openToOthers(status_); open != nullptr) return refuseRoot(open, 0);
    return true;
  }

  // Says why the root is not used. False, for the step that refuses.
  bool refuse(const char* why) {
    char escaped[PATH_MAX * 2];
    std::snprintf(why_, size_, "the root %s %s: it is not used", escapedPath(root_, escaped, sizeof escaped), why);
    return false;
  }
  bool refuseRoot(const char* format, unsigned value) {
    char why[128];
    std::snprintf(why, sizeof why, format, value);
    if (std::strncmp(format, "which", 5) == 0) {
      char is[160];
      std::snprintf(is, sizeof is, "is a folder %s", why);
      return refuse(is);
    }
    return refuse(why);
  }
  bool refuseWay(const char* format, unsigned value) {
    char what[128];
    std::snprintf(what, sizeof what, format, value);
    char escaped[PATH_MAX * 2];
    char why[PATH_MAX * 2 + 160];
    std::snprintf(why, sizeof why, "is reached through %s, %s", escapedPath(shown_, escaped, sizeof escaped), what);
    return refuse(why);
  }
  bool cannot(const char* what, const char* path) {
    const int error = errno;
    char escaped[PATH_MAX * 2];
    char why[PATH_MAX * 2 + 160];
    std::snprintf(why, sizeof why, "is reached through %s, which cannot be %s (%s)",
                  escapedPath(path, escaped, sizeof escaped), what, std::strerror(error));
    return refuse(why);
  }

  const char* root_;
  char* why_;
  size_t size_;
  char rest_[PATH_MAX * 2] = {};  // the names still to walk
  char shown_[PATH_MAX] = {};     // the way walked so far, for messages
  size_t shownLength_ = 0;
  int at_ = -1;
  int links_ = 0;
  struct stat status_ {};
};

}  // namespace

int walkToRoot(const char* root, char* why, size_t size) { return Walk{root, why, size}.run(); }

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
