// The factory tests, for a caller that tells others when a script starts.
#pragma once

#include <jox/joxEx.h>

namespace joxEx {

// As joxExSensorTest. `started`, if given, is called with `context` once the test has been admitted, just before the
// script runs; a test that is refused, as while another operation runs, is never started.
qebResult_t runSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                          uint32_t unitNumber, uint8_t* bin, void (*started)(void* context), void* context);

}  // namespace joxEx
