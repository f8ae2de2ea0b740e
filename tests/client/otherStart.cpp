// Preloaded into joxctl. Just before joxctl puts the settings of a new phone in place, another client of the library
// starts on the same root, as the command in JOX_OTHER_START does, and pairs the sensor.
#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

namespace {

bool gStarted = false;

void startTheOtherBefore(const char* from, const char* to) {
  const char* command = std::getenv("JOX_OTHER_START");
  if (gStarted || command == nullptr || !std::string_view{to}.ends_with("/QuillmarPersistentData") ||
      !std::string_view{from}.ends_with(".new")) {
    return;
  }
  gStarted = true;
  if (std::system(command) != 0) std::abort();
}

template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  startTheOtherBefore(from, to);
  return next<int(const char*, const char*)>("rename")(from, to);
}

extern "C" int link(const char* from, const char* to) {
  startTheOtherBefore(from, to);
  return next<int(const char*, const char*)>("link")(from, to);
}
