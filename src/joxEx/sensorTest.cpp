// The bridge between the factory's script engine, which knows what to test, and its execution engine, which needs the
// opened sensor.
#include "joxEx/sensorTest.h"

#include "joxEx/device.h"
#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"

using namespace joxEx;

namespace {

// Marks the thread whose script alone may send the execution engine requests, while the script runs.
class TestThread {
 public:
  explicit TestThread(Context& ctx) : ctx_{ctx} { ctx_.sensorTestThread = palCurrentThreadId(); }
  ~TestThread() { ctx_.sensorTestThread = 0; }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

 private:
  Context& ctx_;
};

}  // namespace

qebResult_t joxEx::runSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions,
                                 uint32_t datalogOptions, uint32_t unitNumber, uint8_t* bin,
                                 void (*started)(void* context), void* context) {
  constexpr uint8_t kPassBin = 1;
  Call call{hJoxEx, "joxExSensorTest"};
  QEB_CHECK(call.admission());
  if (bin == nullptr) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid pBinResult.\n");

  // A script resets the sensor as it likes, so nobody else may speak to it between the steps.
  const pal::Lock lock{hJoxEx->deviceLock};
  const TestThread thread{*hJoxEx};
  if (started != nullptr) started(context);
  const qebResult_t result = joxSnsrTestRunScriptEngine(scriptId, testOptions, datalogOptions, unitNumber, bin,
                                                        joxExExecEngineRequestFunc, hJoxEx);
  call.status(*bin == kPassBin ? "Test Pass\n" : "Test Failed testResult(%d)\n", *bin);
  return call.leave(result);
}

qebResult_t joxExSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                            uint32_t unitNumber, uint8_t* bin) {
  return runSensorTest(hJoxEx, scriptId, testOptions, datalogOptions, unitNumber, bin, nullptr, nullptr);
}

// Called by the script engine inside joxExSensorTest, whose guard it runs beside, on its thread; any other caller is
// answered BUSY.
qebResult_t joxExExecEngineRequestFunc(void* hJoxEx, qebBlobData_s* in, qebBlobData_s* out) {
  Call trace{static_cast<Context*>(hJoxEx), Call::kBeside};
  QEB_CHECK(trace.admission());
  constexpr uint32_t kShortestRequest = sizeof(qebSnsrTestInParam_t) + sizeof(uint32_t);
  if (!pal::hasBytes(in) || !pal::hasBytes(out) || in->length < kShortestRequest) {
    return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  }

  Context& ctx = *static_cast<Context*>(hJoxEx);
  if (ctx.sensorTestThread != palCurrentThreadId()) {
    return trace.warn(QEB_RESULT_GEN_BUSY, "Only the script of a sensor test, on its own thread, sends requests.\n");
  }
  // The requests are the script engine's own. From the first that sets the sensor up, it is the series' until the
  // shut-down script releases what the scripts have kept.
  const auto* request = reinterpret_cast<const qebSnsrTestInParam_t*>(in->pData);
  auto* reply = reinterpret_cast<qebSnsrTestOutParam_t*>(out->pData);
  const bool releases = request->setupIds()[0] == QEB_SNSR_TEST_SETUP_RELEASE;
  if (!releases) ctx.testSeriesOpen = true;
  QEB_TRY(trace, SENSOR_CALL(ctx, qebSnsrTestRunExecuteEngine, request, reply));
  if (releases) ctx.testSeriesOpen = false;
  out->length = reply->datalogLen + uint32_t{sizeof *reply};
  return trace.leave(QEB_RESULT_OK);
}
