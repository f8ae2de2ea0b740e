// The execution engine on a simulated sensor, without the script engine.
#pragma once

#include <algorithm>

#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"
#include "tests/support/core/coreTest.h"

namespace test {

using Values = std::vector<int32_t>;

// A reply, taken apart.
struct StepReply {
  struct Record {
    uint32_t type;
    ByteVector payload;
  };

  StepReply(qebSnsrTestBin_t stepBin, pal::Bytes stream) : bin{stepBin} {
    for (pal::ByteReader in{stream}; in.remaining() != 0;) {
      const uint32_t type = in.u32();
      const pal::Bytes payload = in.bytes(in.u32() - sizeof(qebSnsrTestBinDataLog_t));
      EXPECT_TRUE(in.ok() && payload.size() % 4 == 0) << "malformed record of type " << type;
      records.push_back({type, {payload.begin(), payload.end()}});
      if (type == QEB_SNSR_TEST_RECORD_TEXT) text.append(payload.begin(), std::ranges::find(payload, 0));
      if (type == QEB_SNSR_TEST_RECORD_RESULTS) results.push_back(valuesOf(payload));
    }
  }

  std::vector<uint32_t> types() const {
    std::vector<uint32_t> all;
    for (const Record& record : records) all.push_back(record.type);
    return all;
  }

  // The last result record without its setup CRC.
  Values outcome() const {
    return results.empty() ? Values{} : Values{results.back().begin() + 1, results.back().end()};
  }

  qebSnsrTestBin_t bin;
  std::vector<Record> records;
  std::string text;
  std::vector<Values> results;

 private:
  static Values valuesOf(pal::Bytes payload) {
    pal::ByteReader in{payload.subspan(sizeof(uint32_t))};
    Values values(in.u32());
    for (int32_t& value : values) value = in.i32();
    return values;
  }
};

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
    EXPECT_OK(qebSnsrTestRunExecuteEngine(device_, reinterpret_cast<qebSnsrTestInParam_t*>(ids.data()), reply));
    return {reply->bin, {reply->records(), reply->datalogLen == 0 ? 0 : reply->datalogLen - 1}};
  }

  // A section of the test's own making, in the engine's context.
  StepReply runSection(const qebSnsrTestSectHdr_t& section, uint32_t datalogOptions = 0) {
    run({}, datalogOptions);
    ByteVector buffer(kCapacity);
    snsrTest::openDatalog(context(), buffer.data(), kCapacity);
    qebSnsrTestBin_t bin = QEB_SNSR_TEST_BIN_FAIL;
    qebSnsrTestExecTestSection(device_, &section, &bin, &context());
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
