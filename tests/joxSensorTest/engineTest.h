// The execution engine on a simulated sensor, without the script engine.
#pragma once

#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"
#include "tests/support/core/coreTest.h"
#include "tests/support/stepReply.h"

namespace test {

class EngineTest : public CoreTest {
 protected:
  static constexpr uint32_t kCapacity = 255992;

  ~EngineTest() override { release(); }

  // One request. The reply's buffer is exactly as large as it says, so that a sanitizer sees any overrun.
  StepReply run(std::vector<uint32_t> ids, uint32_t datalogOptions = 0, uint32_t capacity = kCapacity) {
    ids.push_back(QEB_SNSR_TEST_SETUP_END);
    ids.insert(ids.begin(), {0, datalogOptions, static_cast<uint32_t>(ids.size())});
    ByteVector buffer(sizeof(qebSnsrTestOutParam_t) + capacity, 0xEE);
    auto* reply = reinterpret_cast<qebSnsrTestOutParam_t*>(buffer.data());
    reply->datalogLen = capacity;
    EXPECT_OK(qebSnsrTestRunExecuteEngine(openDevice(), reinterpret_cast<qebSnsrTestInParam_t*>(ids.data()), reply));
    return {reply->bin, {reply->records(), reply->datalogLen == 0 ? 0 : reply->datalogLen - 1}};
  }

  // A section of the test's own making, in the engine's context.
  StepReply runSection(const qebSnsrTestSectHdr_t& section, uint32_t datalogOptions = 0) {
    run({}, datalogOptions);
    ByteVector buffer(kCapacity);
    snsrTest::openDatalog(context(), buffer.data(), kCapacity);
    qebSnsrTestBin_t bin = QEB_SNSR_TEST_BIN_FAIL;
    qebSnsrTestExecTestSection(openDevice(), &section, &bin, &context());
    qebSnsrTestCloseLastStrInDatalog(&context());
    return {bin, {buffer.data(), context().datalogUsed}};
  }

  void release() {
    if (g_pSnsrTestCtx != nullptr) run({QEB_SNSR_TEST_SETUP_RELEASE});
  }

  static qebSnsrTestCtx_t& context() { return *g_pSnsrTestCtx; }

  // From now on the sensor gives this reply to that command.
  static void answer(uint8_t commandId, const ByteVector& fixed) {
    sim::editReplies([commandId, fixed](pal::Bytes request, ByteVector& reply) {
      if (request.front() == commandId) reply = fixed;
    });
  }
};

}  // namespace test
