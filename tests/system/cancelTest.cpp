// Stopping a call at each of its waits, and calls that meet one another.
#include <atomic>
#include <future>
#include <thread>

#include "tests/support/service/serviceTest.h"

namespace {

// Each test starts an identify or an enrollment on the simulated sensor and stops it at one chosen
// wait, from a listener's event, a hook on the sensor's replies or a second thread. The call must
// then return QEB_RESULT_GEN_CANCELED, and most tests also compare the whole event sequence. In
// these sequences a number in parentheses is the status of the event before it, so 402(103) is
// event 402 with status 103. Most tests end with a plain identify, which shows that the stop left
// nothing behind.
constexpr uint64_t kFinger = 7;

class Cancel : public test::ServiceTest {
 protected:
  void cancel() {
    unsigned int status = 1;
    EXPECT_OK(service->Cancel(status));
  }

  void cancelOn(joxExEventId_t id) {
    listener.reaction = [this, id](const qeb::qebListenerEvent_t& event) {
      if (event.id == id) cancel();
    };
  }

  qebResult_t identifyAnyone() {
    qeb::qebIdentifyUser_t anyone{};
    return service->Identify(anyone);
  }

  // Cancels exactly once, as soon as the sensor has seen that command so often.
  qebResult_t identifyAndCancelAfter(uint8_t command, uint32_t times = 1) {
    uint32_t seen = 0;
    // Only the matching command counts, and the test is for equality: with times = 2 the first
    // match passes, the second cancels and a third does nothing.
    sim::editReplies([&](std::span<const uint8_t> request, sim::Bytes&) {
      if (request.front() == command && ++seen == times) cancel();
    });
    const qebResult_t result = identifyAnyone();
    // The hook refers to the local counter, so it must be gone before this returns.
    sim::editReplies(nullptr);
    return result;
  }

  // Needs kFinger not to be enrolled, as 107 is the answer for an unknown finger. The reaction
  // goes first, or it could cancel this identify too, and the final take lets the next model's
  // sequence start empty.
  void expectStillWorks() {
    listener.reaction = nullptr;
    sim::lift();
    EXPECT_FALSE(sim::status().capturing);
    EXPECT_EQ(identify(kFinger), "107");
    sim::dismissPerson();
    listener.take();
  }
};

TEST_F(Cancel, EndsTheWaitForAFingerFromAnotherThread) {
  for (const auto& [model, before] : {std::pair{"area", "1 101"}, {"frame", "1 104 101"}, {"square", "1 101"}}) {
    SCOPED_TRACE(model);
    start(model);
    auto waiting = std::async(std::launch::async, [&] { return identifyAnyone(); });
    // The first call must be under way before the next ones, or one of those could become the call
    // that waits.
    ASSERT_TRUE(listener.await(JOXEX_EVENT_CAPTURE_STARTED));
    EXPECT_EQ(identifyAnyone(), QEB_RESULT_GEN_BUSY);
    EXPECT_EQ(identifyAnyone(), QEB_RESULT_GEN_BUSY) << "a refused call must not open the guard";
    cancel();
    EXPECT_EQ(waiting.get(), QEB_RESULT_GEN_CANCELED);
    EXPECT_EQ(listener.takeSequence(), before + std::string{" 401(103) 404(103)"});
    expectStillWorks();
  }
}

TEST_F(Cancel, EndsAnEnrollmentAndStoresNothing) {
  enrollWithTouches(3);
  start();
  cancelOn(JOXEX_EVENT_ENROLL_PROGRESS);
  EXPECT_EQ(enroll("ann", 1, kFinger), QEB_RESULT_GEN_CANCELED);
  EXPECT_EQ(listener.takeSequence(), "1 101 102 103 401 202 402(103)");
  // Its 107 also proves that the canceled enrollment stored no template, so it has to come before
  // the enrollment below.
  expectStillWorks();
  EXPECT_OK(enroll("ann", 1, kFinger));
}

TEST_F(Cancel, EndsTheWaitForARestingFingerToLeave) {
  constexpr uint8_t kArmDetector = 0x76;
  for (const std::string_view model : {"area", "square", "frame"}) {
    SCOPED_TRACE(model);
    start(model);
    listener.take();
    sim::place(sim::Finger::synthetic(kFinger).touch(0));
    cancelOn(JOXEX_EVENT_FINGER_ON_SENSOR);
    EXPECT_EQ(identifyAndCancelAfter(kArmDetector), QEB_RESULT_GEN_CANCELED);
    // Event 106 may or may not precede the stop, but 101 must not appear: the identify ends before
    // its capture is announced.
    EXPECT_THAT(listener.takeSequence(), testing::MatchesRegex("(106 )?401\\(103\\) 404\\(103\\)"));
    expectStillWorks();
  }
}

// The next poll uses up the stop's wake.
TEST_F(Cancel, IsNotLostBetweenThePollsForARestingFinger) {
  constexpr uint8_t kGetFingerStatus = 0x17;
  start("square");
  listener.take();
  EXPECT_EQ(identifyAndCancelAfter(kGetFingerStatus), QEB_RESULT_GEN_CANCELED);
  EXPECT_EQ(listener.takeSequence(), "401(103) 404(103)");
  expectStillWorks();
}

TEST_F(Cancel, EndsTheReadOfAFingerThatIsThere) {
  start("tall");
  sim::usePerson(sim::Finger::synthetic(kFinger));
  cancelOn(JOXEX_EVENT_FINGER_DETECTED);
  EXPECT_EQ(identifyAnyone(), QEB_RESULT_GEN_CANCELED);
  EXPECT_EQ(listener.takeSequence(), "1 101 102 401(103) 404(103)");
  expectStillWorks();
}

// The client hears nothing of false triggers, so the stop comes once the sensor has given them and stopped capturing.
TEST_F(Cancel, EndsThePauseAfterFalseTriggersAtTheLowestSensitivity) {
  constexpr uint32_t kTriggersUntilThePause = 11;
  start("square");
  // One trigger more than the pause needs: 12 are set, 11 are used up, and the 1 left shows that
  // the pause has been reached. Had the pause run out, the next capture would have used that one
  // too.
  sim::setFaults({.falseTriggers = kTriggersUntilThePause + 1});
  // If the identify ends early, the thread's destructor requests a stop and joins, so the polling
  // cannot go on for ever.
  const std::jthread stopper{[&](const std::stop_token& done) {
    while (!done.stop_requested() && (sim::faults().falseTriggers != 1 || sim::status().capturing)) {
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{200});  // past the processing of the last image
    if (!done.stop_requested()) cancel();
  }};
  EXPECT_EQ(identifyAnyone(), QEB_RESULT_GEN_CANCELED);
  EXPECT_EQ(sim::faults().falseTriggers, 1U) << "the pause ran its course";
}

// A sensor that never answers holds up its recovery for a reply time-out at each command, and the recovery holds the
// device lock meanwhile. Here an identify waits for a finger when the sensor resets, and the recovery that follows is
// held at its first command until the identify has ended.
TEST_F(Cancel, EndsACaptureWhoseRecoveryIsHeldUp) {
  constexpr uint8_t kGetVersion = 0x01;
  start();
  listener.take();
  std::promise<void> holding;
  std::promise<void> release;
  sim::editReplies([&, first = true, released = release.get_future().share()](std::span<const uint8_t> request,
                                                                              sim::Bytes&) mutable {
    // Other commands return before the exchange, so they do not use up the one hold.
    if (request.front() != kGetVersion || !std::exchange(first, false)) return;
    holding.set_value();
    released.wait_for(std::chrono::minutes{1});
  });
  auto identifying = std::async(std::launch::async, [&] { return identifyAnyone(); });
  ASSERT_TRUE(listener.await(JOXEX_EVENT_CAPTURE_STARTED));
  sim::reset();
  sim::raiseDataReady();
  // An EXPECT, so that a failure still goes on to the cancel and the release.
  EXPECT_EQ(holding.get_future().wait_for(std::chrono::minutes{1}), std::future_status::ready);

  cancel();
  // Shorter than the hook's minute, so an identify stuck behind the recovery is seen as not ended,
  // instead of being freed when the hook gives up.
  const bool ended = identifying.wait_for(std::chrono::seconds{30}) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(ended) << "the identify waited for the recovery's lock";
  EXPECT_EQ(identifying.get(), QEB_RESULT_GEN_CANCELED);
  sim::editReplies(nullptr);
  ASSERT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY));
  // The ready event comes last, as the recovery finishes only after the release.
  EXPECT_EQ(listener.takeSequence(), "101 401(103) 404(103) 1");
  expectStillWorks();
}

TEST_F(Cancel, BeforeTheCallIsForgotten) {
  start();
  // With no call running the cancel still returns OK, and the next identify must answer 107, not
  // 103.
  cancel();
  EXPECT_EQ(identify(kFinger), "107");
}

// Mostly for ThreadSanitizer.
TEST_F(Cancel, CallersStopsResetsAndTearDownMayAllMeet) {
  start();
  ASSERT_OK(enroll("ann", 1, kFinger));
  sim::usePerson(sim::Finger::synthetic(kFinger + 1));

  std::atomic<uint32_t> verdicts{};
  std::atomic<bool> done{};
  std::vector<std::jthread> threads;
  const auto keepDoing = [&](auto work) {
    threads.emplace_back([&done, work] {
      for (uint32_t round = 0; !done; ++round) {
        work(round);
        std::this_thread::sleep_for(std::chrono::milliseconds{3});
      }
    });
  };
  for (int caller = 0; caller < 2; ++caller) {
    keepDoing([&](uint32_t) {
      const qebResult_t result = identifyAnyone();
      EXPECT_NE(result, QEB_RESULT_OK) << "a stranger's finger";
      // Refusals do not count, so the 20 verdicts come from calls that got further, canceled ones
      // included.
      if (result != QEB_RESULT_GEN_BUSY && result != QEB_RESULT_SENSOR_NOT_READY_FOR_USE) ++verdicts;
    });
  }
  keepDoing([&](uint32_t round) {
    request(qeb::QRC_GET_FDETECT_MODE);
    if (round % 7 == 0) cancel();
    if (round % 23 == 0) sim::reset();
  });
  while (verdicts < 20) std::this_thread::sleep_for(std::chrono::milliseconds{5});
  // Must precede the clear, which joins threads that loop until this is set.
  done = true;
  threads.clear();

  // The last caller waits for a finger that never comes, and is ended by the tear-down.
  sim::dismissPerson();
  sim::lift();
  listener.take();
  // The lambda keeps its own copy of the pointer, so it does not read the fixture's member while
  // stop() runs.
  auto waiting = std::async(std::launch::async, [interface = service] {
    qeb::qebIdentifyUser_t anyone{};
    qebResult_t result = interface->Identify(anyone);
    // A reset from the loops above may still be under recovery, so these two results mean trying
    // again.
    while (result == QEB_RESULT_SENSOR_NOT_READY_FOR_USE || result == QEB_RESULT_SENSOR_MALFUNCTION) {
      result = interface->Identify(anyone);
    }
    return result;
  });
  ASSERT_TRUE(listener.await(JOXEX_EVENT_CAPTURE_STARTED));
  stop();
  EXPECT_EQ(waiting.get(), QEB_RESULT_GEN_CANCELED);
}

}  // namespace
