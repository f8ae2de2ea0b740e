// The wait between a match's event and the update of its template: bounded, and ended by a stop.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "tests/support/session/sessionTest.h"

namespace {

using test::Verdict;
using test::word;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kAnn = 7;
constexpr uint32_t kLongestYieldMs = 1000;

class Yield : public test::SessionTest {
 protected:
  // Starts an identify of ann on another thread, and returns once it has told of the match.
  std::future<qebResult_t> identifyUntilTheMatchIsTold(Verdict& verdict) {
    touchWith(kAnn);
    auto identifying = std::async(std::launch::async, [&] {
      return joxExIdentifyEx(session, nullptr, 0, nullptr, record, this, &verdict, nullptr, 0);
    });
    std::string heard;
    while (heard.find("404") == std::string::npos) {
      if (identifying.wait_for(std::chrono::milliseconds{1}) != std::future_status::timeout) {
        ADD_FAILURE() << "the identify ended before its match was told: " << heard;
        break;
      }
      heard += takeEvents();
    }
    return identifying;
  }
};

uint32_t yieldTime(joxExContext_t* session) {
  qebBlobData_s value{sizeof(uint32_t), nullptr};
  EXPECT_OK(joxExGetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, &value));
  return pal::ByteReader{pal::bytesOf(value)}.u32();
}

TEST_F(Yield, IsTakenUpToASecondAndRefusedBeyond) {
  open();
  ASSERT_OK(joxExSetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, word(kLongestYieldMs)));
  EXPECT_EQ(yieldTime(session), kLongestYieldMs);
  for (const uint32_t tooLong : {kLongestYieldMs + 1, 0x80000000U, 0xFFFFFFFFU}) {
    EXPECT_EQ(joxExSetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, word(tooLong)), QEB_RESULT_GEN_BAD_PARAM)
        << tooLong;
    EXPECT_EQ(yieldTime(session), kLongestYieldMs) << "kept after " << tooLong;
  }
  ASSERT_OK(joxExSetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, word(0)));
  EXPECT_EQ(yieldTime(session), 0U);
}

// The stop comes from another thread once the match has been told of, while the identify waits to update ann's
// template; the identify then ends with the match well before the wait would have.
TEST_F(Yield, AStopDuringTheWaitEndsItAndTheMatchStands) {
  const test::Watchdog watchdog{120};
  open();
  enroll("ann", 1, kAnn);
  ASSERT_OK(joxExSetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, word(kLongestYieldMs)));
  takeEvents();

  Verdict verdict;
  auto identifying = identifyUntilTheMatchIsTold(verdict);
  const Clock::time_point stopped = Clock::now();
  ASSERT_OK(joxExStopCapture(session));
  const qebResult_t result = identifying.get();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);

  EXPECT_EQ(verdict.after(result), "ann");
  EXPECT_LT(waited.count(), kLongestYieldMs) << "the identify went on waiting after the stop";
  EXPECT_EQ(identify(kAnn), "ann") << "the stop is not left over for the next call";
}

// joxExGetParam hands out the context's own word, which the client may then write past the bound: the wait keeps to
// the bound all the same.
TEST_F(Yield, ATimeWrittenThroughTheHandedOutWordIsBoundedToo) {
  const test::Watchdog watchdog{120};
  open();
  enroll("ann", 1, kAnn);
  qebBlobData_s value{sizeof(uint32_t), nullptr};
  ASSERT_OK(joxExGetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, &value));
  constexpr uint32_t kWrittenMs = 4 * kLongestYieldMs;
  std::memcpy(value.pData, &kWrittenMs, sizeof kWrittenMs);
  takeEvents();

  Verdict verdict;
  auto identifying = identifyUntilTheMatchIsTold(verdict);
  const Clock::time_point told = Clock::now();
  const qebResult_t result = identifying.get();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - told);

  EXPECT_EQ(verdict.after(result), "ann");
  EXPECT_LT(waited.count(), kWrittenMs - kLongestYieldMs) << "the identify waited the time written";
}

}  // namespace
