// The bridge between the factory's script engine, which knows what to test, and its execution engine, which needs the
// opened sensor.
#include <algorithm>
#include <cstring>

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

// Called by the script engine inside joxExSensorTest, whose guard it runs beside. Both blobs are taken at their own
// lengths: the reply gets the room that its blob has, whatever its head says, and both are copied, so that the
// caller's alignment does not matter.
qebResult_t joxExExecEngineRequestFunc(void* hJoxEx, qebBlobData_s* in, qebBlobData_s* out) {
  Call trace{static_cast<Context*>(hJoxEx), Call::kBeside};
  QEB_CHECK(trace.admission());
  if (!pal::hasBytes(in) || !pal::hasBytes(out)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (out->length < sizeof(qebSnsrTestOutParam_t)) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "The reply blob of %u bytes cannot hold its head.\n", out->length);
  }
  pal::Buffer<uint32_t> request;
  QEB_TRY(trace, readRequest(trace, *in, request));

  pal::Buffer<qebSnsrTestOutParam_t> reply;
  const uint32_t room = out->length - uint32_t{sizeof(qebSnsrTestOutParam_t)};
  if (reply.allocate((uint64_t{out->length} + sizeof *reply.data() - 1) / sizeof *reply.data()) != QEB_RESULT_OK) {
    return trace.outOfMemory();
  }
  reply[0].datalogLen = room;
  Context& ctx = *static_cast<Context*>(hJoxEx);
  QEB_TRY(trace, SENSOR_CALL(ctx, qebSnsrTestRunExecuteEngine,
                             reinterpret_cast<const qebSnsrTestInParam_t*>(request.data()), reply.data()));
  out->length = std::min(reply[0].datalogLen, room) + uint32_t{sizeof(qebSnsrTestOutParam_t)};
  std::memcpy(out->pData, reply.data(), out->length);
  return trace.leave(QEB_RESULT_OK);
}
