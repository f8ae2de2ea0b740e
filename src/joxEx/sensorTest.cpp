// The bridge between the factory's script engine, which knows what to test, and its execution engine, which needs the
// opened sensor.
#include "joxEx/sensorTest.h"

#include <algorithm>
#include <cstring>

#include "joxEx/device.h"
#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"
#include "pal/os/palTime.h"

using namespace joxEx;

namespace {

// Marks the thread whose script alone may send the execution engine requests, and the client it runs for, while the
// script runs. A script that reached the sensor holds the series for another while. The caller holds deviceLock.
class TestThread {
 public:
  TestThread(Context& ctx, const TestStation* station) : ctx_{ctx} {
    ctx_.runningStation = station;
    ctx_.testScriptReached = false;
    ctx_.sensorTestThread = palCurrentThreadId();
  }
  ~TestThread() {
    if (ctx_.testScriptReached) ctx_.testSeriesTick = palGetTickCount();
    ctx_.sensorTestThread = 0;
    ctx_.runningStation = nullptr;
  }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

 private:
  Context& ctx_;
};

// Under deviceLock, with no script running. A sensor that cannot be reached keeps what the scripts set up in it until
// its next start, which sets it up anew.
void endTestSeries(Context& ctx, const char* why) {
  snsrTest::releaseKeptContext(isUsable(ctx.deviceState) ? ctx.device : nullptr);
  ctx.testSeriesLastScript = 0;
  ctx.testStation = nullptr;
  if (ctx.testSeriesOpen.exchange(false)) pal::Log{kSystem}.status("The series of sensor tests has ended %s\n", why);
}

// A series that has gone its time without a script is over, whether or not a call has come to end it since.
bool hasIdled(const Context& ctx) {
  return ctx.sensorTestThread == 0 && palGetTickCount() - ctx.testSeriesTick >= kTestSeriesIdleMs;
}

// Under deviceLock, with no script running.
void endIdleTestSeries(Context& ctx) {
  if (ctx.testSeriesOpen && hasIdled(ctx)) endTestSeries(ctx, "after the time that a series may wait for a script");
}

// The first script of a series brings a suspended sensor back. A reply that the link lost on the way costs the unit
// nothing: the sensor, still suspended, is brought back once more, as an operation is made again, and only the last try
// is the script's own, which names what still fails.
void resumeForScript(Context& ctx) {
  constexpr uint32_t kTries = 3;
  pal::Log log{kSystem};
  for (uint32_t tries = 1; tries < kTries; ++tries) {
    if (ctx.testSeriesOpen || ctx.deviceState != JOXEX_DEVICE_SUSPENDED) return;
    const qebResult_t result = _joxExDeviceResume(ctx);
    if (result != QEB_RESULT_SENSOR_RESET && result != QEB_RESULT_SENSOR_MALFUNCTION) return;
    log.warn("The link failed as the sensor was brought back for a script (%d); it is brought back once more\n",
             result);
  }
}

}  // namespace

qebResult_t joxEx::runSensorTest(joxExContext_t* hJoxEx, uint32_t scriptId, uint32_t testOptions,
                                 uint32_t datalogOptions, uint32_t unitNumber, uint8_t* bin,
                                 void (*started)(void* context), void* context, const TestStation* station) {
  constexpr uint8_t kPassBin = 1;
  joxExContext_t* const handle = hJoxEx;  // what the script's requests come back with
  Call call{hJoxEx, "joxExSensorTest"};
  QEB_CHECK(call.admission());
  if (bin == nullptr) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid pBinResult.\n");

  resumeForScript(*hJoxEx);
  // A script resets the sensor as it likes, so nobody else may speak to it between the steps.
  const pal::Lock lock{hJoxEx->deviceLock};
  endIdleTestSeries(*hJoxEx);
  const TestThread thread{*hJoxEx, station};
  // The station is marked gone before its series is looked at, and named as running before this look: either its
  // departure sees this script and waits for it, or this script sees the departure.
  if (station != nullptr && station->hasGone()) {
    return call.warn(QEB_RESULT_GEN_NULL_POINTER, "The station gave its reference back before its script began.\n");
  }
  if (started != nullptr) started(context);
  scriptEngine::Series series{hJoxEx->testSeriesLastScript};
  const qebResult_t result = scriptEngine::runInSeries(scriptId, testOptions, datalogOptions, unitNumber, bin,
                                                       joxExExecEngineRequestFunc, handle, series);
  if (hJoxEx->testSeriesOpen) hJoxEx->testSeriesLastScript = series.lastScript;
  // A station that went while its script ran, before the script opened the series, did not find it to end.
  if (station != nullptr && station->hasGone() && hJoxEx->testSeriesOpen && hJoxEx->testStation == station) {
    endTestSeries(*hJoxEx, "as its station has gone");
  }
  call.status(*bin == kPassBin ? "Test Pass\n" : "Test Failed testResult(%d)\n", *bin);
  return call.leave(result);
}

bool joxEx::isTestSeriesOpen(joxExContext_t* hJoxEx) {
  const Context* ctx = liveContext(hJoxEx);
  return ctx != nullptr && ctx->testSeriesOpen && !hasIdled(*ctx);
}

void joxEx::endTestSeriesOf(joxExContext_t* hJoxEx, TestStation* station) {
  if (station == nullptr) return;
  station->gone_ = true;
  Context* ctx = liveContext(hJoxEx);
  if (ctx == nullptr || (ctx->runningStation != station && ctx->testStation != station)) return;
  const pal::Lock lock{ctx->deviceLock};  // after the script that runs, if one does
  if (ctx->testSeriesOpen && ctx->testStation == station) endTestSeries(*ctx, "as its station has gone");
}

void joxEx::endTestSeriesAtClose(Context& ctx) {
  const pal::Lock lock{ctx.deviceLock};
  if (ctx.testSeriesOpen) endTestSeries(ctx, "with the session");
}

qebResult_t joxEx::refuseWhileHeldByTests(pal::Log& log, Context& ctx) {
  if (!ctx.testSeriesOpen || ctx.sensorTestThread == palCurrentThreadId()) return QEB_RESULT_OK;
  if (hasIdled(ctx)) {
    const pal::Lock lock{ctx.deviceLock};
    endIdleTestSeries(ctx);
    if (!ctx.testSeriesOpen) return QEB_RESULT_OK;
  }
  return log.warn(QEB_RESULT_GEN_BUSY,
                  "A series of sensor tests holds the sensor until its shut-down script ends it, its station goes, "
                  "or it has had no script for %u s\n",
                  kTestSeriesIdleMs / 1000);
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
  auto* admitted = static_cast<Context*>(hJoxEx);
  Call trace{admitted, Call::kBeside};
  QEB_CHECK(trace.admission());
  if (!pal::hasBytes(in) || !pal::hasBytes(out)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (out->length < sizeof(qebSnsrTestOutParam_t)) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "The reply blob of %u bytes cannot hold its head.\n", out->length);
  }
  pal::Buffer<uint32_t> request;
  QEB_TRY(trace, readRequest(trace, *in, request));
  Context& ctx = *admitted;
  if (ctx.sensorTestThread != palCurrentThreadId()) {
    return trace.warn(QEB_RESULT_GEN_BUSY, "Only the script of a sensor test, on its own thread, sends requests.\n");
  }

  pal::Buffer<qebSnsrTestOutParam_t> reply;
  const uint32_t room = out->length - uint32_t{sizeof(qebSnsrTestOutParam_t)};
  if (reply.allocate((uint64_t{out->length} + sizeof *reply.data() - 1) / sizeof *reply.data()) != QEB_RESULT_OK) {
    return trace.outOfMemory();
  }
  reply[0].datalogLen = room;
  // The requests are the script engine's own. From the first step that reaches the sensor, it is the series' until
  // the shut-down script releases what the scripts have kept; a question for the sensor's identity sets nothing up.
  const auto* head = reinterpret_cast<const qebSnsrTestInParam_t*>(request.data());
  const uint32_t first = head->setupIds()[0];
  if (first == QEB_SNSR_TEST_SETUP_RELEASE) {
    // Whatever state the sensor is in: what the series kept is freed, and the next start sets the sensor up anew.
    endTestSeries(ctx, "by its shut-down script");
    reply[0].datalogLen = 0;
    reply[0].bin = QEB_SNSR_TEST_BIN_PASS;
  } else {
    bool reached = false;
    const auto run = [&](joxDevice_t* device) {
      reached = true;
      return qebSnsrTestRunExecuteEngine(device, head, reply.data());
    };
    const qebResult_t result = SENSOR_CALL(ctx, run);
    if (reached && first != QEB_SNSR_TEST_SETUP_SENSOR_INFO) {
      ctx.testScriptReached = true;
      if (!ctx.testSeriesOpen) {
        ctx.testStation = ctx.runningStation.load();
        ctx.testSeriesLastScript = 0;
        ctx.testSeriesOpen = true;
      }
    }
    QEB_TRY(trace, result);
  }
  out->length = std::min(reply[0].datalogLen, room) + uint32_t{sizeof(qebSnsrTestOutParam_t)};
  std::memcpy(out->pData, reply.data(), out->length);
  return trace.leave(QEB_RESULT_OK);
}
