// Enrolling and recognising through the service interface, and what the listener hears meanwhile.
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "pal/palPort.h"
#include "port/host/hostPort.h"
#include "tests/support/service/serviceTest.h"

namespace {

using testing::MatchesRegex;

constexpr uint8_t kTakeOwnership = 0x4F;
constexpr uint8_t kLoadBootRecord = 0x7D;

// Each number seeds one synthetic finger, so equal numbers mean the same finger. The third is a
// stranger only while nobody enrolls it: OnlyTheUserJustRecognisedMayAddAFinger makes it ann's
// second.
constexpr uint64_t kAnnsFinger = 7;
constexpr uint64_t kBobsFinger = 8;
constexpr uint64_t kStrangersFinger = 9;

// What differs between the sensors in the events heard, as listener.takeSequence() spells them:
// ids parted by single spaces.
struct SensorKind {
  const char* model;
  const char* touch;              // the events of one capture
  const char* clearedTouch;       // the same after the check that no finger rests
  // It begins with a space because it is put directly behind a touch: for swipe, "101 103" and "
  // 103" give "101 103 103" before the 401.
  const char* inEnrollment = "";  // what an enrollment adds to each
};

class EverySensor : public test::ServiceTest, public testing::WithParamInterface<SensorKind> {};

TEST_P(EverySensor, EnrollsRecognisesAndRemembersOverARestart) {
  const std::string touch = GetParam().touch;
  const std::string clearedTouch = GetParam().clearedTouch;
  enrollWithTouches(2);
  start(GetParam().model);
  EXPECT_EQ(listener.takeSequence(), "1");

  // A touch that shows nothing new is not counted, so a second view may take several.
  sim::usePerson(sim::Finger::synthetic(kAnnsFinger), 20, {.offset = 20});
  qeb::qebEnrollUser_t ann{2, "ann", 0};
  ASSERT_OK(service->Enroll(ann));
  // The trailing space lets either another touch or the final 402 follow. For area the pattern
  // becomes "101 102 103 401 202 (101 102 103 401 202 )+402": the first touch comes without the
  // check for a resting finger, each later one with it.
  const std::string step = GetParam().inEnrollment + std::string{" 401 202 "};
  EXPECT_THAT(listener.takeSequence(), MatchesRegex(touch + step + "(" + clearedTouch + step + ")+402"));
  EXPECT_EQ(identify(kAnnsFinger), "ann 2");
  EXPECT_EQ(listener.takeSequence(), clearedTouch + " 401 404");
  EXPECT_EQ(identify(kStrangersFinger), "107");
  EXPECT_EQ(listener.takeSequence(), clearedTouch + " 401 404(107)");

  start(GetParam().model);
  EXPECT_EQ(listener.takeSequence(), "1");
  EXPECT_THAT(sim::commandIds(), testing::Each(testing::Not(testing::AnyOf(kTakeOwnership, kLoadBootRecord))));
  // Naming a user makes this a verify, which ends with 403 where the identify above ended with
  // 404.
  EXPECT_EQ(identify(kAnnsFinger, "ann"), "ann 2");
  EXPECT_EQ(listener.takeSequence(), clearedTouch + " 401 403");
}

INSTANTIATE_TEST_SUITE_P(, EverySensor,
                         testing::Values(SensorKind{"area", "101 102 103", "101 102 103"},
                                         SensorKind{"area-flash", "101 102 103", "101 102 103"},
                                         SensorKind{"area-old", "101 102 103", "101 102 103"},
                                         SensorKind{"frame", "101 102 103", "104 101 102 103"},
                                         SensorKind{"square", "101 102 103", "101 102 103"},
                                         SensorKind{"tall", "101 102 103", "101 102 103"},
                                         SensorKind{"strip", "101 102 103", "104 101 102 103"},
                                         SensorKind{"swipe", "101 103", "104 101 103", " 103"}),
                         [](const auto& sensor) {
                           // A test name may hold letters, digits and underscores but no hyphen,
                           // so "area-flash" becomes "area_flash".
                           std::string name = sensor.param.model;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

using MainRoad = test::ServiceTest;

TEST_F(MainRoad, KeepsUsersApart) {
  start();
  EXPECT_EQ(identify(kAnnsFinger), "107");
  // Nothing was taken since the start, so its 1 still stands in front of the events of the
  // identify.
  EXPECT_EQ(listener.takeSequence(), "1 101 102 103 401 404(107)");
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));
  ASSERT_OK(enroll("bob", 4, kBobsFinger));

  EXPECT_EQ(identify(kBobsFinger), "bob 4");
  EXPECT_EQ(identify(kAnnsFinger), "ann 1");
  // The finger is enrolled, but a verify compares it with the named user's templates alone. The
  // next line shows that a name has to fit as a whole: "an" does not stand for "ann".
  EXPECT_EQ(identify(kAnnsFinger, "bob"), "107");
  EXPECT_EQ(identify(kAnnsFinger, "an"), "107");

  const qebBlobData_s ann = pal::blobOf(pal::bytesOf("ann"));
  ASSERT_OK(service->RemoveEnrolledFinger(&ann, 1));
  EXPECT_EQ(identify(kAnnsFinger), "107");
  EXPECT_EQ(identify(kBobsFinger), "bob 4");
}

TEST_F(MainRoad, OnlyTheUserJustRecognisedMayAddAFinger) {
  start();
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));
  ASSERT_OK(enroll("bob", 1, kBobsFinger));
  // Drops the events of both enrollments, so that what follows shows the refused one alone: a
  // single 402(106) and no 101, hence no touch was waited for.
  listener.take();
  EXPECT_EQ(enroll("ann", 2, kStrangersFinger), QEB_RESULT_GEN_USER_NOT_CACHED);
  EXPECT_EQ(listener.takeSequence(), "402(106)");
  // A failed enrollment also ends bob's turn.
  EXPECT_EQ(enroll("bob", 2, kStrangersFinger), QEB_RESULT_GEN_USER_NOT_CACHED);

  ASSERT_EQ(identify(kAnnsFinger), "ann 1");
  EXPECT_OK(enroll("ann", 2, kStrangersFinger));
  EXPECT_EQ(identify(kStrangersFinger), "ann 2");
}

// swipeCount rises with each touch, refused ones included, whereas remainingSamples and
// progressPercent are compared for accepted touches only. The number of events may therefore
// exceed three while the steps stay three.
TEST_F(MainRoad, ReportsEnrollmentProgressUpToAHundred) {
  enrollWithTouches(3);
  start();
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));

  uint32_t touches = 0;
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  for (const test::Heard& heard : listener.take()) {
    if (heard.id != JOXEX_EVENT_ENROLL_PROGRESS) continue;
    joxExEnrollProgress_t progress;
    // Has to stop the test on a mismatch, since the copy below reads sizeof progress bytes
    // whatever the event carried.
    ASSERT_EQ(heard.data.size(), sizeof progress);
    std::memcpy(&progress, heard.data.data(), sizeof progress);
    EXPECT_EQ(progress.swipeCount, ++touches);
    EXPECT_EQ(progress.stepStatus != 0, progress.imageStatus != 0) << "only a refused touch fails its step";
    if (progress.stepStatus == 0) steps.emplace_back(progress.remainingSamples, progress.progressPercent);
  }
  // Percentages are rounded down: one of three touches gives 33, two give 66. The outer
  // parentheses keep the commas within the braces from splitting the macro's arguments.
  EXPECT_EQ(steps, (decltype(steps){{2, 33}, {1, 66}, {0, 100}}));
}

TEST_F(MainRoad, AVerifyWithoutAUserIdMatchesNobody) {
  start();
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));
  listener.take();

  // A length of 3 with no bytes behind it: the null pointer alone must lead to the refusal, before
  // the name is read.
  qeb::qebIdentifyUser_t claim{3, nullptr};
  EXPECT_EQ(service->Identify(claim), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(enroll("", 1, kBobsFinger), QEB_RESULT_GEN_NULL_POINTER);
  // Covers both calls above: the refused verify is heard of nowhere, the refused enrollment ends
  // with its own 402.
  EXPECT_EQ(listener.takeSequence(), "402(112)");
}

// No request can be served, so none may cost a touch, nor leave the matcher holding ann's improved template.
TEST_F(MainRoad, AnApplicationRequestIsRefusedBeforeTheMatchAndLeavesNoTemplateForTheNextUser) {
  enrollWithTouches(2);
  start();
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));
  ASSERT_OK(enroll("bob", 1, kBobsFinger));

  sim::usePerson(sim::Finger::synthetic(kAnnsFinger));
  uint8_t challenge[] = {1, 2, 3};
  qeb::qebIdentifyUser_t withRequest{0, nullptr, 0x18, sizeof challenge, challenge};
  listener.take();
  EXPECT_EQ(service->Identify(withRequest), QEB_RESULT_GEN_NOT_IMPLEMENTED);
  const std::vector<test::Heard> heard = listener.take();
  // One event means that no capture was begun. Stopping here also keeps back() from being called
  // on an empty vector.
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_EQ(heard.back().status, QEB_RESULT_GEN_NOT_IMPLEMENTED);
  EXPECT_EQ(heard.back().identity, "");

  EXPECT_EQ(identify(kBobsFinger), "bob 1");
  // Were ann's template still in the matcher, her finger would pass as bob here. The verify after
  // it shows that bob's own finger still does, so the 107 is no general failure.
  EXPECT_EQ(identify(kAnnsFinger, "bob"), "107");
  EXPECT_EQ(identify(kBobsFinger, "bob"), "bob 1");
}

TEST_F(MainRoad, ARestingFingerHasToBeLiftedFirst) {
  for (const char* model : {"area", "square"}) {
    SCOPED_TRACE(model);
    start(model);
    listener.take();
    sim::place(sim::Finger::synthetic(kAnnsFinger).touch(0));
    // The lift has to happen inside the event, because identify() returns only when the whole
    // operation is over and would otherwise wait on a finger that stays.
    listener.reaction = [](const qeb::qebListenerEvent_t& event) {
      if (event.id == JOXEX_EVENT_FINGER_ON_SENSOR) sim::lift();
    };
    EXPECT_EQ(identify(kAnnsFinger), "107");
    EXPECT_THAT(listener.takeSequence(), MatchesRegex("106 (104 )?101 102 103 401 404\\(107\\)"));
  }
}

TEST_F(MainRoad, CapturesAnImageOnceTheFingerHasLeft) {
  start();
  listener.take();
  sim::usePerson(sim::Finger::synthetic(kAnnsFinger), 1);
  EXPECT_OK(service->GetFingerprintImage());
  // 104 precedes 401 here: the result is held back until the finger is gone, while an identify
  // reports 401 right after 103.
  EXPECT_EQ(listener.takeSequence(), "101 102 103 104 401");
}

// The firmware's own time-out must not let the previous image, which the core still holds, stand in.
TEST_F(MainRoad, ATimeOutOfTheFirmwareIsAnUnusableImage) {
  constexpr uint8_t kFrameRead = 0x7F;
  constexpr uint16_t kStatusTimedOut = 0x0537;
  start();
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));
  listener.take();

  sim::failCommand(kFrameRead, kStatusTimedOut);
  // Ann's enrollment left the last good image. If it stood in for the failed read, the stranger
  // would be recognised as "ann 1".
  EXPECT_EQ(identify(kStrangersFinger), "107");
  EXPECT_EQ(listener.takeSequence(), "101 102 201 101 102 103 401 404(107)");
}

TEST_F(MainRoad, AnImageThatTakesTooLongIsGivenUpForAnotherTouch) {
  constexpr uint8_t kReadImage = 0x51;
  constexpr uint16_t kStatusNoDataYet = 0x0001;
  start("square");
  listener.take();
  host::setClockSpeed(1000);
  uint32_t stalls = 3;
  sim::failCommand(kReadImage, kStatusNoDataYet, stalls);
  // Each of the three stalled replies is delayed by 700, so the read is held up by 2100 in all.
  // Counting stalls down here ends the delay together with the failures, and the second touch is
  // read at full speed.
  sim::editReplies([&](std::span<const uint8_t> request, sim::Bytes&) {
    if (request.front() == kReadImage && stalls != 0) {
      --stalls;
      palSleep(700);
    }
  });
  EXPECT_OK(enroll("ann", 1, kAnnsFinger));
  EXPECT_EQ(listener.takeSequence(), "101 102 201 101 102 103 401 202 402");
  // The hook refers to the local stalls, so it must be gone before the test returns. The checks
  // above are EXPECTs, which do not leave early, so this line is reached even when they fail.
  sim::editReplies(nullptr);
}

TEST_F(MainRoad, AFingerThatLeavesTooEarlyIsNoFaultOfTheSensor) {
  constexpr uint8_t kReadImage = 0x51;
  constexpr uint16_t kStatusFingerRemoved = 0x0004;
  start("square");
  listener.take();
  sim::failCommand(kReadImage, kStatusFingerRemoved);
  EXPECT_OK(enroll("ann", 1, kAnnsFinger));
  // No 201 may appear: the early lift is heard as 104 and the touch is simply awaited again,
  // unlike the refused image of the test above.
  EXPECT_THAT(listener.takeSequence(), MatchesRegex("101 102 104 (102 )?103 401 202 402"));
}

TEST_F(MainRoad, FalseTriggersPassUnnoticed) {
  for (const char* model : {"area", "frame", "square"}) {
    SCOPED_TRACE(model);
    start(model);
    palPortPropertySet("persist.sys.fp.fingerUpCheck", "2");
    listener.take();
    sim::setFaults({.falseTriggers = 2});
    EXPECT_EQ(identify(kAnnsFinger), "107");
    // Shows that both false triggers were really used up; without it the test would also pass if
    // none had occurred.
    EXPECT_EQ(sim::faults().falseTriggers, 0U);
    EXPECT_THAT(listener.takeSequence(), MatchesRegex("101 102 (103 )+401 404\\(107\\)"));
  }
}

TEST_F(MainRoad, LowPowerWakeOnFingerStartsTheCaptureOnlyOnceTheFingerIsThere) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "useWof2", 1));
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "useLowPowerWof2", 1));
  start("strip");
  listener.take();
  // Stays set for the enrollment and the identify alike, so both are checked for having no open
  // session when the capture is announced.
  listener.reaction = [](const qeb::qebListenerEvent_t& event) {
    if (event.id == JOXEX_EVENT_CAPTURE_STARTED) {
      EXPECT_FALSE(sim::status().sessionOpen);
    }
  };
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));
  EXPECT_EQ(identify(kAnnsFinger), "ann 1");
  EXPECT_EQ(listener.takeSequence(), "101 102 103 401 202 402 104 101 102 103 401 404");
}

// A sensor that is still waking refuses to tell what woke it, and is asked every few milliseconds for two seconds.
TEST_F(MainRoad, ASensorThatKeepsRefusingItsWakeStatusIsLoggedOncePerWait) {
  constexpr uint8_t kWakeStatus = 0x77;
  constexpr uint16_t kBadCommand = 0x0401;
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "useWof2", 1));
  start("strip");
  ASSERT_OK(enroll("ann", 1, kAnnsFinger));
  // Marks where the log of the start and the enrollment ends, so that only lines written by the
  // identify are counted.
  const size_t before = log().size();
  sim::clearLogs();
  sim::failCommand(kWakeStatus, kBadCommand, sim::kForever);
  identify(kAnnsFinger);
  const auto count = [lines = log().substr(before)](std::string_view text) {
    size_t found = 0;
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++found;
    return found;
  };
  const size_t waits = count("Wait for joxCaptureGetWofStatus is timed out");
  // With no wait at all, the last comparison would pass as zero against zero.
  ASSERT_GT(waits, 0U);
  // Asks for more than 50 requests per wait on average, which proves the polling was real: two
  // waits need over 100 requests, yet may leave only two lines in the log.
  EXPECT_GT(static_cast<size_t>(std::ranges::count(sim::commandIds(), kWakeStatus)), 100 * waits / 2);
  EXPECT_EQ(count("CMD SEND: QEBFW_CMD_WOF2_STATUS_GET"), waits);
}

}  // namespace
