// Who is about a lock that an entry point takes. A child of fork has only the thread that forked: a lock that another
// thread of the parent held at that moment is never given up there, and the child would wait on it for ever. So each
// thread counts itself in before it takes such a lock and out after it has given it up, and a child whose parent had a
// thread counted in at the fork is refused before it takes the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "pal/os/palThread.h"

namespace pal {

class LockEntrants {
 public:
  // False, with nothing counted, in a child of fork whose parent had a thread taking or holding the lock.
  [[nodiscard]] bool enter() {
    const uint64_t self = palCurrentProcessId();
    uint64_t word = word_.load();
    for (;;) {
      const uint64_t count = word & kCountMask;
      if (count != 0 && (word >> kProcessShift) != self) return false;
      if (word_.compare_exchange_weak(word, (self << kProcessShift) | (count + 1))) return true;
    }
  }
  void leave() { word_.fetch_sub(1); }

 private:
  // The process whose threads are counted, and their number, in one word, so that a fork copies the two together.
  static constexpr uint32_t kProcessShift = 32;
  static constexpr uint64_t kCountMask = 0xFFFFFFFFU;
  std::atomic<uint64_t> word_{0};
};

// Counts the thread in for the scope. False where the lock may never be given up in this process.
class [[nodiscard]] Entrance {
 public:
  explicit Entrance(LockEntrants& entrants) : entrants_{entrants.enter() ? &entrants : nullptr} {}
  ~Entrance() {
    if (entrants_ != nullptr) entrants_->leave();
  }
  Entrance(const Entrance&) = delete;
  Entrance& operator=(const Entrance&) = delete;

  explicit operator bool() const { return entrants_ != nullptr; }

 private:
  LockEntrants* entrants_;
};

}  // namespace pal
