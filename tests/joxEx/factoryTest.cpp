// The factory tests' requests to the execution engine, through the extended API: taken only from inside a test.
#include <chrono>
#include <future>

#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "joxSensorTest/scriptEngine/scriptDatabase.h"
#include "tests/support/session/sessionTest.h"

namespace {

using Factory = test::SessionTest;

constexpr uint64_t kAlice = 7;
constexpr uint32_t kReplySize = 256'000;

// The request of the first step of the area sensor's script, which resets the sensor and loads its patches.
class FirstStep {
 public:
  FirstStep() {
    const joxSnsrTestScript_t* script = nullptr;
    EXPECT_OK(joxSnsrTestGetScriptListFromId(JOX_SCRIPT_AREA_NO_STIMULUS, &script));
    const uint32_t* ids = script->steps.front();
    uint32_t count = 1;
    while (ids[count - 1] != QEB_SNSR_TEST_SETUP_END) ++count;
    request_.resize(sizeof(qebSnsrTestInParam_t) + count * sizeof(uint32_t));
    pal::ByteWriter out{request_};
    out.u32(0).u32(QEB_SNSR_TEST_LOG_FILE).u32(count);
    for (uint32_t at = 0; at < count; ++at) out.u32(ids[at]);
    pal::ByteWriter{reply_}.u32(kReplySize - sizeof(qebSnsrTestOutParam_t));
  }

  qebResult_t sendTo(joxExContext_t* session) {
    qebBlobData_s in = pal::blobOf(request_);
    qebBlobData_s out = pal::blobOf(reply_);
    return joxExExecEngineRequestFunc(session, &in, &out);
  }

 private:
  test::ByteVector request_;
  test::ByteVector reply_ = test::ByteVector(kReplySize);
};

// Neither alone nor beside an identify that waits for a finger does a request reach the sensor: the identify goes on
// and matches, and so does the next.
TEST_F(Factory, TheEngineTakesRequestsOnlyFromInsideATest) {
  const test::Watchdog watchdog{120};
  open("factory-area");
  enroll("alice", 1, kAlice);
  FirstStep step;
  EXPECT_EQ(step.sendTo(session), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(identify(kAlice), "alice");

  sim::dismissPerson();
  takeEvents();
  test::Verdict verdict;
  auto identifying = std::async(std::launch::async, [&] {
    return joxExIdentifyEx(session, nullptr, 0, nullptr, record, this, &verdict, nullptr, 0);
  });
  std::string heard;
  while (heard.find("101") == std::string::npos) {
    ASSERT_EQ(identifying.wait_for(std::chrono::milliseconds{1}), std::future_status::timeout) << heard;
    heard += takeEvents();
  }
  EXPECT_EQ(step.sendTo(session), QEB_RESULT_GEN_BUSY);
  touchWith(kAlice);
  EXPECT_EQ(verdict.after(identifying.get()), "alice");
  EXPECT_EQ(identify(kAlice), "alice");
}

}  // namespace
