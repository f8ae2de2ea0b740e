// Built with the C library's 32-bit time stamps, as SQLite's own build may be: the struct stat here is the one that
// SQLite hands its status calls.
#undef _TIME_BITS
#include "qebStg/sqliteStatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

namespace qebStg {
namespace {

using StatCall = int (*)(const char* path, struct stat* status);
using FstatCall = int (*)(int fd, struct stat* status);
using SystemCall = void (*)();
using SetSystemCall = int (*)(SqliteVfs* vfs, const char* name, SystemCall call);
using GetSystemCall = SystemCall (*)(SqliteVfs* vfs, const char* name);

StatCall gStat = nullptr;
StatCall gLstat = nullptr;
FstatCall gFstat = nullptr;
PathReach gReach = nullptr;

// The latest time stamp that fits, for one that does not.
void setTime(time_t& seconds, long& nanoseconds, const statx_timestamp& stamp) {
  constexpr auto kLatest = static_cast<int64_t>(std::numeric_limits<time_t>::max());
  const bool fits = stamp.tv_sec <= kLatest;
  seconds = static_cast<time_t>(fits ? stamp.tv_sec : kLatest);
  nanoseconds = fits ? static_cast<long>(stamp.tv_nsec) : 0;
}

// statx's answer as the narrow struct stat gives it.
int narrow(int answer, const struct statx& wide, struct stat* status) {
  if (answer != 0) return answer;
  *status = {};
  status->st_dev = makedev(wide.stx_dev_major, wide.stx_dev_minor);
  status->st_ino = wide.stx_ino;
  status->st_mode = wide.stx_mode;
  status->st_nlink = wide.stx_nlink;
  status->st_uid = wide.stx_uid;
  status->st_gid = wide.stx_gid;
  status->st_rdev = makedev(wide.stx_rdev_major, wide.stx_rdev_minor);
  status->st_size = static_cast<off_t>(wide.stx_size);
  status->st_blksize = static_cast<blksize_t>(wide.stx_blksize);
  status->st_blocks = static_cast<blkcnt_t>(wide.stx_blocks);
  setTime(status->st_atim.tv_sec, status->st_atim.tv_nsec, wide.stx_atime);
  setTime(status->st_mtim.tv_sec, status->st_mtim.tv_nsec, wide.stx_mtime);
  setTime(status->st_ctim.tv_sec, status->st_ctim.tv_nsec, wide.stx_ctime);
  return 0;
}

int widened(int answer, int fd, const char* path, int flags, struct stat* status) {
  if (answer == 0 || errno != EOVERFLOW) return answer;
  struct statx wide {};
  return narrow(statx(fd, path, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &wide), wide, status);
}

struct StatRequest {
  StatCall call;
  struct stat* status;
  int flags;
};

int statReached(const char* reached, void* context) {
  const auto& request = *static_cast<const StatRequest*>(context);
  return widened(request.call(reached, request.status), AT_FDCWD, reached, request.flags, request.status);
}

int widenedStat(const char* path, struct stat* status) {
  StatRequest request{gStat, status, 0};
  return gReach(path, statReached, &request);
}
int widenedLstat(const char* path, struct stat* status) {
  StatRequest request{gLstat, status, AT_SYMLINK_NOFOLLOW};
  return gReach(path, statReached, &request);
}
int widenedFstat(int fd, struct stat* status) { return widened(gFstat(fd, status), fd, "", AT_EMPTY_PATH, status); }

// Replaces SQLite's call of that name by `wide`, keeping SQLite's own in `original`. A call that SQLite does not know,
// or that is ours already, stays.
template <typename Call>
void widen(SqliteVfs& unix, const char* name, Call& original, Call wide) {
  const auto get = reinterpret_cast<GetSystemCall>(unix.getSystemCall);
  const auto set = reinterpret_cast<SetSystemCall>(unix.setSystemCall);
  const auto current = reinterpret_cast<Call>(get(&unix, name));
  if (current == nullptr || current == wide) return;
  original = current;
  set(&unix, name, reinterpret_cast<SystemCall>(wide));
}

}  // namespace

bool widenStatusCalls(SqliteVfs& unix, PathReach reach) {
  constexpr int kSystemCallsVersion = 3;
  if constexpr (sizeof(time_t) >= sizeof(int64_t)) return false;
  if (unix.version < kSystemCallsVersion || unix.getSystemCall == nullptr || unix.setSystemCall == nullptr)
    return false;
  gReach = reach;
  widen(unix, "stat", gStat, widenedStat);
  widen(unix, "lstat", gLstat, widenedLstat);
  widen(unix, "fstat", gFstat, widenedFstat);
  return true;
}

}  // namespace qebStg
