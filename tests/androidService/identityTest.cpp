// Who may add a finger: only the user whom the last identify or verify recognised.
#include <functional>
#include <future>

#include "tests/support/service/serviceTest.h"

using namespace qeb;

namespace {

using Identity = test::ServiceTest;

// These number the fingers put on the sensor, not accounts: once enroll("alice", 2, kStranger)
// succeeds, the stranger's touch is answered as "alice 2".
constexpr uint64_t kAlice = 1;
constexpr uint64_t kBob = 2;
constexpr uint64_t kStranger = 3;
constexpr uint32_t kAppRequestNotServed = 0x18;
constexpr uint32_t kUnknownAppRequest = 0x99;
// There is no terminator, so sizeof gives three bytes and the zero lies inside the id rather than
// at its end.
constexpr uint8_t kHeldZero[] = {'a', 0, 'b'};

// Each of these follows alice's identify, and ends without a match, also where its arguments are refused; the stranger
// then tries to add a finger to her.
TEST_F(Identity, AnIdentifyOrVerifyWithoutAMatchEndsTheTurnToAddAFinger) {
  start();
  // Neither user has a finger yet, and these first enrollments are expected to pass without an
  // identify before them.
  ASSERT_OK(enroll("alice", 1, kAlice));
  ASSERT_OK(enroll("bob", 1, kBob));
  const qebBlobData_s alice = pal::blobOf(pal::bytesOf("alice"));
  unsigned int status = 0;
  uint8_t data = 0;
  // The identify helper answers with text, either the user and finger or the result code in
  // decimal. Cases that call the service directly convert their code with to_string, so that one
  // comparison fits them all.
  const struct {
    const char* ending;
    const char* answer;
    std::function<std::string()> run;
  } endings[] = {
      {"a stranger's identify", "107", [&] { return identify(kStranger); }},
      {"a stranger's verify as alice", "107", [&] { return identify(kStranger, "alice"); }},
      {"alice's verify as bob", "107", [&] { return identify(kAlice, "bob"); }},
      {"a cancelled identify", "103",
       [&] {
         // Identify blocks this thread, so the cancel has to come from the listener, once the
         // capture is known to have started.
         listener.reaction = [&](const qebListenerEvent_t& event) {
           if (event.id == JOXEX_EVENT_CAPTURE_STARTED) {
             EXPECT_OK(service->Cancel(status));
           }
         };
         const std::string answer = identify(kStranger);
         // Left in place, the reaction would also cancel alice's identify at the start of the next
         // case.
         listener.reaction = nullptr;
         return answer;
       }},
      {"an identify that fails", "113",
       [&] {
         qebIdentifyUser_t request{.appRequestCode = kAppRequestNotServed, .appDataLength = 1, .appData = &data};
         return std::to_string(service->Identify(request));
       }},
      // Refused for their arguments, before any touch.
      {"an identify among a list that is not there", "112",
       [&] {
         qebIdentifyUser_t request{.tuidCount = 1, .tuidList = nullptr};
         return std::to_string(service->Identify(request));
       }},
      {"a verify of an id without bytes", "112",
       [&] {
         qebIdentifyUser_t request{.userIdLength = 5, .userId = nullptr};
         return std::to_string(service->Identify(request));
       }},
      {"an identify with an unknown request", "111",
       [&] {
         qebIdentifyUser_t request{.appRequestCode = kUnknownAppRequest, .appDataLength = 1, .appData = &data};
         return std::to_string(service->Identify(request));
       }},
      {"an enrollment of finger 0", "104", [&] { return std::to_string(enroll("alice", 0, kAlice)); }},
      {"an enrollment of an id that holds a zero byte", "111",
       [&] {
         const qebBlobData_s held{sizeof kHeldZero, const_cast<uint8_t*>(kHeldZero)};
         qebEnrollUser_t enrollment{1, &held, 0};
         return std::to_string(service->Enroll(enrollment));
       }},
  };
  for (const auto& [ending, answer, run] : endings) {
    // This gives alice the turn that the case must end. It is an assertion because without a match
    // the enrollment below would be refused anyway, and the case would prove nothing.
    ASSERT_EQ(identify(kAlice), "alice 1") << ending;
    EXPECT_EQ(run(), answer) << ending;
    const qebResult_t added = enroll("alice", 2, kStranger);
    EXPECT_EQ(added, QEB_RESULT_GEN_USER_NOT_CACHED) << ending;
    // Checks the stored fingers as well as the returned code: an enrollment that reported a
    // refusal but kept the finger would answer "alice 2" here.
    EXPECT_EQ(identify(kStranger), "107") << "the stranger's finger was stored after " << ending;
    // So that the next case starts as this one did.
    if (added == QEB_RESULT_OK) {
      ASSERT_OK(service->RemoveEnrolledFinger(&alice, 2));
    }
  }

  // A match gives the turn back.
  ASSERT_EQ(identify(kAlice), "alice 1");
  // The same call that was refused in the loop must now pass, which shows that the missing match
  // was the reason, not finger 2 or the stranger's touch.
  EXPECT_OK(enroll("alice", 2, kStranger));
  EXPECT_EQ(identify(kStranger), "alice 2");
}

// Beside another operation that runs, such as a capture that waits for a finger, a call refused for its arguments ends
// the turn all the same.
TEST_F(Identity, ACallRefusedBesideARunningCaptureEndsTheTurn) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  uint8_t data = 0;
  const struct {
    const char* ending;
    qebResult_t answer;
    std::function<qebResult_t()> run;
  } endings[] = {
      {"an identify with an unknown request", QEB_RESULT_GEN_BAD_PARAM,
       [&] {
         qebIdentifyUser_t request{.appRequestCode = kUnknownAppRequest, .appDataLength = 1, .appData = &data};
         return service->Identify(request);
       }},
      {"an enrollment of finger 11", QEB_RESULT_GEN_INVALID_VALUE,
       [&] {
         qebEnrollUser_t enrollment{11, "alice", 0};
         return service->Enroll(enrollment);
       }},
  };
  for (const auto& [ending, answer, run] : endings) {
    ASSERT_EQ(identify(kAlice), "alice 1") << ending;
    // Alice's finger has to be gone, or the capture would take it at once instead of waiting.
    sim::dismissPerson();
    listener.take();
    // The capture needs its own thread, as it returns only with a finger or a cancel, and the
    // refused call has to be made meanwhile.
    auto capture = std::async(std::launch::async, [&] { return service->GetFingerprintImage(); });
    ASSERT_TRUE(listener.await(JOXEX_EVENT_CAPTURE_STARTED)) << ending;
    // The answer must name the bad argument even though the capture is still running.
    EXPECT_EQ(run(), answer) << ending;
    unsigned int status = 0;
    EXPECT_OK(service->Cancel(status));
    // Waiting for the capture's end keeps it from overlapping the enrollment below, whose refusal
    // must come from the lost turn alone.
    EXPECT_EQ(capture.get(), QEB_RESULT_GEN_CANCELED) << ending;

    EXPECT_EQ(enroll("alice", 2, kStranger), QEB_RESULT_GEN_USER_NOT_CACHED) << "after " << ending;
    EXPECT_EQ(identify(kStranger), "107") << "the stranger's finger was stored after " << ending;
  }
}

}  // namespace
