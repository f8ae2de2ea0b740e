// The factory tests, for a caller that tells others when a script starts.
#pragma once

#include <jox/joxEx.h>

namespace joxEx {

// As joxExSensorTest. `started`, if given, is called with `context` once the test has been admitted, just before the
// script runs; a test that is refused, as while another operation runs, is never started.
// `station` names the client that asks, so that its series ends with it; null for one that has no name.
qebResult_t runSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                          uint32_t unitNumber, uint8_t* bin, void (*started)(void* context), void* context,
                          const void* station = nullptr);

// A series of scripts holds the sensor from its first step until its shut-down script, until its station goes, or
// until it has gone this long without a script, whichever comes first.
inline constexpr uint32_t kTestSeriesIdleMs = 120'000;

// Whether a series of scripts holds the sensor.
bool isTestSeriesOpen(joxExContext_t* hJoxEx);
// Ends the series that is open as the session closes: what its scripts kept would outlive the session.
void endTestSeriesAtClose(joxExContext_t& ctx);
// Ends the series that `station` began, if one is open: the client has gone, and nobody will shut it down.
void endTestSeriesOf(joxExContext_t* hJoxEx, const void* station);

}  // namespace joxEx
