// Restarting the sensor in the middle of a test.
#pragma once

#include <jox/joxDevice.h>

inline constexpr uint32_t QEB_SNSR_TEST_RESET_SOFT = 1;

// Resets the sensor and initializes it again as the device last was. Only the soft reset is supported.
JOX_API qebResult_t qebSnsrTestResetSensor(joxDevice_t* hDevice, uint32_t resetType);

namespace snsrTest {

// Asks for the version until a sensor that was just reset answers, for a bounded time.
qebResult_t awaitSensor(joxDevice_t* hDevice);

}  // namespace snsrTest
