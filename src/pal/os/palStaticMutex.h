// A recursive mutex for process-wide state. It needs no construction, is never destroyed and neither allocates nor
// traces, so it works while the library loads, while the process exits, and inside the allocator and the tracer.
#pragma once

#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
#define PAL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAL_THREAD_SANITIZER 1
#endif
#endif
#ifdef PAL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace pal {

class StaticMutex {
 public:
  // For a hold that no scope spans: across a fork, taken before it and given up after it in the parent.
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  // In the child of such a fork, which has only the thread that held it: it cannot unlock under its new thread id.
  void renew() {
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    mutex_ = fresh;
#ifdef PAL_THREAD_SANITIZER
    // ThreadSanitizer saw the lock taken before the fork, and no unlock call ends it.
    __tsan_mutex_pre_unlock(&mutex_, 0);
    __tsan_mutex_post_unlock(&mutex_, 0);
#endif
  }

 private:
  friend class StaticLock;
  pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

class [[nodiscard]] StaticLock {
 public:
  explicit StaticLock(StaticMutex& mutex) : mutex_{mutex.mutex_} { pthread_mutex_lock(&mutex_); }
  ~StaticLock() { pthread_mutex_unlock(&mutex_); }
  StaticLock(const StaticLock&) = delete;
  StaticLock& operator=(const StaticLock&) = delete;

  // Lets go of the mutex, which must be held just once, until the condition is signalled.
  void wait(pthread_cond_t& condition) const { pthread_cond_wait(&condition, &mutex_); }

 private:
  pthread_mutex_t& mutex_;
};

}  // namespace pal
