/*
 * Runs a session of the extended API on a simulated sensor and gathers its events as text. open()
 * brings the session to a paired state, after which enroll() and identify() set a finger and make
 * one call each. record() is the callback for all of them and finds its test through the context
 * pointer.
 */
#include "tests/support/session/sessionTest.h"

namespace test {

void SessionTest::open(const sim::Model& model) {
  close();
  sim::install(model);
  ASSERT_OK(joxExInitialize(&session, record, this));
  // Waits for the first event, whichever it is, before the session is asked about its device.
  ASSERT_NO_FATAL_FAILURE(awaitEvent());
  qebDeviceInfo_s info{};
  ASSERT_OK(joxExGetDeviceInfo(session, &info));
  if ((info.capabilities & JOX_CAPABILITY_OWNED) == 0) {
    ASSERT_OK(joxExSecuritySetOwner(session));
  }
  // Drops the events of start-up and pairing, so that a test sees only those it causes.
  takeEvents();
}

void SessionTest::close() {
  if (session == nullptr) return;
  EXPECT_OK(joxExUninitialize(std::exchange(session, nullptr)));
}

std::string SessionTest::enroll(const Id& user, uint32_t finger, uint64_t seed) {
  touchWith(seed);
  Verdict verdict;
  EXPECT_OK(joxExEnroll(session, user, word(finger), record, this, &verdict));
  // take() leaves the blob empty, so the destructor of Verdict does not free the template id a
  // second time.
  return take(verdict.templateId);
}

std::string SessionTest::identify(uint64_t seed, std::span<const qebBlobData_s> among) {
  touchWith(seed);
  Verdict verdict;
  const auto count = static_cast<uint32_t>(among.size());
  return verdict.after(joxExIdentifyEx(session, among.data(), count, nullptr, record, this, &verdict, nullptr, 0));
}

void SessionTest::awaitEvent() {
  std::unique_lock lock{mutex_};
  ASSERT_TRUE(heard_.wait_for(lock, std::chrono::minutes{1}, [&] { return !events_.empty(); }));
}

std::string SessionTest::takeEvents() {
  const std::lock_guard lock{mutex_};
  return std::exchange(events_, {});
}

qebResult_t SessionTest::record(qebEvent_s* event, void* context) {
  SessionTest& test = *static_cast<SessionTest*>(context);
  const std::lock_guard lock{test.mutex_};
  test.events_ += (test.events_.empty() ? "" : " ") + std::to_string(qebEventGetId(event));
  if (const uint32_t status = qebEventGetStatus(event)) test.events_ += "(" + std::to_string(status) + ")";
  if (qebEventGetId(event) == JOXEX_EVENT_ENROLL_PROGRESS) std::memcpy(&test.progress, event->data, event->dataSize);
  test.heard_.notify_all();
  return QEB_RESULT_OK;
}

}  // namespace test
