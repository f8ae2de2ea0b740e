#include "sim/files/ownFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "pal/os/palFileRule.h"

namespace sim {
namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOthersAccess = 0077;

constexpr const char* kOthers = "another user's";
constexpr const char* kLinked = "linked";
constexpr const char* kUnreached = "unreached";

struct Root {
  std::mutex mutex;
  std::filesystem::path path;
  int folder = -1;
  int kernelsProc = -1;  // whether /proc shows the folder held, once looked at
};

Root& theRoot() {
  static Root root;
  return root;
}

}  // namespace

void reachRootThrough(const std::string& root, int folder) {
  Root& held = theRoot();
  const std::lock_guard lock{held.mutex};
  held.path = std::filesystem::path{root}.lexically_normal();
  if (held.folder != folder) held.kernelsProc = -1;
  held.folder = folder;
}

namespace {

// Where /proc/self/fd/N is this process's descriptor N: the kernel's /proc, which shows the root held there. Anything
// else at /proc, such as a file system that someone mounted over it, could lead a name anywhere.
bool showsOwnDescriptor(int folder) {
  struct statfs system {};
  struct stat held {};
  struct stat shown {};
  const std::string named = "/proc/self/fd/" + std::to_string(folder) + "/.";
  return statfs("/proc", &system) == 0 && system.f_type == PROC_SUPER_MAGIC && fstat(folder, &held) == 0 &&
         stat(named.c_str(), &shown) == 0 && held.st_dev == shown.st_dev && held.st_ino == shown.st_ino;
}

}  // namespace

std::string reached(const std::string& path) {
  Root& held = theRoot();
  const std::lock_guard lock{held.mutex};
  if (held.folder < 0 || path.empty()) return path;
  std::error_code error;
  const std::filesystem::path named = std::filesystem::absolute(path, error).lexically_normal();
  const std::filesystem::path below = named.lexically_relative(held.path);
  if (error || below.empty() || *below.begin() == "..") return path;
  if (held.kernelsProc < 0) held.kernelsProc = showsOwnDescriptor(held.folder) ? 1 : 0;
  if (held.kernelsProc == 0) return {};  // which names nothing
  return "/proc/self/fd/" + std::to_string(held.folder) + "/" + below.string();
}

bool reachesTheRoot() {
  Root& held = theRoot();
  const std::lock_guard lock{held.mutex};
  if (held.folder < 0) return true;
  if (held.kernelsProc < 0) held.kernelsProc = showsOwnDescriptor(held.folder) ? 1 : 0;
  return held.kernelsProc == 1;
}

std::string unreachedRefusal(const std::string& path) {
  return path +
         " is reached through /proc/self/fd, and /proc is not the kernel's, or does not show this process's "
         "descriptors: it is not used";
}

OwnFile::OwnFile(const char* path, int flags, Privacy privacy, Follow follow)
    : path_{path},
      fd_{open(reached(path).c_str(),
               (flags & ~O_TRUNC) | (follow == Follow::kNo ? O_NOFOLLOW : 0) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               kOwnerOnly)} {
  // A symlink refuses the open (ELOOP), and so may a directory (EISDIR) or a FIFO without a reader (ENXIO).
  struct stat status {};
  const std::string at = reached(path);
  if (at.empty() && !path_.empty()) {
    foreign_ = kUnreached;
    return;
  }
  const bool found = fd_ >= 0 ? fstat(fd_, &status) == 0
                              : (follow == Follow::kNo ? lstat(at.c_str(), &status) : stat(at.c_str(), &status)) == 0;
  if (found && !S_ISREG(status.st_mode)) foreign_ = pal::kindOfFile(status.st_mode);
  // As the library judges its own files, by what the open file is: its owner, and its names, of which a file made
  // here has one.
  if (foreign_ == nullptr && fd_ >= 0 && privacy == Privacy::kOwnerOnly) {
    if (status.st_uid != geteuid()) {
      foreign_ = kOthers;
    } else if (pal::hasOtherNames(status.st_nlink)) {
      foreign_ = kLinked;
    }
    owner_ = status.st_uid;
    links_ = status.st_nlink;
  }
  if (foreign_ != nullptr && fd_ >= 0) close(std::exchange(fd_, -1));
  if (fd_ < 0) return;
  if (privacy == Privacy::kOwnerOnly && (status.st_mode & kOthersAccess) != 0) fchmod(fd_, kOwnerOnly);
  // Nothing is emptied before it is known to be a file.
  if ((flags & O_TRUNC) != 0 && ftruncate(fd_, 0) != 0) close(std::exchange(fd_, -1));
}

OwnFile::~OwnFile() {
  if (fd_ >= 0) close(fd_);
}

std::string OwnFile::refusal() const {
  if (foreign_ == kOthers) return path_ + " is another user's (uid " + std::to_string(owner_) + ")";
  if (foreign_ == kLinked) return secondNameRefusal(path_, links_);
  if (foreign_ == kUnreached) return unreachedRefusal(path_);
  return path_ + " is " + (foreign_ != nullptr ? foreign_ : "a file") + ", not a file";
}

std::string secondNameRefusal(const std::string& path, uint64_t links) {
  char text[PATH_MAX + 512];
  pal::describeSecondName(text, sizeof text, path.c_str(), static_cast<unsigned>(links));
  return text;
}

std::optional<std::string> secondNameAt(const std::string& path) {
  struct stat status {};
  if (lstat(reached(path).c_str(), &status) != 0) return std::nullopt;
  return secondNameOf(path, status);
}

std::optional<std::string> secondNameOf(const std::string& path, const struct stat& status) {
  if (!S_ISREG(status.st_mode) || !pal::hasOtherNames(status.st_nlink)) return std::nullopt;
  return secondNameRefusal(path, status.st_nlink);
}

int OwnFile::release() { return std::exchange(fd_, -1); }

bool OwnFile::write(std::string_view bytes) const {
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return fd_ >= 0;
}

std::optional<std::string> OwnFile::read(size_t bound) const {
  if (fd_ < 0) return std::nullopt;
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t count = ::read(fd_, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || content.size() + static_cast<size_t>(count) > bound) return std::nullopt;
    if (count == 0) return content;
    content.append(block, static_cast<size_t>(count));
  }
}

std::optional<std::string> readTextFile(const std::string& path, OwnFile::Privacy privacy) {
  const OwnFile file{path.c_str(), O_RDONLY, privacy};
  if (file.foreign() != nullptr) throw std::runtime_error{file.refusal()};
  if (file.fd() < 0) return std::nullopt;
  auto text = file.read(kTextFileBound);
  if (!text)
    throw std::runtime_error{"cannot read " + path + ", or it is larger than " + std::to_string(kTextFileBound) +
                             " bytes"};
  return text;
}

}  // namespace sim
