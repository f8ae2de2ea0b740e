#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "pal/os/palFile.h"
#include "pal/palPort.h"

pal::Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}
pal::Descriptor::Descriptor(Descriptor&& other) noexcept : fd_{other.release()} {}
pal::Descriptor& pal::Descriptor::operator=(Descriptor&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}
int pal::Descriptor::release() { return std::exchange(fd_, -1); }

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

}  // namespace pal
