// The bridge between the factory's script engine, which knows what to test, and its execution engine, which needs the
// opened sensor.
#include "joxEx/device.h"
#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"

using namespace joxEx;

qebResult_t joxExSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                            uint32_t unitNumber, uint8_t* bin) {
  constexpr uint8_t kPassBin = 1;
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (bin == nullptr) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid pBinResult.\n");

  // A script resets the sensor as it likes, so nobody else may speak to it between the steps.
  const pal::Lock lock{hJoxEx->deviceLock};
  const qebResult_t result = joxSnsrTestRunScriptEngine(scriptId, testOptions, datalogOptions, unitNumber, bin,
                                                        joxExExecEngineRequestFunc, hJoxEx);
  call.status(*bin == kPassBin ? "Test Pass\n" : "Test Failed testResult(%d)\n", *bin);
  return call.leave(result);
}

// Called by the script engine inside joxExSensorTest, whose guard it runs beside.
qebResult_t joxExExecEngineRequestFunc(void* hJoxEx, qebBlobData_s* in, qebBlobData_s* out) {
  Call trace{static_cast<Context*>(hJoxEx), Call::kBeside};
  QEB_CHECK(trace.admission());
  if (!pal::hasBytes(in) || !pal::hasBytes(out)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  Context& ctx = *static_cast<Context*>(hJoxEx);
  const auto* request = reinterpret_cast<const qebSnsrTestInParam_t*>(in->pData);
  auto* reply = reinterpret_cast<qebSnsrTestOutParam_t*>(out->pData);
  QEB_TRY(trace, SENSOR_CALL(ctx, qebSnsrTestRunExecuteEngine, request, reply));
  out->length = reply->datalogLen + uint32_t{sizeof *reply};
  return trace.leave(QEB_RESULT_OK);
}
