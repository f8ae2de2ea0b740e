// What the tests of this program share: the library as an app loads it, the root that it runs in, and a callback.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jox/IQuillmar.h>
#include <jox/joxEx.h>

namespace guard {

inline void* library() {
  static void* const handle = dlopen(JOX_LIBRARY, RTLD_NOW);
  return handle;
}

template <typename F>
F* find(const char* name) {
  return reinterpret_cast<F*>(dlsym(library(), name));
}

// The library's own function of that name, as an app finds it.
#define LIB(name) (find<decltype(name)>(#name))

// A root of its own for the process, made before the library is loaded, with a sensor that nobody touches.
class Root : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // Puts a finger on the sensor for the touches that follow.
  void offerFinger(uint32_t seed) const;

 private:
  std::string path_;
};

inline Root* gRoot = nullptr;

// What the library hands to the callbacks of the tests: the event ids, in order.
struct Events {
  std::mutex mutex;
  std::vector<uint32_t> ids;
  std::function<void(qebEvent_s*)> lend;  // runs inside the callback, with what the library lends it

  bool seen(uint32_t id) {
    const std::lock_guard lock{mutex};
    return std::ranges::find(ids, id) != ids.end();
  }
};

inline qebResult_t record(qebEvent_s* event, void* context) {
  auto& events = *static_cast<Events*>(context);
  if (event == nullptr) return QEB_RESULT_OK;
  if (events.lend) events.lend(event);
  const std::lock_guard lock{events.mutex};
  events.ids.push_back(event->id);
  return QEB_RESULT_OK;
}

inline bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds{60}) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return condition();
}

}  // namespace guard
