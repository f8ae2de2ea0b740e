// A recursive mutex for process-wide state. It needs no construction, is never destroyed and neither allocates nor
// traces, so it works while the library loads, while the process exits, and inside the allocator and the tracer.
#pragma once

#include <pthread.h>

namespace pal {

class StaticMutex {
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
