#include "joxSensorTest/executionEngine/qebSnsrTestContext.h"

#include "jox/joxContext.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSensorControl.h"
#include "scs/device/scsIdentity.h"

constinit DbgInfo_t gSnsrTestExecEngDbg;
constinit qebSnsrTestCtx_t* g_pSnsrTestCtx = nullptr;

namespace {

// Goes on whatever fails: the cleanup has memory to free either way.
void leaveBootLoader(const pal::Log& log, joxDevice_t* hDevice) {
  const auto report = [&](qebResult_t result, const char* format) {
    if (result != QEB_RESULT_OK) log.warn(format, result, DbgQebResult(result));
  };
  log.status("Exiting Gubrin Bootloader Mode\n");
  report(scsSensorExitBootLoaderMode(jox::sensorOf(hDevice)), "scsSensorExitBootLoaderMode failed result = %d [%s] \n");
  report(joxDeviceHardReset(hDevice), "joxDeviceHardReset failed result = %d [%s] \n");
  report(snsrTest::awaitSensor(hDevice), "scsSensorGetVersion failed result = %d [%s] \n");
}

}  // namespace

qebResult_t qebSnsrTestDataCleanupCtx(joxDevice_t* hDevice, qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{snsrTest::kSystemExec};
  if (pCtx == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "pCtx is NULL\n");
  if (hDevice != nullptr && scsSensorIsLurvik(jox::sensorOf(hDevice)) == 1) leaveBootLoader(trace, hDevice);
  static_cast<snsrTest::Findings&>(*pCtx) = snsrTest::Findings{};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestSetCtxTestVal(qebSnsrTestCtx_t* pCtx, int32_t value) {
  pal::Trace trace{snsrTest::kSystemExec};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pSnsrTestCtx is null\n");
  if (pCtx->ctxTestValue == 0) pCtx->ctxTestValue = value;
  return trace.leave(QEB_RESULT_OK);
}
