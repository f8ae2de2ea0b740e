// How waits and mutexes let palThreadKill end a thread where that does no harm.
#pragma once

#include "pal/os/palSync.h"

namespace pal::threads {

// Counts the mutexes that the calling thread holds.
void noteMutexAcquired();
void noteMutexReleased();

// Whether the calling thread has been asked to end, and holds no mutex.
bool mustEnd();
void endIfAsked();

// While it lives, palThreadKill knows which event to wake the calling thread from.
class WaitingOn {
 public:
  explicit WaitingOn(palEvent_t& event);
  ~WaitingOn();
  WaitingOn(const WaitingOn&) = delete;
  WaitingOn& operator=(const WaitingOn&) = delete;
};

// Makes the event's waiters look at mustEnd() again, without setting it.
void rouseWaiters(palEvent_t& event);

}  // namespace pal::threads
