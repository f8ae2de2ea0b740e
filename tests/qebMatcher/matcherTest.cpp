/*
 * Drives the matcher through its public handle interface, from simulated touches to images,
 * templates and match records. The fixture opens a matcher, and its helpers enroll a finger, match
 * an image against a list of templates and copy the results into plain records before giving the
 * handles back. The matcher keeps state between calls that the tests depend on: parameters, the
 * open enrollment, the last probe and an updated template waiting to be fetched. The order of
 * calls within a test therefore matters. Further tests feed in damaged images and templates, fail
 * allocations one by one and release one record from two threads.
 */
#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "pal/debug/palTrace.h"
#include "pal/os/palSettings.h"
#include "qebMatcher/qebMatcherHandles.h"
#include "qebObjects/qebObjects.h"
#include "sim/finger/finger.h"
#include "tests/support/hostTest.h"

namespace {

using qebObjects::Template;
using sim::Finger;
using testing::ElementsAre;

struct Record {
  uint32_t index, score, matched, updated, quality;
};

class MatcherTest : public test::HostTest {
 protected:
  MatcherTest() { EXPECT_OK(qebMatcherOpen(QEB_MATCHER_ID_RIDGE, nullptr, matcher.out())); }

  static qebObjects::Image imageOf(const sim::GreyImage& grey) {
    qebObjects::Image image;
    EXPECT_OK(qebImageCreate(image.out(), grey.pixels.data(), static_cast<uint32_t>(grey.pixels.size()),
                             static_cast<uint32_t>(grey.rows), static_cast<uint32_t>(grey.cols), 0, 333, 333));
    return image;
  }
  // A new seed for each image gives two pictures of the same touch different noise. The seed
  // starts at 0 in each test, so the images of a test depend on how many it made before.
  qebObjects::Image imageOf(const sim::Touch& touch) {
    return imageOf(sim::withNoise(touch.window(rows, cols), 3, ++seed_));
  }
  qebObjects::Image touch(uint64_t finger, uint32_t number) { return imageOf(Finger::synthetic(finger).touch(number)); }
  static qebObjects::Image blank() { return imageOf(sim::GreyImage::filled(56, 144, 128)); }

  void set(uint32_t parameter, uint32_t value) { ASSERT_OK(qebMatcherSetParameter(matcher.get(), parameter, value)); }

  // The handle goes in and out: the call may create or replace the template, so ownership is given
  // up before it and taken back afterwards, also when the call fails.
  qebResult_t add(Template& tpl, const qebObjects::Image& image) {
    qebTemplate_t* handle = tpl.release();
    const qebResult_t result = qebMatcherAddImageToTemplate(matcher.get(), image.get(), &status, &handle);
    tpl.reset(handle);
    return result;
  }

  // Leaves its limits set on the matcher for whatever the test does next. Up to six images may be
  // refused beyond the views asked for, so results of add() are not checked and the final status
  // decides. Touches are numbered from 0, so a one-view template normally holds touch 0 and tests
  // match with a higher number.
  Template enroll(uint64_t finger, uint32_t views) {
    set(QEB_PARAM_MAX_ENROLL_ATTEMPTS, views);
    set(QEB_PARAM_MAX_ENROLL_SWIPES, views + 6);
    Template tpl;
    status = {};
    for (uint32_t number = 0; number < views + 6 && status.creationStatus != QEB_TEMPLATE_COMPLETE; ++number) {
      add(tpl, touch(finger, number));
    }
    EXPECT_EQ(status.creationStatus, QEB_TEMPLATE_COMPLETE);
    return tpl;
  }

  // Leaves the records in `records`.
  qebResult_t match(const qebObjects::Image& image, std::vector<qebTemplate_t*> templates,
                    uint32_t policy = QEB_ANY_MATCH) {
    std::vector<qebMatchResults_t*> handles(templates.size());
    const qebResult_t result = qebMatcherMatchImageToTemplatesEx(
        matcher.get(), image.get(), templates.data(), static_cast<uint32_t>(templates.size()), policy, handles.data());
    records.clear();
    for (qebMatchResults_t* handle : handles) {
      // Templates without a record leave their slot null, as when the policy stops at the first
      // match.
      if (handle == nullptr) continue;
      Record& record = records.emplace_back();
      EXPECT_OK(qebMatchResultsGetIndex(handle, &record.index));
      EXPECT_OK(qebMatchResultsGetScore(handle, &record.score));
      EXPECT_OK(qebMatchResultsGetStatus(handle, &record.matched));
      EXPECT_OK(qebMatchResultsGetEnrollUpdate(handle, &record.updated));
      EXPECT_OK(qebMatchResultsGetVerifyImgQuality(handle, &record.quality));
      EXPECT_EQ(record.matched, record.score > 1000 ? 1U : 0U);
      // Giving back a live record answers QEB_RESULT_GEN_INVALID, so this code is no sign of a
      // failed release. The fields have to be read before it.
      EXPECT_EQ(qebMatchResultsDestroyHandle(handle), QEB_RESULT_GEN_INVALID);
    }
    // A successful call yields at least one record even when nothing matched, and a failed call
    // yields none.
    EXPECT_EQ(records.empty(), result != QEB_RESULT_OK);
    return result;
  }

  bool matches(const qebObjects::Image& image, const Template& tpl) {
    EXPECT_OK(match(image, {tpl.get()}));
    return !records.empty() && records[0].matched != 0;
  }

  // The call succeeds also when no update is waiting, and the result is then empty.
  Template updatedTemplate() {
    Template tpl;
    EXPECT_OK(qebMatcherGetUpdatedTemplate(matcher.get(), tpl.out()));
    return tpl;
  }

  static test::ByteVector bytesOf(const Template& tpl) {
    return {qebObjects::dataOf(*tpl).begin(), qebObjects::dataOf(*tpl).end()};
  }

  // Matches, then updates.
  static std::array<uint32_t, 2> countersOf(const Template& tpl) {
    // Skips the first four bytes. The braces fix the order of the two reads.
    pal::ByteReader in{qebObjects::dataOf(*tpl).subspan(4)};
    return {in.u32(), in.u32()};
  }

  qebMatcher::Matcher matcher;
  // Window size for the images made from touches. Tests change it to play another sensor.
  int rows = 56;
  int cols = 144;
  qebTemplateCreationStatus_t status{};
  std::vector<Record> records;

 private:
  uint64_t seed_ = 0;
};

TEST_F(MatcherTest, OnlyTheRidgeMatcherOpensAndItNamesItself) {
  mssMatcher* other = nullptr;
  for (const uint32_t id : {0U, 103U, 401U, 7U})
    EXPECT_EQ(qebMatcherOpen(id, nullptr, &other), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(other, nullptr);

  const std::string expected = "R5 (  4.5.0.0 for Pirwen_10x4 )";
  char text[32];
  uint16_t wide[32];
  // The text has 31 characters, so with its terminator 32 is the smallest buffer that is accepted.
  EXPECT_EQ(qebMatcherGetIdStringA(matcher.get(), text, 31), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_OK(qebMatcherGetIdStringA(matcher.get(), text, 32));
  ASSERT_OK(qebMatcherGetIdStringW(matcher.get(), wide, 32));
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::string(wide, wide + 31), expected);

  Template tpl;
  EXPECT_EQ(qebMatcherExtractTemplate(matcher.get(), blank().get(), tpl.out()), QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

// Also what keeps the descriptor's pattern turned with the keypoint, the one way that stored templates were built.
TEST_F(MatcherTest, AFingerMatchesAtAnyAngleAndNoOtherDoes) {
  set(QEB_PARAM_TEMPLATE_UPDATE, 0);
  // Updates are off, so a match at one angle cannot add a view that helps the next angle.
  for (const uint32_t views : {1U, 12U}) {
    const Template tpl = enroll(1, views);
    for (const double degrees : {0, 15, 45, 90, 180, -120}) {
      EXPECT_TRUE(matches(imageOf(Finger::synthetic(1).place({9, -7, degrees})), tpl)) << views << " " << degrees;
    }
    for (uint64_t stranger = 2; stranger < 14; ++stranger) EXPECT_FALSE(matches(touch(stranger, 0), tpl)) << stranger;
  }
}

TEST_F(MatcherTest, OneTouchIsEnoughOnEverySensor) {
  set(QEB_PARAM_TEMPLATE_UPDATE, 0);
  for (const auto& size : {std::pair{40, 144}, {52, 128}, {78, 78}, {112, 112}, {160, 160}, {144, 56}, {300, 144}}) {
    // Assigns the fixture's own size, which both enroll() and touch() use.
    std::tie(rows, cols) = size;
    const Template tpl = enroll(20, 1);
    EXPECT_TRUE(matches(touch(20, 1), tpl)) << rows << "x" << cols;
    EXPECT_FALSE(matches(touch(21, 1), tpl)) << rows << "x" << cols;
  }
}

TEST_F(MatcherTest, SwipesOfOneEnrollmentMayDifferInHeight) {
  set(QEB_PARAM_MAX_ENROLL_ATTEMPTS, 3);
  set(QEB_PARAM_REDUNDANCY_LEVEL, 0);
  Template tpl;
  // The same touch is offered at three heights, and the redundancy level of 0 lets all three in.
  // The probe then has a fourth height and comes from another touch.
  for (const int height : {60, 400, 150}) {
    rows = height;
    ASSERT_OK(add(tpl, touch(1, 0)));
  }
  rows = 220;
  EXPECT_TRUE(matches(touch(1, 1), tpl));
}

TEST_F(MatcherTest, EnrollmentReportsEachImage) {
  set(QEB_PARAM_MAX_ENROLL_ATTEMPTS, 2);
  Template tpl;
  const auto outcome = [&](const qebObjects::Image& image) {
    return std::array<uint32_t, 4>{add(tpl, image), status.creationStatus, status.imageStatus, status.progress};
  };
  const qebObjects::Image first = touch(1, 0);
  EXPECT_THAT(outcome(blank()), ElementsAre(305, 402, 69, 0));
  EXPECT_THAT(outcome(first), ElementsAre(0, 402, 0, 50));
  EXPECT_GT(std::min(status.imageQuality, status.imageCoverage), 60U);
  // The image was created with 333. Adding it writes 363 into the caller's own image.
  EXPECT_EQ(first->xResolution, 363U);
  // Offering the same image again is refused with another image status than the blank one, 68
  // instead of 69, and progress stays at 50.
  EXPECT_THAT(outcome(first), ElementsAre(305, 402, 68, 50));
  EXPECT_THAT(outcome(imageOf(Finger::synthetic(1).place({0, 35}))), ElementsAre(0, 400, 0, 100));
  EXPECT_THAT((std::array{tpl->dataSize, tpl->type, tpl->progressMask}), ElementsAre(85264, 8, 3));

  const test::ByteVector complete = bytesOf(tpl);
  // The completed template is passed in with a finger that is not its own. The call succeeds, but
  // the template must come out with the same bytes.
  EXPECT_THAT(outcome(touch(2, 0)), ElementsAre(0, 402, 0, 100));
  EXPECT_EQ(bytesOf(tpl), complete);
}

TEST_F(MatcherTest, EnrollmentEndsEarlyOnlyWithEnoughViews) {
  set(QEB_PARAM_MAX_ENROLL_SWIPES, 2);
  set(QEB_PARAM_MIN_ENROLL_ATTEMPTS, 0);
  Template tpl;
  // Three refused images exceed the limit of two swipes, but with no view taken the enrollment
  // stays open. The first usable image then completes it at once.
  for (int image = 0; image < 3; ++image) EXPECT_EQ(add(tpl, blank()), QEB_RESULT_MATCHER_ADD_IMAGE_FAILED);
  ASSERT_OK(add(tpl, touch(1, 0)));
  EXPECT_EQ(status.creationStatus, QEB_TEMPLATE_COMPLETE);

  // More views than a template holds are refused as they are asked for, before an image has cost a touch.
  EXPECT_EQ(qebMatcherSetParameter(matcher.get(), QEB_PARAM_MAX_ENROLL_ATTEMPTS, 19),
            QEB_RESULT_MATCHER_PARAMETER_FAILED);
  set(QEB_PARAM_MAX_ENROLL_ATTEMPTS, 18);
}

TEST_F(MatcherTest, AnOpenEnrollmentMayBeRestartedInterruptedOrLeft) {
  Template abandoned;
  Template interrupted;
  Template left;
  ASSERT_OK(add(abandoned, touch(1, 0)));
  ASSERT_OK(add(interrupted, touch(2, 0)));
  // Matching against an unfinished template is a valid call that finds nothing. It also ends the
  // open enrollment, so the next image for that template is refused.
  EXPECT_FALSE(matches(touch(1, 1), interrupted));
  EXPECT_EQ(add(interrupted, touch(2, 1)), QEB_RESULT_MATCHER_ENROLL_FAILED);
  ASSERT_OK(add(left, touch(3, 0)));
  // Closes while the third enrollment is still open. release() keeps the fixture from closing the
  // matcher again, and the three templates are destroyed after it.
  EXPECT_OK(qebMatcherClose(matcher.release(), nullptr));
}

TEST_F(MatcherTest, ThePolicyDecidesHowManyTemplatesAreCompared) {
  const Template stranger = enroll(2, 1);
  const Template first = enroll(1, 1);
  const Template second = enroll(1, 1);
  set(QEB_PARAM_SWIPES_WINDOW, 0);
  ASSERT_OK(match(touch(1, 5), {stranger.get(), first.get(), second.get()}));
  ASSERT_EQ(records.size(), 1U);
  // The comparison stops at the first match, so the record names index 1 and the second template
  // of finger 1 is not tried.
  const Record any = records[0];
  EXPECT_THAT((std::array{any.index, any.matched, any.updated}), ElementsAre(1, 1, 0));

  // Without an image the previous probe is used again, so score and quality for `first` must equal
  // those of the earlier call. Its match counter reaches 2, while `second` has been compared once.
  ASSERT_OK(match(nullptr, {stranger.get(), first.get(), second.get()}, QEB_MATCH_EACH));
  ASSERT_EQ(records.size(), 3U);
  EXPECT_THAT((std::array{records[0].matched, records[1].score, records[2].matched, records[2].quality}),
              ElementsAre(0, any.score, 1, any.quality));
  EXPECT_THAT((std::array{countersOf(stranger)[0], countersOf(first)[0], countersOf(second)[0]}), ElementsAre(0, 2, 1));
}

TEST_F(MatcherTest, AnUpdatedTemplateIsHandedOverOnceAndReachesFurther) {
  const Template tpl = enroll(1, 1);
  const qebObjects::Image beyond = imageOf(Finger::synthetic(1).place({0, 70}));
  EXPECT_FALSE(matches(beyond, tpl));
  // Each match adds a view further along: from 22 to 50 to the probe at 70, neighbours are at most
  // 28 of 56 rows apart.
  for (const double y : {22, 50}) EXPECT_TRUE(matches(imageOf(Finger::synthetic(1).place({0, y})), tpl));

  const Template updated = updatedTemplate();
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updatedTemplate());
  // The caller's template was updated in place, and the one handed over is an equal copy. The
  // failed match counts neither as a match nor as an update.
  EXPECT_EQ(bytesOf(updated), bytesOf(tpl));
  EXPECT_THAT(countersOf(updated), ElementsAre(2, 2));
  EXPECT_TRUE(matches(beyond, updated));
}

TEST_F(MatcherTest, AnUpdatedTemplateDoesNotOutliveItsMatch) {
  const Template alice = enroll(1, 1);
  const Template bob = enroll(2, 1);
  // Alice's update is left unfetched on purpose. Bob's match makes none of its own, so a template
  // returned afterwards could only be hers.
  ASSERT_TRUE(matches(touch(1, 1), alice));
  ASSERT_EQ(records[0].updated, 1U);
  set(QEB_PARAM_TEMPLATE_UPDATE, 0);
  ASSERT_TRUE(matches(touch(2, 1), bob));
  EXPECT_FALSE(updatedTemplate());
}

TEST_F(MatcherTest, AnUnusableImageIsAnErrorAndEndsThePreviousProbe) {
  const Template tpl = enroll(1, 1);
  // The image holds 56 x 144 = 8064 pixels and only its header is changed. 57 x 144 needs 8208,
  // and 65536 x 65536 is 0 in 32 bits, so a plain product would pass as small enough.
  const struct {
    uint32_t rows, cols, matching, enrolling;
  } cases[] = {{56, 144, 303, 305},      {0, 144, 200, 305}, {57, 144, 200, 305},
               {65536, 65536, 200, 305}, {1, 249, 302, 304}, {2, 256, 302, 304}};
  for (const auto& each : cases) {
    // Gives the matcher a usable probe first. The bad image must discard it, or the call without
    // an image would quietly match the earlier finger.
    ASSERT_TRUE(matches(touch(1, 1), tpl));
    const qebObjects::Image image = blank();
    image->rows = each.rows;
    image->columns = each.cols;
    EXPECT_EQ(match(image, {tpl.get()}), each.matching) << each.rows << "x" << each.cols;
    EXPECT_EQ(match(nullptr, {tpl.get()}), QEB_RESULT_GEN_NULL_POINTER);
    Template fresh;
    EXPECT_EQ(add(fresh, image), each.enrolling) << each.rows << "x" << each.cols;
  }
}

TEST_F(MatcherTest, ADamagedTemplateIsAnError) {
  const Template good = enroll(1, 1);
  const test::ByteVector bytes = bytesOf(good);
  Template cutShort;
  ASSERT_OK(qebTemplateCreate(cutShort.out(), good->dataSize - 1, bytes.data()));
  const Template zeros = qebObjects::makeTemplate(good->dataSize);
  // One byte short, zeros throughout, and null. The intact template behind each of them would
  // match, but the whole call has to fail.
  for (qebTemplate_t* damaged : std::vector<qebTemplate_t*>{cutShort.get(), zeros.get(), nullptr}) {
    EXPECT_EQ(match(touch(1, 1), {damaged, good.get()}), QEB_RESULT_MATCHER_MATCH_FAILED);
  }
}

TEST_F(MatcherTest, MatchTimeIsWrittenOnlyWhenItExists) {
  constexpr pal::Setting<int32_t> kMatchTime{pal::kKeyMatcher, "matchTime", -1};
  const Template tpl = enroll(1, 1);
  ASSERT_TRUE(matches(touch(1, 1), tpl));
  EXPECT_EQ(kMatchTime.read(), -1);
  // A value other than the default of -1 makes the setting exist, and a negative one shows that
  // the match has overwritten it.
  ASSERT_OK(kMatchTime.write(-5));
  ASSERT_TRUE(matches(touch(1, 2), tpl));
  EXPECT_GE(kMatchTime.read(), 0);
}

TEST_F(MatcherTest, AnyFailedAllocationIsAnErrorAndLeaksNothing) {
  const qebObjects::Image first = touch(1, 0);
  const qebObjects::Image second = touch(1, 1);
  int failures = 0;
  // Each round fails one later allocation, until a round ends without reaching it. The whole path
  // from opening to matching has then run with each of its allocations failing once.
  for (uint32_t nth = 1;; ++nth) {
    Template tpl;
    const test::FailingAllocation failing{nth};
    const auto run = [&] {
      QEB_CHECK(qebMatcherOpen(QEB_MATCHER_ID_RIDGE, nullptr, matcher.out()));
      set(QEB_PARAM_MAX_ENROLL_ATTEMPTS, 1);
      QEB_CHECK(add(tpl, first));
      return match(second, {tpl.get()});
    };
    // A run may also succeed although an allocation failed, but then the match and its update must
    // be complete.
    if (run() == QEB_RESULT_OK) {
      EXPECT_THAT((std::array{records[0].matched, updatedTemplate() ? 1U : 0U}), ElementsAre(1, 1)) << nth;
    } else {
      ++failures;
    }
    if (!failing.struck()) break;
  }
  // Guards against a loop that ends early because the failures no longer strike.
  EXPECT_GE(failures, 17);
}

// Of two threads that give one record of a match back at once, one frees it, and the record is refused from then on.
TEST_F(MatcherTest, OfTwoThreadsThatGiveOneRecordBackAtOnceOneFreesIt) {
  constexpr int kRounds = 100;
  Template tpl = enroll(1, 1);
  const qebObjects::Image image = touch(1, 3);
  int kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    qebTemplate_t* templates[] = {tpl.get()};
    qebMatchResults_t* results = nullptr;
    ASSERT_OK(qebMatcherMatchImageToTemplatesEx(matcher.get(), image.get(), templates, 1, QEB_ANY_MATCH, &results));
    std::atomic<int> ready{0};
    // Each thread reports in and spins until both have arrived, so the two releases start as close
    // together as possible.
    const auto giveBack = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      qebMatchResultsDestroyHandle(results);
    };
    std::thread other{giveBack};
    giveBack();
    other.join();
    uint32_t score = 0;
    // After the join the handle has been given back twice, and reading from it must be refused as
    // a bad parameter.
    if (qebMatchResultsGetScore(results, &score) != QEB_RESULT_GEN_BAD_PARAM) ++kept;
  }
  EXPECT_EQ(kept, 0) << "records of " << kRounds << " still taken after both gave them back";
}

}  // namespace
