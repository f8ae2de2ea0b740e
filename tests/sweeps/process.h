// Each trial has a process of its own, so that a crash or a hang is one finding among others, and a kill is real.
#pragma once

#include <sys/mman.h>

#include <functional>
#include <new>
#include <ostream>

namespace sweep {

enum class Ending { kPassed, kFailed, kKilled, kCrashed, kHung };

std::ostream& operator<<(std::ostream& out, Ending ending);

// Runs the body in a child, which fails if one of its expectations does. The caller must have no other thread.
Ending inChild(const std::function<void()>& body);

// A plain value that children share with their parent.
template <typename Value>
class Shared {
 public:
  Shared() {
    void* page = mmap(nullptr, sizeof(Value), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::bad_alloc{};
    value_ = new (page) Value{};
  }
  ~Shared() { munmap(value_, sizeof(Value)); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  Value& operator*() const { return *value_; }

 private:
  Value* value_;
};

}  // namespace sweep
