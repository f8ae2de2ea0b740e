// The millisecond tick, sleeping, and the calendar.
#pragma once

#include <jox/qebTypes.h>

// Milliseconds of the monotonic clock, wrapping; 0 if the clock fails. The second function is the same.
JOX_API uint32_t palGetTickCount();
JOX_API uint32_t palGetAccurateTickCount();
// Returns after at least that long, whatever signals arrive.
JOX_API void palSleep(uint32_t milliseconds);

JOX_API uint32_t palGetSecondsSinceEpoch();
// Local time, from bit 0: seconds / 2 (5 bits), minute (6), hour (5), years since 1900 modulo 128 (7), month (4), day.
JOX_API uint32_t palGetDateTime();
// Local time as 2016-03-03_09-05-07, or as 09:05:07 with timeOnly; cut to the buffer.
JOX_API qebResult_t palGetDateTimeString(char* buffer, uint32_t size, uint32_t timeOnly);

namespace pal {

// Measures time across the tick's wrap.
class Stopwatch {
 public:
  uint32_t elapsedMs() const { return palGetTickCount() - start_; }
  void restart() { start_ = palGetTickCount(); }

 private:
  uint32_t start_ = palGetTickCount();
};

}  // namespace pal
