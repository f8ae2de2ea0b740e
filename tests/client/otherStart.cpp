// Preloaded into joxctl. Just before joxctl puts the settings of a new phone in place, or just after where
// JOX_OTHER_START_AFTER is set, another client of the library starts on the same root, as the command in
// JOX_OTHER_START does, and pairs the sensor.
//
// With JOX_NO_NOREPLACE set, the folder is on a file system that cannot rename without replacing, as NFS and many FUSE
// ones: renameat2(RENAME_NOREPLACE) fails with EINVAL. With JOX_KILL_AFTER_NAMING set, the process is killed the moment
// after the settings of a new phone got their name.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

bool gStarted = false;

// Whether this naming is that of the new phone's settings, and the other's start comes now, before or after it.
bool isTheMoment(const char* from, const char* to, bool after) {
  const char* command = std::getenv("JOX_OTHER_START");
  return !gStarted && command != nullptr && (std::getenv("JOX_OTHER_START_AFTER") != nullptr) == after &&
         std::string_view{to}.ends_with("/QuillmarPersistentData") &&
         (std::string_view{from}.ends_with(".new") ||
          std::string_view{from}.find(".jox-draft~") != std::string_view::npos);
}

void startTheOther(const char* from, const char* to, bool after) {
  if (!isTheMoment(from, to, after)) return;
  gStarted = true;
  if (std::system(std::getenv("JOX_OTHER_START")) != 0) std::abort();
}

template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

template <typename Call>
int named(const char* from, const char* to, Call call) {
  startTheOther(from, to, false);
  const int result = call();
  if (result == 0) startTheOther(from, to, true);
  if (result == 0 && std::getenv("JOX_KILL_AFTER_NAMING") != nullptr &&
      std::string_view{to}.ends_with("/QuillmarPersistentData")) {
    raise(SIGKILL);
  }
  return result;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  return named(from, to, [&] { return next<int(const char*, const char*)>("rename")(from, to); });
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  using Renameat2 = int(int, const char*, int, const char*, unsigned);
  if ((flags & RENAME_NOREPLACE) != 0 && std::getenv("JOX_NO_NOREPLACE") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  return named(from, to, [&] { return next<Renameat2>("renameat2")(fromFolder, from, toFolder, to, flags); });
}

extern "C" int link(const char* from, const char* to) {
  return named(from, to, [&] { return next<int(const char*, const char*)>("link")(from, to); });
}
