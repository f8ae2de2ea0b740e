// The bridge between the factory's script engine, which knows what to test, and its execution engine, which needs the
// opened sensor.
#include "joxEx/sensorTest.h"

#include <algorithm>
#include <cstring>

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

namespace {

constexpr uint32_t kHeadWords = sizeof(qebSnsrTestInParam_t) / sizeof(uint32_t);

// The request's head and its setup ids up to the end id, read from the blob's own bytes. A blob that ends first is
// BAD_PARAM.
qebResult_t readRequest(pal::Log& log, const qebBlobData_s& in, pal::Buffer<uint32_t>& request) {
  pal::ByteReader reader{pal::bytesOf(in)};
  const uint32_t words = reader.remaining() / sizeof(uint32_t);
  if (words <= kHeadWords)
    return log.error(QEB_RESULT_GEN_BAD_PARAM, "The request of %u bytes has no setups.\n", in.length);
  if (request.allocate(words) != QEB_RESULT_OK) return log.outOfMemory();
  for (uint32_t& word : request) word = reader.u32();
  const uint32_t* end = std::ranges::find(request.begin() + kHeadWords, request.end(), QEB_SNSR_TEST_SETUP_END);
  if (end == request.end()) {
    return log.error(QEB_RESULT_GEN_BAD_PARAM, "The request of %u bytes ends before its end id.\n", in.length);
  }
  request.shrink(end - request.begin() + 1);
  return QEB_RESULT_OK;
}

}  // namespace

// Called by the script engine inside joxExSensorTest, whose guard it runs beside, on its thread; any other caller is
// answered BUSY. Both blobs are taken at their own lengths: the reply gets the room that its blob has, whatever its
// head says, and both are copied, so that the caller's alignment does not matter.
qebResult_t joxExExecEngineRequestFunc(void* hJoxEx, qebBlobData_s* in, qebBlobData_s* out) {
  Call trace{static_cast<Context*>(hJoxEx), Call::kBeside};
  QEB_CHECK(trace.admission());
  if (!pal::hasBytes(in) || !pal::hasBytes(out)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (out->length < sizeof(qebSnsrTestOutParam_t)) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "The reply blob of %u bytes cannot hold its head.\n", out->length);
  }
  pal::Buffer<uint32_t> request;
  QEB_TRY(trace, readRequest(trace, *in, request));
  Context& ctx = *static_cast<Context*>(hJoxEx);
  if (ctx.sensorTestThread != palCurrentThreadId()) {
    return trace.warn(QEB_RESULT_GEN_BUSY, "Only the script of a sensor test, on its own thread, sends requests.\n");
  }

  pal::Buffer<qebSnsrTestOutParam_t> reply;
  const uint32_t room = out->length - uint32_t{sizeof(qebSnsrTestOutParam_t)};
  if (reply.allocate((uint64_t{out->length} + sizeof *reply.data() - 1) / sizeof *reply.data()) != QEB_RESULT_OK) {
    return trace.outOfMemory();
  }
  reply[0].datalogLen = room;
  // The requests are the script engine's own. From the first that sets the sensor up, it is the series' until the
  // shut-down script releases what the scripts have kept.
  const auto* head = reinterpret_cast<const qebSnsrTestInParam_t*>(request.data());
  const bool releases = head->setupIds()[0] == QEB_SNSR_TEST_SETUP_RELEASE;
  if (!releases) ctx.testSeriesOpen = true;
  QEB_TRY(trace, SENSOR_CALL(ctx, qebSnsrTestRunExecuteEngine, head, reply.data()));
  if (releases) ctx.testSeriesOpen = false;
  out->length = std::min(reply[0].datalogLen, room) + uint32_t{sizeof(qebSnsrTestOutParam_t)};
  std::memcpy(out->pData, reply.data(), out->length);
  return trace.leave(QEB_RESULT_OK);
}
