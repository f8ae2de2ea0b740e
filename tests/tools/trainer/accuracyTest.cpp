/*
 * Checks the accuracy tool on three points: how it splits prints on disk between training and
 * held-out people, how it counts attempts and failures, and whether its template and score equal
 * the library's. The first test writes tiny images under the test's root; the others work on
 * synthetic fingers drawn from fixed numbers.
 */
#include <filesystem>

#include "qebMatcher/qebMatcherHandles.h"
#include "qebObjects/qebObjects.h"
#include "tests/support/hostTest.h"
#include "tools/trainer/accuracy/engine.h"
#include "tools/trainer/accuracy/protocol.h"

namespace {

using testing::ElementsAre;
using AccuracyTest = test::HostTest;

TEST_F(AccuracyTest, APersonIsHeldOutWithAllFingersAndOnEverySensor) {
  const std::string folder = root() + "/prints/";
  for (const char* name : {"a-one/1_1_1", "a-one/2_1_1", "a-one/3_1_1", "a-one/3_1_2", "a-one/3_2_1", "a-two/1_1_1",
                           "a-two/3_1_1", "b/3_1", "b/4_1"}) {
    std::filesystem::create_directories(std::filesystem::path{folder + name}.parent_path());
    ASSERT_TRUE(sim::writePgm(folder + name + ".pgm", sim::GreyImage::filled(1, 1, 0)));
  }
  const auto namesOf = [&](accuracy::People people) {
    std::vector<std::string> names;
    // Two impressions of one finger, such as a-one/3_1_1 and a-one/3_1_2, come back as the single
    // print a/3_1. The order of the names counts too, as ElementsAre compares them in turn.
    for (const auto& print : accuracy::loadPrints(folder, people)) names.push_back(print.sensor + " " + print.identity);
    return names;
  };
  EXPECT_THAT(namesOf(accuracy::People::kHeldOut), ElementsAre("a-one a/3_1", "a-one a/3_2", "a-two a/3_1", "b b/4"));
  EXPECT_THAT(namesOf(accuracy::People::kTraining), ElementsAre("a-one a/1_1", "a-one a/2_1", "a-two a/1_1", "b b/3"));
}

TEST_F(AccuracyTest, TheProtocolCountsEveryKindOfFailure) {
  const sim::Finger twin = sim::Finger::synthetic(1);
  const accuracy::Print prints[] = {
      {"one", "first", true, twin},
      {"two", "first", true, twin},   // not an impostor of the first
      {"one", "second", true, twin},  // a false accept of both, and they of it
      {"one", "blank", true, sim::Finger::fromImpressions({sim::GreyImage::filled(200, 200, 128)})}};
  const accuracy::Outcome outcome =
      accuracy::measure(prints, accuracy::windowOf(48, 64), {.views = 1, .spread = {3, 3}, .threads = 2});
  // Each print makes 27 attempts, and the blank one fails all of its own. Impostors pair "second"
  // with both prints of "first", each way round: 2 * 27 within sensor one and 2 * 27 across
  // sensors. The blank print adds none, and as the rest are one twin, every impostor is accepted.
  EXPECT_THAT((std::array{outcome.attempts(), outcome.rejects(), outcome.sameSensorImpostors.size(),
                          outcome.impostors(), outcome.falseAccepts()}),
              ElementsAre(4 * 27, 27, 2 * 27, 4 * 27, 4 * 27));
}

// What is measured has to be what a phone does.
TEST_F(AccuracyTest, TheToolScoresLikeTheLibrary) {
  const auto touch = [](int number) {
    const auto seed = static_cast<uint32_t>(number);
    return sim::withNoise(sim::Finger::synthetic(1).touch(seed, {24, 10}).window(56, 144), 40, seed);
  };
  const auto imageOf = [&](int number) {
    qebObjects::Image image;
    EXPECT_OK(qebImageCreate(image.out(), touch(number).pixels.data(), 56 * 144, 56, 144, 0, 0, 0));
    return image;
  };

  qebMatcher::Matcher matcher;
  ASSERT_OK(qebMatcherOpen(QEB_MATCHER_ID_RIDGE, nullptr, matcher.out()));
  ASSERT_OK(qebMatcherSetParameter(matcher.get(), QEB_PARAM_MAX_ENROLL_ATTEMPTS, 3));
  qebTemplate_t* handle = nullptr;
  qebTemplateCreationStatus_t status{};
  // The handle is carried from touch to touch, so tpl takes it only after the loop.
  for (int number = 0; number < 9 && status.creationStatus != QEB_TEMPLATE_COMPLETE; ++number) {
    qebMatcherAddImageToTemplate(matcher.get(), imageOf(number).get(), &status, &handle);
  }
  const qebObjects::Template tpl{handle};

  accuracy::Engine engine{qm::kScoreWeights};
  const accuracy::Bytes toolTemplate = engine.enroll(3, touch).value();
  // The library's first 12 bytes are left out of the comparison.
  EXPECT_TRUE(std::ranges::equal(qebObjects::dataOf(*tpl).subspan(12), toolTemplate));

  qebMatcher::MatchResults results;
  uint32_t score = 0;
  ASSERT_OK(
      qebMatcherMatchImageToTemplatesEx(matcher.get(), imageOf(20).get(), &handle, 1, QEB_ANY_MATCH, results.out()));
  ASSERT_OK(qebMatchResultsGetScore(results.get(), &score));
  // Without this, two scores of 0 would pass as equal.
  EXPECT_GT(score, 0U);
  EXPECT_EQ(static_cast<int32_t>(score), engine.score(toolTemplate, engine.probe(touch(20)).value()));
}

}  // namespace
