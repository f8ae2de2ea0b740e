#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "pal/debug/palTrace.h"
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

// Where /proc/self/fd/N is the descriptor N of this process: the kernel's /proc, which shows the port's root there.
bool procShowsOwnDescriptors() {
  struct statfs system {};
  if (statfs("/proc", &system) != 0 || system.f_type != PROC_SUPER_MAGIC) return false;
  const NativePath data{"/data"};
  const char* below = nullptr;
  const int root = palPortPathFolder(data.c_str(), &below);
  char named[64];
  std::snprintf(named, sizeof named, "/proc/self/fd/%d/.", root);
  struct stat held {};
  struct stat shown {};
  return root >= 0 && fstat(root, &held) == 0 && stat(named, &shown) == 0 && held.st_dev == shown.st_dev &&
         held.st_ino == shown.st_ino;
}

// /proc/self/fd/`folder`/`name`, unless it is too long. Every path that a call is given is named so, which is too often
// for a format.
bool nameThroughProc(int folder, const char* name, char (&named)[PATH_MAX]) {
  constexpr std::string_view kDescriptors = "/proc/self/fd/";
  char digits[16];
  const std::string_view number{digits, std::to_chars(std::begin(digits), std::end(digits), folder).ptr};
  const std::string_view last{name};
  if (kDescriptors.size() + number.size() + 1 + last.size() >= sizeof named) return false;
  char* at = std::ranges::copy(kDescriptors, named).out;
  at = std::ranges::copy(number, at).out;
  *at++ = '/';
  *std::ranges::copy(last, at).out = '\0';
  return true;
}

// Looked at once, and by whichever thread comes first: a lock here could be held for ever in a child of fork.
constinit std::atomic<int> gProcIsKernels{-1};
constinit std::atomic_flag gProcTold;

}  // namespace

bool isKernelsProc() {
  int kernels = gProcIsKernels.load(std::memory_order_relaxed);
  if (kernels < 0) {
    kernels = procShowsOwnDescriptors() ? 1 : 0;
    gProcIsKernels.store(kernels, std::memory_order_relaxed);
  }
  if (kernels == 0 && !gProcTold.test_and_set()) {
    Log{kSystemGeneral}.error(
        "/proc is not the kernel's, or does not show this process's descriptors: no file of the phone's is named "
        "through it, and none is reached that way\n");
  }
  return kernels == 1;
}

bool isDataReachable() { return static_cast<bool>(Reached{"/data"}); }

int statusOf(const char* path, struct stat& status, int flags) {
  const Reached reached{path};
  return reached ? fstatat(reached.folder(), reached.name(), &status, flags) : -1;
}

DIR* openListing(const char* path) {
  const Reached reached{path};
  const int fd =
      reached ? openat(reached.folder(), reached.name(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr && fd >= 0) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return listing;
}

Reached::Reached(const char* path) : path_{path} {
  name_[0] = '\0';
  reached_[0] = '\0';
  if (path_.c_str()[0] == '\0') {  // a path that the port cannot map, which must not be taken for the current folder
    error_ = ENOENT;
    errno = error_;
    return;
  }
  int owned = 0;
  at_ = palPortReachFolder(path_.c_str(), name_, sizeof name_, &owned);
  if (owned != 0) owned_ = Descriptor{at_};
  if (at_ == AT_FDCWD) {
    std::memcpy(reached_, name_, std::strlen(name_) + 1);  // both of PATH_MAX
  } else if (at_ < 0) {
    error_ = errno;
    name_[0] = '\0';
  } else if (!isKernelsProc()) {
    reached_[0] = '\0';  // the calls of the *at family reach it all the same
  } else if (!nameThroughProc(at_, name_, reached_)) {
    error_ = ENAMETOOLONG;
    reached_[0] = '\0';
  }
  errno = error_ != 0 ? error_ : errno;
}

}  // namespace pal
