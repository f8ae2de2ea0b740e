/*
 * Turns one lstat call into a FileStatus, whose kind tests answer no for a failed call.
 */
#include "tools/joxctl/fileStatus.h"

#include <sys/stat.h>

namespace joxctl {

bool FileStatus::isFile() const { return found && S_ISREG(mode); }
bool FileStatus::isFolder() const { return found && S_ISDIR(mode); }

FileStatus statusOf(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return {};
  // The seconds are widened first, as nanoseconds would overflow a 32-bit time.
  return {.found = true,
          .mode = status.st_mode,
          .size = static_cast<uint64_t>(status.st_size),
          .modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace joxctl
