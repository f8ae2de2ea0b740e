#include "tools/joxctl/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "port/host/way/rootWalk.h"
#include "tools/joxctl/options.h"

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

}  // namespace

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
