/*
 * Stands in front of the C library's file calls and makes a chosen one fail, be interrupted or do
 * only half its work. Each shim asks whether its path or descriptor lies under the watched folder,
 * counts the call by kind, and then either returns an error or passes on to the real function
 * found by dlsym. A FileCalls object switches the watch on and off and arms a fault through the
 * one gWatch, so only one such object may live at a time. Apart from the faults, an observer can
 * be told just before certain calls that change files.
 */
#include "tests/support/callFaults/callFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// The numeric value of a Call indexes both the counters and test::kCallKinds, so the table has to
// keep the order of the enumeration.
constexpr size_t kKinds = test::kCallKinds.size();

// Shared by all threads that make file calls. The folder and its length are plain data: they are
// written before `active` is stored with release, and read only after it was loaded with acquire.
struct Watch {
  std::atomic<bool> active{false};
  char under[PATH_MAX] = {};
  size_t length = 0;
  std::atomic<uint32_t> counts[kKinds] = {};
  std::atomic<int> armed{-1};  // the kind, or -1
  std::atomic<uint32_t> at{0};
  std::atomic<test::Way> way{test::Way::kFail};
  std::atomic<bool> struck{false};
  char unreadable[PATH_MAX] = {};  // a file whose every read fails, or nothing
};

// Initialized at compile time, so a file call made before main() finds the watch switched off.
Watch gWatch;
std::atomic<void (*)()> gObserver{nullptr};

// Declared ahead because the two call each other: isWatched() hands over a name in a held folder,
// and isWatchedAt() hands back the full path.
bool isWatchedAt(int folder, const char* name);

// A path through /proc/self/fd, as the library names a file in a folder that it holds, is that name in the folder.
bool isWatched(const char* path) {
  constexpr std::string_view kHeld = "/proc/self/fd/";
  if (path == nullptr) return false;
  const std::string_view text{path};
  if (text.starts_with(kHeld)) {
    char* name = nullptr;
    const long folder = std::strtol(path + kHeld.size(), &name, 10);
    // For /proc/self/fd/7/a this gives folder 7 and name "a". Without a digit, without a slash
    // after it, or with a number that is no valid int, the path is compared as it stands.
    if (name != path + kHeld.size() && *name == '/' && folder >= 0 && folder <= INT_MAX) {
      return isWatchedAt(static_cast<int>(folder), name + 1);
    }
  }
  // Compares text only: a relative path is not resolved, and an empty folder name matches every
  // path.
  return text.starts_with(std::string_view{gWatch.under, gWatch.length});
}

// The path of an open file or folder, from the kernel's link to it.
bool pathOf(int fd, char (&path)[PATH_MAX], ssize_t& length) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink() writes no terminator, so one byte is kept back for it.
  length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = 0;
  return true;
}

// The kernel's path has its symlinks resolved, while an open is judged by the path as given. The
// watched folder must therefore be named without symlinks for both to match.
bool isWatchedFd(int fd) {
  char path[PATH_MAX];
  ssize_t length = 0;
  return pathOf(fd, path, length) && isWatched(path);
}

// A name in a folder that is open, as a walk that follows no link opens each step.
bool isWatchedAt(int folder, const char* name) {
  // An absolute name makes the folder irrelevant, as it does for openat() itself.
  if (name == nullptr || name[0] == '/' || folder == AT_FDCWD) return isWatched(name);
  char path[PATH_MAX];
  ssize_t length = 0;
  if (!pathOf(folder, path, length)) return false;
  std::snprintf(path + length, sizeof path - static_cast<size_t>(length), "/%s", name);
  return isWatched(path);
}

// Whether this call, which `watched` tells of, is the armed one; then how it goes wrong. Counts it if it is watched.
template <typename Watched>
std::optional<test::Way> armedFor(test::Call call, Watched watched) {
  // The flag is tested first, so that calls outside a watch are spared the look at their path, and
  // the folder is not read before it is set.
  if (!gWatch.active.load(std::memory_order_acquire) || !watched()) return std::nullopt;
  const auto kind = static_cast<size_t>(call);
  // The increment gives each call a number of its own, so even among threads only one call can be
  // the armed one. Counting goes on after it, and later calls of the kind go right without any
  // disarming.
  const uint32_t n = ++gWatch.counts[kind];
  if (gWatch.armed.load() != static_cast<int>(kind) || n != gWatch.at.load()) return std::nullopt;
  gWatch.struck = true;
  return gWatch.way.load();
}

// Whether this call is to fail at once, and with which errno. A call that cannot be shortened goes right.
template <typename Watched>
bool fails(test::Call call, Watched watched) {
  const std::optional<test::Way> way = armedFor(call, watched);
  // The call was marked as struck in armedFor() even when it then goes right here.
  if (!way || *way == test::Way::kShorten) return false;
  errno = *way == test::Way::kInterrupt ? EINTR : test::kCallKinds[static_cast<size_t>(call)].error;
  return true;
}

// A read of the file that never reads, as a sector gone bad fails it at every try.
bool neverReads(test::Call call, int fd) {
  // The tests that cost little come first; the descriptor's path is looked up only if a file has
  // been named.
  if (call != test::Call::kRead || !gWatch.active.load(std::memory_order_acquire) || gWatch.unreadable[0] == 0) {
    return false;
  }
  char path[PATH_MAX];
  ssize_t length = 0;
  // The whole path must be equal here, not just its beginning as for the watched folder.
  if (!pathOf(fd, path, length) || std::string_view{path} != gWatch.unreadable) return false;
  errno = EIO;
  return true;
}

// For a read or a write: fails it as fails() does, or gives the count that it is to do, half of what was asked.
template <typename Watched>
bool failsOrShortens(test::Call call, Watched watched, size_t& count) {
  const std::optional<test::Way> way = armedFor(call, watched);
  if (!way) return false;
  if (*way == test::Way::kShorten) {
    // Half of 7 is 3, but 1 stays 1: a read cut to 0 would look like the end of the file.
    count = count > 1 ? count / 2 : count;
    return false;
  }
  errno = *way == test::Way::kInterrupt ? EINTR : test::kCallKinds[static_cast<size_t>(call)].error;
  return true;
}

// Runs before the fault is decided and whether or not the path is watched. An observer that itself
// makes one of the announcing calls comes back in here.
void changing() {
  if (void (*observer)() = gObserver.load()) observer();
}

template <typename Function>
Function real(const char* name) {
  // RTLD_NEXT searches the libraries after this one. An ordinary lookup of the name could find the
  // shim, which would then call itself without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int openVia(int folder, const char* path, int flags, mode_t mode) {
  using At = int (*)(int, const char*, int, ...);
  static const At realAt = real<At>("openat64");
  // Decided before the real call, so an open that is made to fail creates or truncates nothing.
  if (fails(test::Call::kOpen, [&] { return isWatchedAt(folder, path); })) return -1;
  return realAt(folder, path, flags, mode);
}

mode_t modeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

// Named by their symbols, so that none clashes with the declarations of <fcntl.h> and <unistd.h>, whatever the
// program's own off_t is, and seen from outside the program.
extern "C" [[gnu::visibility("default")]] int openShim(const char* path, int flags, ...) __asm__("open");
extern "C" [[gnu::visibility("default")]] int open64Shim(const char* path, int flags, ...) __asm__("open64");
extern "C" [[gnu::visibility("default")]] int openatShim(int folder, const char* path, int flags,
                                                         ...) __asm__("openat");
extern "C" [[gnu::visibility("default")]] int openat64Shim(int folder, const char* path, int flags,
                                                           ...) __asm__("openat64");
extern "C" [[gnu::visibility("default")]] ssize_t readShim(int fd, void* buffer, size_t count) __asm__("read");
// pread and pread64 differ in the width of the offset, so each shim takes the type that callers of
// its symbol pass.
extern "C" [[gnu::visibility("default")]] ssize_t preadShim(int fd, void* buffer, size_t count,
                                                            __off_t offset) __asm__("pread");
extern "C" [[gnu::visibility("default")]] ssize_t pread64Shim(int fd, void* buffer, size_t count,
                                                              __off64_t offset) __asm__("pread64");
extern "C" [[gnu::visibility("default")]] ssize_t writeShim(int fd, const void* data, size_t count) __asm__("write");
extern "C" [[gnu::visibility("default")]] ssize_t pwriteShim(int fd, const void* data, size_t count,
                                                             __off_t offset) __asm__("pwrite");
extern "C" [[gnu::visibility("default")]] ssize_t pwrite64Shim(int fd, const void* data, size_t count,
                                                               __off64_t offset) __asm__("pwrite64");
extern "C" [[gnu::visibility("default")]] int fsyncShim(int fd) __asm__("fsync");
extern "C" [[gnu::visibility("default")]] int fdatasyncShim(int fd) __asm__("fdatasync");
extern "C" [[gnu::visibility("default")]] int renameShim(const char* from, const char* to) __asm__("rename");
extern "C" [[gnu::visibility("default")]] int renameat2Shim(int fromFolder, const char* from, int toFolder,
                                                            const char* to, unsigned flags) __asm__("renameat2");
extern "C" [[gnu::visibility("default")]] int linkShim(const char* from, const char* to) __asm__("link");
extern "C" [[gnu::visibility("default")]] int unlinkShim(const char* path) __asm__("unlink");

int openShim(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openVia(AT_FDCWD, path, flags, mode);
}
// A variadic function cannot pass its arguments on as they came, so each of the four opens unpacks
// the mode itself.
int open64Shim(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openVia(AT_FDCWD, path, flags, mode);
}
int openatShim(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openVia(folder, path, flags, mode);
}
int openat64Shim(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openVia(folder, path, flags, mode);
}

ssize_t readShim(int fd, void* buffer, size_t count) {
  static const auto realRead = real<ssize_t (*)(int, void*, size_t)>("read");
  // Comes before the counting, so a read of the unreadable file neither shows in the count nor
  // uses up an armed fault.
  if (neverReads(test::Call::kRead, fd)) return -1;
  // The count is taken by reference: a shortened read goes on to the real function with the
  // smaller number and returns a true short count.
  if (failsOrShortens(
          test::Call::kRead, [&] { return isWatchedFd(fd); }, count))
    return -1;
  return realRead(fd, buffer, count);
}
ssize_t preadShim(int fd, void* buffer, size_t count, __off_t offset) {
  static const auto realPread = real<ssize_t (*)(int, void*, size_t, __off_t)>("pread");
  if (neverReads(test::Call::kRead, fd)) return -1;
  if (failsOrShortens(
          test::Call::kRead, [&] { return isWatchedFd(fd); }, count))
    return -1;
  return realPread(fd, buffer, count, offset);
}
ssize_t pread64Shim(int fd, void* buffer, size_t count, __off64_t offset) {
  static const auto realPread = real<ssize_t (*)(int, void*, size_t, __off64_t)>("pread64");
  if (neverReads(test::Call::kRead, fd)) return -1;
  if (failsOrShortens(
          test::Call::kRead, [&] { return isWatchedFd(fd); }, count))
    return -1;
  return realPread(fd, buffer, count, offset);
}

ssize_t writeShim(int fd, const void* data, size_t count) {
  static const auto realWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
  // A shortened write really puts the first half into the file, so the caller finds a partial
  // write to continue from.
  if (failsOrShortens(
          test::Call::kWrite, [&] { return isWatchedFd(fd); }, count))
    return -1;
  return realWrite(fd, data, count);
}
ssize_t pwriteShim(int fd, const void* data, size_t count, __off_t offset) {
  static const auto realPwrite = real<ssize_t (*)(int, const void*, size_t, __off_t)>("pwrite");
  changing();
  if (failsOrShortens(
          test::Call::kWrite, [&] { return isWatchedFd(fd); }, count))
    return -1;
  return realPwrite(fd, data, count, offset);
}
ssize_t pwrite64Shim(int fd, const void* data, size_t count, __off64_t offset) {
  static const auto realPwrite = real<ssize_t (*)(int, const void*, size_t, __off64_t)>("pwrite64");
  changing();
  if (failsOrShortens(
          test::Call::kWrite, [&] { return isWatchedFd(fd); }, count))
    return -1;
  return realPwrite(fd, data, count, offset);
}

int fsyncShim(int fd) {
  static const auto realFsync = real<int (*)(int)>("fsync");
  changing();
  if (fails(test::Call::kSync, [&] { return isWatchedFd(fd); })) return -1;
  return realFsync(fd);
}
// Counted together with fsync, so an armed sync fault strikes whichever of the two comes at that
// number.
int fdatasyncShim(int fd) {
  static const auto realFdatasync = real<int (*)(int)>("fdatasync");
  changing();
  if (fails(test::Call::kSync, [&] { return isWatchedFd(fd); })) return -1;
  return realFdatasync(fd);
}

int renameShim(const char* from, const char* to) {
  static const auto realRename = real<int (*)(const char*, const char*)>("rename");
  changing();
  // One watched name is enough, and a rename between two watched names still counts once.
  if (fails(test::Call::kRename, [&] { return isWatched(from) || isWatched(to); })) return -1;
  return realRename(from, to);
}
int renameat2Shim(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  static const auto realRenameat2 = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  changing();
  if (fails(test::Call::kRename, [&] { return isWatchedAt(fromFolder, from) || isWatchedAt(toFolder, to); })) return -1;
  return realRenameat2(fromFolder, from, toFolder, to, flags);
}
int linkShim(const char* from, const char* to) {
  static const auto realLink = real<int (*)(const char*, const char*)>("link");
  // Linking a file into place counts as a rename, and fails with the error of that kind.
  if (fails(test::Call::kRename, [&] { return isWatched(from) || isWatched(to); })) return -1;
  return realLink(from, to);
}
// Only announced to the observer; a removal is neither counted nor made to fail.
int unlinkShim(const char* path) {
  static const auto realUnlink = real<int (*)(const char*)>("unlink");
  changing();
  return realUnlink(path);
}

namespace test {

// The watch is switched on last, when the counters are at zero and the folder is complete. A
// folder name longer than the buffer is cut.
FileCalls::FileCalls(std::string under) {
  disarm();
  for (auto& count : gWatch.counts) count = 0;
  gWatch.length = under.copy(gWatch.under, sizeof gWatch.under - 1);
  gWatch.under[gWatch.length] = 0;
  gWatch.struck = false;
  gWatch.active.store(true, std::memory_order_release);
}

// Switched off first, so that calls pass straight through while the rest is cleared. The
// unreadable file is forgotten too, or the next watch would inherit it.
FileCalls::~FileCalls() {
  gWatch.active = false;
  disarm();
  gWatch.unreadable[0] = 0;
}

// The path must be spelled as the kernel reports it. A second call replaces the first file, and an
// empty path ends the effect.
void FileCalls::neverRead(const std::string& path) {
  path.copy(gWatch.unreadable, sizeof gWatch.unreadable - 1);
  gWatch.unreadable[std::min(path.size(), sizeof gWatch.unreadable - 1)] = 0;
}

void FileCalls::fail(const CallKind& kind, uint32_t n, Way way) {
  // Counts from now on: after 5 calls of the kind, n = 1 sets 6, which is the very next one. The
  // kind is stored last, so that another thread does not meet it with the old number.
  gWatch.at = gWatch.counts[static_cast<size_t>(kind.call)] + n;
  gWatch.way = way;
  gWatch.struck = false;
  gWatch.armed = static_cast<int>(kind.call);
}

// Leaves the counters and `struck` as they are, so both can still be read afterwards.
void FileCalls::disarm() { gWatch.armed = -1; }
uint32_t FileCalls::count(Call call) const { return gWatch.counts[static_cast<size_t>(call)]; }
// False after a run means that fewer than n calls of the armed kind were made.
bool FileCalls::struck() const { return gWatch.struck; }

// Replaces the observer before it, and null ends the calls. It does not belong to a FileCalls
// object and stays when one is destroyed.
void onFileChange(void (*observer)()) { gObserver = observer; }

}  // namespace test
