/*
 * Enrolls a few synthetic fingers, then checks who is recognised, what happens to the stored rows
 * and which calls are refused. Touches go through the fixture's enroll() and identify(), a
 * client's images through imageOf() and the helpers of Matching. Some tests go below the API,
 * through the live context, to alter rows, shrink the batches or match once more with the image
 * that the core still holds. Verdict::after() turns a result into text: the user's id for a match,
 * otherwise the error's number, such as 107 when nobody matched. The last tests follow the turn to
 * add a finger, which a match or a new user's enrollment gives and later calls take away.
 */
#include "joxEx/matching.h"

#include <functional>

#include "joxEx/context.h"
#include "joxEx/database.h"
#include "pal/os/palSettings.h"
#include "qebObjects/qebObjects.h"
#include "qebStg/qebStg.h"
#include "tests/support/session/sessionTest.h"

namespace {

using test::Id;
using test::Verdict;
using test::word;

// The same seed gives the same finger. kStranger belongs to nobody until a test enrolls it, as for
// cyd and bobX.
constexpr uint64_t kAnn = 7;
constexpr uint64_t kBob = 8;
constexpr uint64_t kStranger = 9;

// The offset shifts the finger under the window. Far offsets such as 200 and -200 serve as further
// samples of an enrollment, near ones such as 1 or 3 as another touch of the same place.
qebObjects::Image imageOf(uint64_t seed, double offset, uint32_t quality = 0) {
  constexpr uint32_t kRows = 56;
  constexpr uint32_t kColumns = 144;
  const sim::GreyImage window = sim::Finger::synthetic(seed).place({.x = offset}).window(kRows, kColumns);
  qebObjects::Image image;
  EXPECT_OK(qebImageCreate(image.out(), window.pixels.data(), kRows * kColumns, kRows, kColumns, 0, 363, 363));
  // Set by hand, so that a test can call good pixels flawed and see the effect of the quality
  // alone.
  image->quality = quality;
  return image;
}

class Matching : public test::SessionTest {
 protected:
  std::string identifyImage(const qebObjects::Image& image) {
    Verdict verdict;
    return verdict.after(joxExIdentifyImage(session, image.get(), record, this, &verdict));
  }

  // Gives one sample for finger 1. The enrollment is complete only after as many usable samples as
  // maxEnrollAttempts says.
  qebResult_t enrollImage(const Id& user, const qebObjects::Image& image) {
    return joxExEnrollImage(session, user, word(1), image.get(), record, this);
  }

  // Reads the row from the database itself, past the API. A failed read is reported as a test
  // failure, but the row is still returned.
  joxEx::Enrollment storedRow(const Id& user) {
    joxEx::Enrollment row;
    EXPECT_OK(joxEx::withDatabase(*joxEx::liveContext(session), [&] {
      return joxEx::_joxExGetFirstEnrollment(*joxEx::liveContext(session), {user, true}, row);
    }));
    return row;
  }
};

TEST_F(Matching, ATemplateIdListNarrowsTheSearchByPrefix) {
  open();
  const std::string anns = enroll("ann", 1, kAnn);
  const std::string bobs = enroll("bob", 1, kBob);
  ASSERT_EQ(anns.size(), 32U);

  // Ann's finger is on the sensor in each case. The first 8 of her id's 32 characters are enough
  // to let her in, while 33 characters are a prefix of nothing. An empty id opens the search to
  // everyone only at the head of the list: after bob's it adds nobody.
  const std::pair<std::vector<Id>, const char*> cases[] = {
      {{bobs}, "107"},     {{bobs, anns.substr(0, 8)}, "ann"}, {{anns + "x"}, "107"}, {{bobs, ""}, "107"},
      {{"", bobs}, "ann"},
  };
  for (const auto& [ids, expected] : cases) {
    std::vector<qebBlobData_s> list;
    // The copied blobs still point to the bytes of ids, which must outlive the identify.
    for (const qebBlobData_s* id : ids) list.push_back(*id);
    EXPECT_EQ(identify(kAnn, list), expected) << &ids - &cases[0].first;
  }
}

TEST_F(Matching, FindsTheRightUserInALaterBatchAndInSteps) {
  open();
  enroll("ann", 1, kAnn);
  enroll("bob", 1, kBob);
  // Small enough that the two rows do not share a batch, so one of the users is found only after
  // the first batch has failed to match.
  joxEx::liveContext(session)->templateTransferLimit = 1000;
  // Ann goes last because the direct matches below use the image that this leaves in the core.
  EXPECT_EQ(identify(kBob), "bob");
  EXPECT_EQ(identify(kAnn), "ann");

  // The core still holds ann's image.
  Verdict anyone;
  Verdict bob;
  const Id claimed{"bob"};
  EXPECT_EQ(anyone.after(joxEx::_joxExMatchImageToTemplates2(*joxEx::liveContext(session), {}, anyone)), "ann");
  // The image is ann's, but the search is confined to bob's rows, so it must fail although she is
  // enrolled.
  EXPECT_EQ(bob.after(joxEx::_joxExMatchImageToTemplates2(*joxEx::liveContext(session), {.userId = claimed}, bob)),
            "107");
}

TEST_F(Matching, AMatchImprovesItsOwnTemplateAndNoOther) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 2));
  open();
  enroll("ann", 1, kAnn);
  enroll("bob", 1, kBob);
  // Both rows are read after the enrollments and before the touches, so that a difference later
  // can come only from bob's matches.
  const joxEx::Enrollment anns = storedRow("ann");
  const joxEx::Enrollment bobs = storedRow("bob");

  for (int touch = 0; touch < 3; ++touch) EXPECT_EQ(identify(kBob), "bob");
  EXPECT_TRUE(joxEx::sameId(storedRow("ann").data, anns.data));
  EXPECT_FALSE(joxEx::sameId(storedRow("bob").data, bobs.data));
}

// The enrollment that has just matched is removed by another process before its template can be updated.
TEST_F(Matching, AMatchStandsWhenItsEnrollmentGoesBeforeTheUpdate) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 2));
  open();
  // Static, because the listener is a plain function pointer: its lambda can capture nothing, and
  // its context is already taken by the fixture that record() needs.
  static std::string anns;
  anns = enroll("ann", 1, kAnn);
  const auto removeOnTheNews = [](qebEvent_s* event, void* context) {
    // The identify is decided when this event arrives, but its template is not yet updated.
    // Removing the row here hits just that gap.
    if (qebEventGetId(event) != JOXEX_EVENT_IDENTIFY_DONE) return record(event, context);
    qebStorage_t* other = nullptr;  // the session has loaded the storage module
    EXPECT_OK(qebStgOpen(nullptr, nullptr, &other));
    // Without a user or a finger, the template id alone picks the row.
    EXPECT_OK(qebStgDeleteEnrollment(other, nullptr, nullptr, Id{anns}));
    EXPECT_OK(qebStgClose(other));
    return record(event, context);
  };

  touchWith(kAnn);
  takeEvents();
  joxEx::liveContext(session)->listener = {removeOnTheNews,
                                           this};  // the result's event comes to the session's listener
  Verdict verdict;
  EXPECT_EQ(verdict.after(joxExIdentifyEx(session, nullptr, 0, nullptr, record, this, &verdict, nullptr, 0)), "ann");
  joxEx::liveContext(session)->listener = {record, this};
  // The last event carries no error number, so the lost update was not reported as a failed
  // identify.
  EXPECT_EQ(takeEvents(), "101 102 103 401 404");
  // The update must not have brought the removed row back.
  EXPECT_EQ(identify(kAnn), "107");
}

TEST_F(Matching, ATemplateCopiedIntoAnotherUsersRowMatchesNobody) {
  open();
  enroll("ann", 1, kAnn);
  const Id bobsTemplate{enroll("bob", 1, kBob)};
  const joxEx::Enrollment anns = storedRow("ann");
  // Borrows the bytes of anns, which has to live until the row is written.
  const qebBlobData_s data = anns.data.blob();
  ASSERT_OK(joxEx::withDatabase(*joxEx::liveContext(session), [&] {
    // Only the data changes. Bob's row keeps its user, finger and template id, so it now holds an
    // intact template that was made for other ids.
    return joxStgModifyEnrollment(joxEx::liveContext(session)->device, Id{"bob"}, word(1), &data, bobsTemplate);
  }));

  touchWith(kAnn);
  takeEvents();
  Verdict verdict;
  // The finger does fit the copied template, so only the mismatch of the ids can make this fail.
  EXPECT_EQ(verdict.after(joxExVerify(session, Id{"bob"}, nullptr, nullptr, nullptr, &verdict, nullptr, 0)), "111");
  // The verify was given no listener, so its event came through the session's own.
  EXPECT_EQ(takeEvents(), "403(111)");
}

TEST_F(Matching, ADamagedRowLocksOutNobodyElse) {
  open();
  const Id bobsTemplate{enroll("bob", 1, kBob)};
  enroll("ann", 1, kAnn);
  // As long as the real template, so that only the content is wrong and not the size.
  const std::string zeros(storedRow("bob").data.size(), '\0');
  ASSERT_OK(joxEx::withDatabase(*joxEx::liveContext(session), [&] {
    return joxStgModifyEnrollment(joxEx::liveContext(session)->device, Id{"bob"}, word(1), Id{zeros}, bobsTemplate);
  }));

  // In a batch for each row, and in one batch.
  for (const uint32_t limit : {1000U, UINT32_MAX}) {
    joxEx::liveContext(session)->templateTransferLimit = limit;
    EXPECT_EQ(identify(kAnn), "ann");
    // 107 says that some enrollment was read and did not match, 109 that none could be read. With
    // ann's row intact, bob's damage must not turn the first into the second.
    EXPECT_EQ(identify(kStranger), "107") << "ann's enrollment could be read";
    Verdict walked;  // the core still holds the stranger's image, and walks the database itself
    EXPECT_EQ(walked.after(joxEx::_joxExMatchImageToTemplates2(*joxEx::liveContext(session), {}, walked)), "107");
    EXPECT_EQ(identify(kBob), "107");
  }
  touchWith(kBob);
  takeEvents();
  Verdict verdict;
  EXPECT_EQ(verdict.after(joxExVerify(session, Id{"bob"}, nullptr, nullptr, nullptr, &verdict, nullptr, 0)), "109")
      << "none of bob's enrollments can be read";
  EXPECT_EQ(takeEvents(), "403(109)");

  // Without its keys the phone makes new ones. The rows of the old keys fail, and those of the new match.
  close();
  // Deleted while no session is open, so that the next open() finds no keys.
  ASSERT_EQ(std::remove((root() + "/data/quillmar/qlmfpssc").c_str()), 0);
  open();
  EXPECT_EQ(identify(kAnn), "109") << "no enrollment can be read";
  enroll("cyd", 1, kStranger);
  EXPECT_EQ(identify(kStranger), "cyd");
  // 107 and no longer 109, since cyd's new row can be read.
  EXPECT_EQ(identify(kAnn), "107");
}

TEST_F(Matching, AByteMovedFromTheUserIdToTheTemplateIdMovesNoEnrollment) {
  open();
  enroll("bob", 1, kBob);
  const std::string bobXs = enroll("bobX", 1, kStranger);
  const joxEx::Enrollment row = storedRow("bobX");
  const qebBlobData_s data = row.data.blob();
  ASSERT_OK(joxEx::withDatabase(*joxEx::liveContext(session), [&] {
    QEB_CHECK(joxStgDeleteEnrollment(joxEx::liveContext(session)->device, nullptr, nullptr, Id{bobXs}));
    // User id and template id, put end to end, give the same bytes as before: "bobX" + "12" and
    // "bob" + "X12" are both "bobX12". The row must still be told apart from the one that was
    // enrolled.
    return joxStgAddEnrollment(joxEx::liveContext(session)->device, Id{"bob"}, word(1), &data, Id{"X" + bobXs});
  }));

  EXPECT_EQ(identify(kStranger), "107") << "bobX's finger matched under bob's ids";
  EXPECT_EQ(identify(kBob), "bob");
  joxEx::liveContext(session)->templateTransferLimit = 1000;  // the moved row in a batch of its own
  EXPECT_EQ(identify(kStranger), "107");
}

TEST_F(Matching, RefusesAnApplicationRequestThatCannotBeServedBeforeTheCapture) {
  open();
  enroll("ann", 1, kAnn);
  touchWith(kAnn);
  takeEvents();
  uint8_t data = 0;
  // The finger is already on the sensor, so a capture would succeed if one began.
  for (const uint32_t algId : {1U, 2U, 4U, 7U}) {
    const joxExAppRequestData_t request{algId, {sizeof data, &data}};
    Verdict identified;
    EXPECT_EQ(identified.after(joxExIdentifyEx(session, nullptr, 0, &request, record, this, &identified, nullptr, 0)),
              "113")
        << algId;
    Verdict verified;
    EXPECT_EQ(verified.after(joxExVerify(session, Id{"ann"}, &request, record, this, &verified, nullptr, 0)), "113")
        << algId;
    // Just the two final events: an identify that captures would have started with 101.
    EXPECT_EQ(takeEvents(), "404(113) 403(113)") << algId;
  }
}

TEST_F(Matching, EnrollsAndIdentifiesImagesOfTheClient) {
  // Three samples make an enrollment, which sets the counts below.
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 3));
  open();
  // Bob's unfinished enrollment must not become part of ann's.
  EXPECT_OK(enrollImage("bob", imageOf(kBob, 0)));
  EXPECT_OK(enrollImage("ann", imageOf(kAnn, 0)));
  // One of three samples taken. Had bob's counted, only one would remain.
  EXPECT_EQ(progress.remainingSamples, 2U);
  // A flawed image is accepted without an error but does not count, so after the next good one a
  // single sample is still missing.
  EXPECT_OK(enrollImage("ann", imageOf(kAnn, 200, 0x20)));
  EXPECT_OK(enrollImage("ann", imageOf(kAnn, 200)));
  EXPECT_EQ(progress.remainingSamples, 1U);
  EXPECT_OK(enrollImage("ann", imageOf(kAnn, -200)));
  EXPECT_EQ(progress.progressPercent, 100U);
  // In the order of the calls: bob's sample, ann's first, the flawed one as 201, then her last
  // two.
  EXPECT_EQ(takeEvents(), "202 202 201 202 202");

  EXPECT_EQ(identifyImage(imageOf(kAnn, 3)), "ann");
  // Bob gave one sample of three, so nothing of his was stored.
  EXPECT_EQ(identifyImage(imageOf(kBob, 0)), "107");
  EXPECT_EQ(takeEvents(), "404 404(107)");
}

TEST_F(Matching, AnUnusableImageIsNoMatch) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 1));
  open();
  ASSERT_OK(enrollImage("ann", imageOf(kAnn, 0)));
  takeEvents();

  constexpr uint32_t kFailed = QEB_IMAGE_QUALITY_PROCESS_FAILED;
  const struct {
    uint32_t quality;
    bool verifyErrors;
    bool usable;
  } cases[] = {{0x1, false, true},
               {0x20, false, false},
               {kFailed, false, false},
               {kFailed, true, true},
               {kFailed | QEB_IMAGE_QUALITY_TOO_FAST, true, false},
               {kFailed | QEB_IMAGE_QUALITY_EMPTY_TOUCH, true, false}};
  for (const auto& [quality, verifyErrors, usable] : cases) {
    SCOPED_TRACE(quality);
    // Written while the session is open: the next identify has to follow it without a new open().
    ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "verifyErrors", verifyErrors));
    EXPECT_EQ(identifyImage(imageOf(kAnn, 0, quality)), usable ? "ann" : "107");
    // An unusable image is announced as 201 with no 404 after it, although the call itself returns
    // 107.
    EXPECT_EQ(takeEvents(), usable ? "404" : "201");
  }
}

// A lack of memory says nothing of the finger: an owner is never refused for it, nor their row called damaged, also
// when the memory ran out before the owner's row was read.
TEST_F(Matching, NoShortageOfMemoryMakesAMatchOfTheWrongUserOrRefusesTheOwner) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 1));
  open();
  ASSERT_OK(enrollImage("ann", imageOf(kAnn, 0)));
  ASSERT_OK(enrollImage("bob", imageOf(kBob, 0)));
  // The images are made before any shortage begins, so that the allocations counted below are not
  // those of imageOf().
  const struct {
    const char* owner;
    qebObjects::Image image;
  } touches[] = {{"ann", imageOf(kAnn, 1)}, {"bob", imageOf(kBob, 1)}};

  for (const auto& [owner, image] : touches) {
    // Fails the first allocation, then the second and so on, until an identify needs fewer than n
    // and the shortage does not strike.
    for (uint32_t n = 1;; ++n) {
      // Drops the events of the round before, so that a 404 below belongs to this identify.
      takeEvents();
      const test::FailingAllocation shortage{n};
      Verdict verdict;
      const qebResult_t result = joxExIdentifyImage(session, image.get(), nullptr, nullptr, &verdict);
      // A call may fail after it has announced a match. The user it named must then be the right
      // one too.
      if (result == QEB_RESULT_OK || takeEvents() == "404") {
        EXPECT_EQ(test::take(verdict.userId), owner) << n;
      }
      // These three would blame the finger or the row for what the memory caused. Any other error
      // may be returned.
      EXPECT_THAT(result,
                  testing::Not(testing::AnyOf(QEB_RESULT_GEN_NO_MATCH, QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED,
                                              QEB_RESULT_GEN_BAD_PARAM)))
          << owner << " at " << n;
      if (!shortage.struck()) break;

      test::ByteVector room(1 << 20);
      qebBlobData_s update = pal::blobOf(room);
      // With no match open there is nothing to finish, so this refusal shows that the failed
      // identify closed its own and leaves nothing to the next round.
      ASSERT_EQ(joxMatchPostProcess(joxEx::liveContext(session)->device, &update), QEB_RESULT_GEN_NULL_POINTER)
          << "left open by " << n;
    }
  }
  EXPECT_EQ(identifyImage(imageOf(kBob, 1)), "bob");
  EXPECT_EQ(identifyImage(imageOf(kAnn, 1)), "ann");
  EXPECT_EQ(identifyImage(imageOf(kStranger, 0)), "107");
}

TEST_F(Matching, ForgettingTheLastIdentityEndsTheRightToAddAFinger) {
  open();
  enroll("ann", 1, kAnn);
  ASSERT_OK(joxExDeviceDisable(session));
  // The call reports the disabled sensor, yet it must still have ended the turn that ann's
  // enrollment gave.
  EXPECT_EQ(joxExInvalidateLastIdentity(session), QEB_RESULT_SENSOR_UNAVAILABLE);
  ASSERT_OK(joxExDeviceEnable(session));
  Verdict verdict;
  EXPECT_EQ(joxExEnroll(session, Id{"ann"}, word(2), nullptr, nullptr, &verdict), QEB_RESULT_GEN_USER_NOT_CACHED);
}

TEST_F(Matching, AFingerFromImagesIsAddedOnlyToTheUserJustRecognised) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 1));
  open();
  enroll("ann", 1, kAnn);
  // Ends the turn that the enrollment just gave, so that the first attempt starts without one.
  ASSERT_OK(joxExInvalidateLastIdentity(session));
  const auto addFinger = [&](const Id& user, uint32_t finger, uint64_t seed) {
    // The temporary image lives until the end of this statement, which covers the whole call.
    return joxExEnrollImage(session, user, word(finger), imageOf(seed, 0).get(), record, this);
  };
  EXPECT_EQ(addFinger("ann", 2, kBob), QEB_RESULT_GEN_USER_NOT_CACHED);
  // The refused finger must not have been stored either.
  EXPECT_EQ(identifyImage(imageOf(kBob, 1)), "107");

  EXPECT_EQ(identify(kAnn), "ann");
  // Recognised by the sensor, extended by an image: the turn holds across both ways in.
  EXPECT_OK(addFinger("ann", 2, kStranger));
  EXPECT_EQ(identifyImage(imageOf(kStranger, 1)), "ann");

  // A new user's enrollment is proof enough for the next finger.
  constexpr uint64_t kBobsOtherFinger = 10;
  EXPECT_OK(addFinger("bob", 1, kBob));
  EXPECT_OK(addFinger("bob", 2, kBobsOtherFinger));
  // The turn has passed to bob, so ann needs to be recognised again.
  EXPECT_EQ(addFinger("ann", 3, kBob), QEB_RESULT_GEN_USER_NOT_CACHED);
}

// As after an identify from the sensor that ends without a match.
TEST_F(Matching, AnImageThatMatchesNobodyEndsTheTurnToAddAFinger) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 1));
  open();
  enroll("ann", 1, kAnn);
  constexpr uint32_t kUnusable = 0x20;
  const std::pair<const char*, qebObjects::Image> endings[] = {{"a stranger's image", imageOf(kStranger, 1)},
                                                               {"an unusable image", imageOf(kAnn, 1, kUnusable)}};
  for (const auto& [ending, image] : endings) {
    // Gives ann her turn afresh in each round, so that each ending is tested by itself.
    ASSERT_EQ(identify(kAnn), "ann") << ending;
    EXPECT_EQ(identifyImage(image), "107") << ending;
    EXPECT_EQ(joxExEnrollImage(session, Id{"ann"}, word(2), imageOf(kStranger, 0).get(), record, this),
              QEB_RESULT_GEN_USER_NOT_CACHED)
        << ending;
  }
}

}  // namespace

// A call that is refused for its arguments ends the turn as one that runs and fails does: the phone may have been
// handed on between ann's match and the refusal.
TEST_F(Matching, ARefusedIdentifyVerifyOrEnrollmentEndsTheTurnToAddAFinger) {
  // With a single sample enough, one touch would complete an enrollment that was wrongly let
  // through, and the last check of each round would find it.
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 1));
  open();
  enroll("ann", 1, kAnn);
  const qebObjects::Image image = imageOf(kStranger, 0);
  // Claims three bytes but points to none.
  const qebBlobData_s noBytes{3, nullptr};
  const struct {
    const char* refusal;
    std::function<qebResult_t(Verdict&)> call;
  } refusals[] = {
      {"a verify of nobody",
       [&](Verdict& v) { return joxExVerify(session, nullptr, nullptr, record, this, &v, nullptr, 0); }},
      {"a verify of an id without bytes",
       [&](Verdict& v) { return joxExVerify(session, &noBytes, nullptr, record, this, &v, nullptr, 0); }},
      {"an identify without a result",
       [&](Verdict&) { return joxExIdentify(session, record, this, nullptr, nullptr, nullptr, 0); }},
      {"an identify among a list that is not there",
       [&](Verdict& v) { return joxExIdentifyEx(session, nullptr, 1, nullptr, record, this, &v, nullptr, 0); }},
      {"an identify of no image", [&](Verdict& v) { return joxExIdentifyImage(session, nullptr, record, this, &v); }},
      {"an identify of an image without a result",
       [&](Verdict&) { return joxExIdentifyImage(session, image.get(), record, this, nullptr); }},
      {"an enrollment of no image",
       [&](Verdict&) { return joxExEnrollImage(session, Id{"ann"}, word(2), nullptr, record, this); }},
      {"an enrollment of an id without bytes",
       [&](Verdict&) { return joxExEnrollImage(session, &noBytes, word(2), image.get(), record, this); }},
      {"an enrollment of no finger",
       [&](Verdict& v) { return joxExEnroll(session, Id{"ann"}, nullptr, record, this, &v); }},
  };
  for (const auto& [refusal, call] : refusals) {
    ASSERT_EQ(identify(kAnn), "ann") << refusal;
    Verdict refused;
    // The same error for each refusal shows that the call stopped at its arguments and did not
    // fail later for another reason.
    EXPECT_EQ(call(refused), QEB_RESULT_GEN_NULL_POINTER) << refusal;
    // The stranger's finger is ready on the sensor, so only the missing turn can stop the
    // enrollment.
    touchWith(kStranger);
    Verdict added;
    EXPECT_EQ(joxExEnroll(session, Id{"ann"}, word(2), record, this, &added), QEB_RESULT_GEN_USER_NOT_CACHED)
        << "after " << refusal;
    EXPECT_EQ(identify(kStranger), "107") << "the stranger's finger was stored after " << refusal;
  }
}
