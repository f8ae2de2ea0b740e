#include "tools/joxctl/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <string_view>

#include "port/host/way/rootWalk.h"
#include "sim/config.h"
#include "tools/joxctl/options.h"
#include "tools/joxctl/runs.h"

namespace fs = std::filesystem;

namespace joxctl {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_{fd} {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The words are the host port's, which a client of the library is told in; the line is escaped as it is printed.
[[noreturn]] void refuse(const host::Walked& walked) {
  char text[PATH_MAX * 3];
  throw Failure{host::describe(walked, "", host::Paths::kAsTheyAre, text, sizeof text)};
}

// The root written out from the top, so that the current folder and each above it are judged like any other way there.
fs::path fromTheTop(const fs::path& root) {
  std::error_code error;
  fs::path absolute = fs::absolute(root, error);
  if (error) throw Failure{"cannot tell where " + root.string() + " lies (" + error.message() + ")"};
  return absolute;
}

bool isFolder(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The files that the host port, the simulator and the runs keep in the root, beside the phone's data folder.
bool isKeptInTheRoot(std::string_view name) {
  constexpr std::string_view kNames[] = {sim::kConfigFileName, "jox.log", "jox.log.1", "boot_id"};
  const bool sensorState = name.starts_with("sensor-") && name.ends_with(".state");
  return std::ranges::find(kNames, name) != std::end(kNames) || sensorState || Runs::keeps(name);
}

// Deep enough for any folder that a path names; a walk up that has not met the top by then is given up.
constexpr int kMostFoldersUp = 4096;

}  // namespace

std::string phonesFileAt(int root, const fs::path& path) {
  struct stat top {};
  struct stat data {};
  struct stat here {};
  if (fstat(root, &top) != 0) return {};
  const bool hasData = fstatat(root, "data", &data, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(data.st_mode);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path{"."};
  Descriptor current{open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (int up = 0; current.get() >= 0 && up < kMostFoldersUp; ++up) {
    if (fstat(current.get(), &here) != 0) return {};
    if (hasData && isFolder(here, data)) {
      return "lies in the phone's data folder, whose files the library keeps";
    }
    if (up == 0 && isFolder(here, top) && isKeptInTheRoot(path.filename().native())) {
      return "is a file that the phone's log, its simulator or joxctl keeps in its root";
    }
    Descriptor above{openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    struct stat parent {};
    if (above.get() < 0 || fstat(above.get(), &parent) != 0 || isFolder(parent, here)) return {};
    current = std::move(above);
  }
  return {};
}

int openPrivateRoot(const fs::path& named, const fs::path& below) {
  const fs::path root = fromTheTop(named);
  host::Walked walked;
  Descriptor opened{host::walkToRoot(root.c_str(), walked)};
  if (opened.get() < 0) refuse(walked);
  const Descriptor last{
      host::walkBelowRoot(opened.get(), root.c_str(), below.c_str(), host::Below::kOwnerOnly, walked)};
  if (last.get() < 0) refuse(walked);
  return opened.release();
}

void makePrivateFolders(const fs::path& root, const fs::path& below) { close(openPrivateRoot(root, below)); }

void keepFolderPrivate(int root, const fs::path& shown, const fs::path& below) {
  struct stat status {};
  if (fstatat(root, below.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return;
  host::Walked walked;
  const Descriptor last{host::walkBelowRoot(root, shown.c_str(), below.c_str(), host::Below::kOwnerOnly, walked)};
  if (last.get() < 0) refuse(walked);
}

}  // namespace joxctl
