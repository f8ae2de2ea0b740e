#include "pal/os/palTime.h"

#include <cerrno>
#include <ctime>

#include "pal/debug/palTrace.h"
#include "pal/os/palString.h"
#include "pal/os/palThreadState.h"
#include "pal/palPort.h"

namespace {

tm localNow() {
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

uint32_t palGetTickCount() {
  pal::Trace trace{pal::kSystemTick};
  uint32_t milliseconds = 0;
  if (palPortTickCount(&milliseconds) != 0) trace.error("clock_gettime() failed with error (%d)\n", errno);
  return trace.leave(milliseconds);
}

uint32_t palGetAccurateTickCount() { return palGetTickCount(); }

void palSleep(uint32_t milliseconds) {
  if (milliseconds == 0) return;
  const pal::Stopwatch asleep;
  for (uint32_t slept = 0; slept < milliseconds; slept = asleep.elapsedMs()) {
    pal::threads::endIfAsked();
    if (palPortSleep(milliseconds - slept) == 0 || errno != EINTR) break;
  }
}

uint32_t palGetSecondsSinceEpoch() {
  const time_t now = std::time(nullptr);
  return now != -1 ? static_cast<uint32_t>(now) : 0;
}

uint32_t palGetDateTime() {
  const tm now = localNow();
  const auto field = [](int value, int position) { return static_cast<uint32_t>(value) << position; };
  return field(now.tm_sec / 2, 0) | field(now.tm_min, 5) | field(now.tm_hour, 11) | field(now.tm_year % 128, 16) |
         field(now.tm_mon + 1, 23) | field(now.tm_mday, 27);
}

qebResult_t palGetDateTimeString(char* buffer, uint32_t size, uint32_t timeOnly) {
  const tm now = localNow();
  if (timeOnly != 0) {
    palSprintf(buffer, size, "%.2d:%.2d:%.2d", now.tm_hour, now.tm_min, now.tm_sec);
  } else {
    palSprintf(buffer, size, "%.4d-%.2d-%.2d_%.2d-%.2d-%.2d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
               now.tm_hour, now.tm_min, now.tm_sec);
  }
  return QEB_RESULT_OK;
}
