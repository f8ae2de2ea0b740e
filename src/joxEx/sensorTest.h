// The factory tests, for a caller that tells others when a script starts.
#pragma once

#include <jox/joxEx.h>

#include <atomic>

namespace joxEx {

// A client that asks for factory tests. The series that it begins ends with it, whenever it goes: also while a script
// of its own runs, before or after that script's first step.
class TestStation {
 public:
  bool hasGone() const { return gone_.load(); }

 private:
  friend void endTestSeriesOf(joxExContext_t* hJoxEx, TestStation* station);
  std::atomic<bool> gone_{};
};

// As joxExSensorTest. `started`, if given, is called with `context` once the test has been admitted, just before the
// script runs; a test that is refused, as while another operation runs or once its station has gone, is never started.
// `station` is the client that asks, so that its series ends with it; null for one that has no name.
qebResult_t runSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                          uint32_t unitNumber, uint8_t* bin, void (*started)(void* context), void* context,
                          const TestStation* station = nullptr);

// A series of scripts holds the sensor from its first step until its shut-down script, until its station goes, or
// until it has gone this long without a script that reached the sensor, whichever comes first. Only such a script
// holds it: a request that runs none, or whose script sends nothing past the sensor's identity, leaves the time as it
// was.
inline constexpr uint32_t kTestSeriesIdleMs = 120'000;

// Whether a series of scripts holds the sensor: one whose time without a script has run out does not, though nobody
// has ended it yet.
bool isTestSeriesOpen(joxExContext_t* hJoxEx);
// Ends the series that is open as the session closes: what its scripts kept would outlive the session.
void endTestSeriesAtClose(joxExContext_t& ctx);
// The client has gone, and nobody will shut its series down: ends the series that it began, if one is open, once a
// script of its that runs is over, and refuses any script that it asked for and that has not begun.
void endTestSeriesOf(joxExContext_t* hJoxEx, TestStation* station);

}  // namespace joxEx
