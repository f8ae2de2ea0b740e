// What a child of fork must not use of its parent's. The child has a copy of the parent's memory but only the thread
// that forked, and the sensor stays the parent's.
#pragma once

#include <atomic>
#include <cstdint>

#include "pal/os/palStaticMutex.h"
#include "pal/os/palThread.h"

namespace pal {

// The process that holds something which its children copy: the sensor, the core, the interface object.
class OwningProcess {
 public:
  void claim() { process_ = palCurrentProcessId(); }
  void release() { process_ = 0; }
  // True in a child of fork whose parent held it at the fork. Asked before any lock, which a thread of the parent may
  // have held.
  bool isAnother() const {
    const uint32_t owner = process_;
    return owner != 0 && owner != palCurrentProcessId();
  }

 private:
  std::atomic<uint32_t> process_{0};
};

// Who is about a lock that an entry point takes. A lock that another thread of the parent held at the fork is never
// given up in the child, which would wait on it for ever. So each thread counts itself in before it takes such a lock
// and out after it has given it up, and a child whose parent had a thread counted in at the fork is refused before it
// takes the lock.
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

// A static lock, taken only where no thread of the process that this one was forked from may have held it. False, with
// nothing taken, in a child of fork whose parent had a thread taking or holding it. Every hold of the mutex must be
// one of these, or a thread of the parent could hold it unseen.
class [[nodiscard]] GuardedLock {
 public:
  GuardedLock(StaticMutex& mutex, LockEntrants& entrants) : entrance_{entrants}, mutex_{entrance_ ? &mutex : nullptr} {
    if (mutex_ != nullptr) mutex_->lock();
  }
  ~GuardedLock() {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;

  explicit operator bool() const { return mutex_ != nullptr; }

 private:
  const Entrance entrance_;
  StaticMutex* const mutex_;
};

}  // namespace pal
