#include "joxSensorTest/executionEngine/qebSnsrTestSensorControl.h"

#include "jox/joxContext.h"
#include "joxSensorTest/executionEngine/qebSnsrTestContext.h"
#include "pal/os/palTime.h"
#include "scs/protocol/scsSystemCommands.h"

qebResult_t qebSnsrTestResetSensor(joxDevice_t* hDevice, uint32_t resetType) {
  pal::Trace trace{snsrTest::kSystemExec};
  if (resetType != QEB_SNSR_TEST_RESET_SOFT) {
    trace.warn("Hard reset not supported.\n");
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "joxDeviceReset Error\n");
  }
  QEB_TRY(trace, jox::checkCaptureCtx(trace, hDevice));
  const joxDeviceInitParams_t params{hDevice->captureCtx->useInterruptEndpoint, hDevice->captureCtx->eivMode, {}};

  QEB_TRY_OR(trace, warn, joxDeviceSoftReset(hDevice), "joxDeviceReset Error\n");
  QEB_TRY_OR(trace, error, joxDeviceRemount(hDevice), "joxDeviceRemount failed\n");
  QEB_TRY_OR(trace, error, joxDeviceInitialize(hDevice, &params), "joxDeviceInitialize failed\n");
  return trace.leave(QEB_RESULT_OK);
}

namespace snsrTest {

qebResult_t awaitSensor(joxDevice_t* hDevice) {
  // Even a sensor that is up at once needs three tries: the first meets the reset bit, and the second is still sent in
  // the secure session that the reset has ended.
  constexpr uint32_t kMinTries = 3;
  constexpr uint32_t kMaxTries = 50;
  constexpr uint32_t kPauseMs = 10;
  constexpr uint32_t kPatienceMs = 5000;  // each try on a mute sensor lasts as long as the reply time-out

  const pal::Stopwatch stopwatch;
  for (uint32_t tries = 1;; ++tries) {
    scsFwVersion_t version{};
    const qebResult_t result = scsSensorGetVersion(jox::sensorOf(hDevice), &version);
    const bool givesUp = tries == kMaxTries || (tries >= kMinTries && stopwatch.elapsedMs() > kPatienceMs);
    if (result == QEB_RESULT_OK || givesUp) return result;
    palSleep(kPauseMs);
  }
}

}  // namespace snsrTest
