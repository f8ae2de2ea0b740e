#include "tools/joxctl/folders.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "tools/joxctl/options.h"

namespace fs = std::filesystem;

namespace joxctl {
namespace {

constexpr mode_t kOwnerOnly = 0700;
constexpr mode_t kOthersAccess = 0077;
// As many symlinks as the kernel follows in one path.
constexpr int kMostLinks = 40;

// A folder on the way to the root is passed through; the root and those below it are the phone's own.
enum class Role : bool { kWay, kOwn };

struct Step {
  std::string name;
  Role role;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_{fd} {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool isTrusted(uid_t owner) { return owner == geteuid() || owner == 0; }

bool isShared(const struct stat& status) { return (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0; }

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

// A folder in which others may rename or remove what lies there: one that anybody may write, or a group that is not
// the caller's alone, but for the sticky bit, which keeps each name to its owner.
std::string openToOthers(const struct stat& status) {
  if ((status.st_mode & S_ISVTX) != 0) return {};
  if ((status.st_mode & S_IWOTH) != 0) return "which anybody may change";
  if ((status.st_mode & S_IWGRP) != 0 && !isCallersAlone(status.st_gid)) {
    return "which the members of its group (gid " + std::to_string(status.st_gid) + ") may change";
  }
  return {};
}

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
  throw Failure{path.string() + " " + why + ": it is not used"};
}

// A thing on the way that another user may change, for the root at the end of it.
[[noreturn]] void refuseWay(const fs::path& root, const fs::path& path, const std::string& what) {
  refuse(root, path == root ? "is " + what : "is reached through " + path.string() + ", " + what);
}

std::string ofUser(uid_t owner) { return "another user's (uid " + std::to_string(owner) + ")"; }

// The steps of a path: what remains of its names once "." and the empty ones are left out. The last has the role
// given, and the others lead to it.
std::deque<Step> stepsOf(const fs::path& path, Role last) {
  std::deque<Step> steps;
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty() && part != ".") steps.push_back({part.string(), Role::kWay});
  }
  if (!steps.empty()) steps.back().role = last;
  return steps;
}

// The top folder, where every walk and every absolute symlink starts.
Descriptor openStart(Role role) {
  return Descriptor{open("/", (role == Role::kOwn ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC)};
}

// Makes a missing folder, as its owner's alone.
void create(int folder, const std::string& name, const fs::path& shown) {
  if (mkdirat(folder, name.c_str(), kOwnerOnly) != 0 && errno != EEXIST) {
    throw Failure{"cannot create " + shown.string() + " (" + std::strerror(errno) + ")"};
  }
}

// Whether a folder of the phone's that others may enter is made the caller's alone, as those below the root are. The
// root itself is taken as it is: a folder that a run did not make keeps its mode, and others their way through it.
enum class Privacy : bool { kAsItIs, kMadePrivate };

// Judges an open folder by what it is. One on the way must be one that no other user can change; one of the phone's
// is the caller's, none but he may change it, and one below the root is made his alone.
void judge(int fd, Role role, const fs::path& shown, const fs::path& root, Privacy privacy) {
  struct stat status {};
  if (fstat(fd, &status) != 0) throw Failure{"cannot look at " + shown.string() + " (" + std::strerror(errno) + ")"};
  if (role == Role::kWay) {
    if (!isTrusted(status.st_uid)) refuseWay(root, shown, ofUser(status.st_uid));
    if (const std::string open = openToOthers(status); !open.empty()) refuseWay(root, shown, open);
    return;
  }
  if (status.st_uid != geteuid()) refuse(shown, "is " + ofUser(status.st_uid));
  // Others keep their own files in a folder that the sticky bit shares with them, which 0700 would lock away.
  if ((status.st_mode & kOthersAccess) != 0 && isShared(status)) {
    refuse(shown, "is shared with other users by its sticky bit, and is not made its owner's alone");
  }
  if (privacy == Privacy::kAsItIs) {
    if (const std::string open = openToOthers(status); !open.empty()) refuse(shown, "is a folder " + open);
    return;
  }
  if ((status.st_mode & kOthersAccess) != 0 && fchmod(fd, kOwnerOnly) != 0) {
    refuse(shown,
           "is open to others, and cannot be made its owner's alone (" + std::string{std::strerror(errno)} + ")");
  }
}

// The text of a symlink at the name, which must be the caller's or root's, as no other user may lead the way. None
// where a folder lies there by now, which the step opens again.
std::optional<std::string> targetOf(int folder, const std::string& name, const fs::path& shown, const fs::path& root) {
  struct stat status {};
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    throw Failure{"cannot look at " + shown.string() + " (" + std::strerror(errno) + ")"};
  }
  if (S_ISDIR(status.st_mode)) return std::nullopt;
  if (!S_ISLNK(status.st_mode)) throw Failure{shown.string() + " is not a folder"};
  if (!isTrusted(status.st_uid)) refuseWay(root, shown, "a symlink of " + ofUser(status.st_uid));
  char target[PATH_MAX];
  const ssize_t length = readlinkat(folder, name.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) throw Failure{"cannot read " + shown.string()};
  return std::string{target, static_cast<size_t>(length)};
}

// ": it is another user's (uid N)" for a folder that another user keeps from the caller; else nothing.
std::string ownerNamed(int folder, const std::string& name) {
  struct stat status {};
  const bool other = fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid != geteuid();
  return other ? ": it is " + ofUser(status.st_uid) : "";
}

// Walks the steps from the folder open at `at`, one openat at a time so that no symlink is followed but by a step of
// this walk, and judges each folder as it is opened. Folders that are missing are made. Returns the last, open.
Descriptor walk(const fs::path& root, Descriptor folder, fs::path at, std::deque<Step> steps, Privacy privacy) {
  int links = 0;
  while (!steps.empty()) {
    const Step step = std::move(steps.front());
    steps.pop_front();
    const fs::path shown = at / step.name;
    const int how = (step.role == Role::kOwn ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor next{openat(folder.get(), step.name.c_str(), how)};
    if (next.get() < 0 && errno == ENOENT) {
      create(folder.get(), step.name, shown);
      next = Descriptor{openat(folder.get(), step.name.c_str(), how)};
    }
    if (next.get() < 0 && errno != ENOENT && errno != EACCES) {
      // A symlink is taken as the steps that its text gives, from its folder or from the top.
      // The way that the loop has made so far may be of any length; the root names it.
      if (++links > kMostLinks) throw Failure{root.string() + " leads through too many symlinks"};
      const std::optional<std::string> text = targetOf(folder.get(), step.name, shown, root);
      if (!text) {
        steps.push_front(step);
        continue;
      }
      const fs::path target = *text;
      std::deque<Step> through = stepsOf(target, step.role);
      if (target.has_root_directory()) {
        folder = openStart(through.empty() ? step.role : Role::kWay);
        at = "/";
        if (through.empty()) judge(folder.get(), step.role, at, root, privacy);
      }
      steps.insert(steps.begin(), through.begin(), through.end());
      continue;
    }
    if (next.get() < 0) {
      const std::string cause = std::strerror(errno);
      throw Failure{"cannot open " + shown.string() + " (" + cause + ")" + ownerNamed(folder.get(), step.name)};
    }
    judge(next.get(), step.role, shown, root, privacy);
    folder = std::move(next);
    at = shown;
  }
  return folder;
}

// The root written out from the top, so that the current folder and each above it are judged like any other way there.
fs::path fromTheTop(const fs::path& root) {
  std::error_code error;
  fs::path absolute = fs::absolute(root, error);
  if (error) throw Failure{"cannot tell where " + root.string() + " lies (" + error.message() + ")"};
  return absolute;
}

}  // namespace

int openPrivateRoot(const fs::path& named, const fs::path& below) {
  const fs::path root = fromTheTop(named);
  std::deque<Step> steps = stepsOf(root, Role::kOwn);
  Descriptor start = openStart(steps.empty() ? Role::kOwn : Role::kWay);
  if (start.get() < 0) throw Failure{"cannot open " + root.string()};
  if (steps.empty()) judge(start.get(), Role::kOwn, root, root, Privacy::kAsItIs);
  Descriptor opened = walk(root, std::move(start), "/", std::move(steps), Privacy::kAsItIs);
  Descriptor folder{fcntl(opened.get(), F_DUPFD_CLOEXEC, 0)};
  if (folder.get() < 0) throw Failure{"cannot hold " + root.string() + " open (" + std::strerror(errno) + ")"};
  std::deque<Step> own = stepsOf(below, Role::kOwn);
  for (Step& step : own) step.role = Role::kOwn;
  walk(root, std::move(folder), root, std::move(own), Privacy::kMadePrivate);
  return opened.release();
}

void makePrivateFolders(const fs::path& root, const fs::path& below) { close(openPrivateRoot(root, below)); }

void keepFolderPrivate(int root, const fs::path& shown, const fs::path& below) {
  struct stat status {};
  if (fstatat(root, below.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return;
  Descriptor folder{fcntl(root, F_DUPFD_CLOEXEC, 0)};
  if (folder.get() < 0) throw Failure{"cannot hold " + shown.string() + " open (" + std::strerror(errno) + ")"};
  std::deque<Step> own = stepsOf(below, Role::kOwn);
  for (Step& step : own) step.role = Role::kOwn;
  walk(shown, std::move(folder), shown, std::move(own), Privacy::kMadePrivate);
}

}  // namespace joxctl
