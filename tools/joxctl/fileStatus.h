// The kind, size and time of a file, from this program's own status call. The C++ library's status calls may come from
// a build of 32-bit time on a 32-bit system, and there fail (EOVERFLOW) for a file dated past 2038, which the library
// reads all the same: what joxctl looks at, it looks at as the library does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace joxctl {

struct FileStatus {
  bool found = false;
  mode_t mode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // in nanoseconds since 1970

  bool isFile() const;
  bool isFolder() const;
};

// What is at the path itself: a symlink there is not followed. Not found where the call fails.
FileStatus statusOf(const std::filesystem::path& path);

}  // namespace joxctl
