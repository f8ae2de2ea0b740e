// Enrollment, matching against several views, and template update.
#include <cmath>
#include <numbers>

#include "engineTest.h"
#include "qebMatcher/engine/qmUpdate.h"

namespace {

using namespace qm;
using test::Bytes;
using testing::ElementsAre;

// at() shows finger 1, the one these tests enroll, and stranger() shows finger 2. Both windows
// have 56 rows and 96 columns, so two views made by at() share no column once their x differ by 96
// or more.
class TemplateTest : public test::EngineTest {
 protected:
  sim::GreyImage at(double x, double y = 0) const { return finger.place({x, y}).window(56, 96); }
  static sim::GreyImage stranger() { return sim::Finger::synthetic(2).touch(0).window(56, 96); }

  // The graph is made in the arena with room for the container's full capacity and then filled
  // from the template's bytes. The reference is good only while that arena space is kept, so
  // whoever puts the arena back must be done with it.
  qmViewGraph_t& graphOf(Bytes& tpl) {
    const qmContainer_t container = qmContainerOpen(tpl.data(), false);
    qmViewGraph_t& graph = *makeViewGraph(arena, qmGetCapacity(container));
    qmReadViewGraph(container, &graph);
    return graph;
  }

  int32_t parameter(int32_t id) {
    int32_t value = -1;
    EXPECT_EQ(qm_get_param(&context, id, &value), QM_OK);
    return value;
  }

  sim::Finger finger = sim::Finger::synthetic(1);
};

TEST_F(TemplateTest, ParametersHaveTheirDefaultsLimitsAndQuirks) {
  EXPECT_EQ(qm_set_param(nullptr, QM_PARAM_COMPARE_ALL_VIEWS, 1), QM_OK);
  ASSERT_EQ(qm_initialize_enroll(&context, 56, 96, 0), QM_OK);
  EXPECT_THAT((std::array{parameter(2), parameter(4), parameter(6), parameter(7), parameter(14), parameter(17)}),
              ElementsAre(16, 18, 85252, 4540, 1000, 34));

  ASSERT_EQ(qm_initialize_enroll(&context, 56, 96, 5), QM_OK);
  // One context runs through the cases, so their order matters. With a capacity of 5, parameter 2
  // takes 3, refuses 6 and still reads 3, then reads 5 after a 0. Parameter 8 accepts 1 yet reads
  // 0, 13 turns 7 into 1, and 15 brings 99 down to 30.
  const struct {
    int32_t id, value;
    uint32_t status;
    int32_t reads;
  } cases[] = {{2, 3, QM_OK, 3},  {2, 6, QM_BAD_PARAMETER, 3},     {2, 0, QM_OK, 5},
               {8, 1, QM_OK, 0},  {4, 9, QM_BAD_PARAMETER, 5},     {12, 300, QM_BAD_PARAMETER, 300},
               {13, 7, QM_OK, 1}, {14, 1, QM_BAD_PARAMETER, 1000}, {15, 99, QM_OK, 30}};
  for (const auto& each : cases) {
    EXPECT_EQ(qm_set_param(&context, each.id, each.value), each.status) << each.id;
    EXPECT_EQ(parameter(each.id), each.reads) << each.id;
  }
  EXPECT_EQ(qm_initialize_enroll(&context, 56, 96, kMaxCapacity + 1), QM_BAD_ARGUMENT);
}

TEST_F(TemplateTest, FailedAllocationsAndRepeatedEndsLeaveNothingBehind) {
  for (const int failing : {1, 2, 3, 4}) {
    ASSERT_EQ(qm_deinit(&context), QM_OK);
    // Counted from the allocations made so far, so a round fails the first, second, third or
    // fourth allocation from here. That may fall in qm_init or in qm_initialize_enroll, and the
    // one it hits must answer QM_NO_MEMORY. The next round's qm_deinit must then accept the
    // context as the failure left it.
    failingAllocation = allocations + failing;
    const uint32_t status = qm_init(&context);
    EXPECT_EQ(status == QM_OK ? qm_initialize_enroll(&context, 56, 96, 0) : status, QM_NO_MEMORY);
  }
  ASSERT_EQ(qm_initialize_enroll(&context, 56, 96, 0), QM_OK);
  Bytes blank(templateSize(kDefaultCapacity));
  for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(qm_finalize_enrollment(&context, blank.data(), &enrolled), QM_OK);
  EXPECT_EQ(enrolled.views, 0U);
  EXPECT_EQ(liveBlocks, 2);
}

TEST_F(TemplateTest, EnrollmentRefusesPoorAndRedundantImagesUntilSixWereRefused) {
  Bytes tpl(templateSize(kDefaultCapacity), 0xEE);
  ASSERT_EQ(qm_initialize_enroll(&context, 56, 96, 0), QM_OK);
  ASSERT_EQ(qm_set_param(&context, QM_PARAM_ENROLL_VIEWS, 3), QM_OK);
  // Braces are evaluated from left to right, so offer() has filled `enrolled` before its fields
  // are read.
  const auto outcome = [&](const sim::GreyImage& image) {
    return std::array<int64_t, 5>{offer(tpl, image), enrolled.rejected, enrolled.redundant, enrolled.progressPercent,
                                  enrolled.progressMask};
  };
  EXPECT_THAT(outcome(sim::GreyImage::filled(56, 96, 128)), ElementsAre(QM_OK, 1, 0, 0, 0));
  EXPECT_THAT(outcome(at(0)), ElementsAre(QM_OK, 0, 0, 33, 1));
  EXPECT_THAT(outcome(at(40.5, -9.5)), ElementsAre(QM_OK, 0, 0, 66, 3));
  // The alignment runs against the finger's shift: a view placed at (40.5, -9.5) is reported near
  // (-41, 9).
  EXPECT_NEAR(enrolled.alignmentX, -41, 1);
  EXPECT_NEAR(enrolled.alignmentY, 9, 1);
  // Five repeats of the first view are refused, and the sixth is taken as the third view without
  // raising redundantCount above 5. Progress is cut to whole percents, 2 of 3 views giving 66, and
  // the mask gains one bit per view.
  for (int refused = 1; refused < 6; ++refused) EXPECT_THAT(outcome(at(0)), ElementsAre(QM_OK, 1, 1, 66, 3));
  EXPECT_THAT(outcome(at(0)), ElementsAre(QM_OK, 0, 0, 100, 7));
  EXPECT_THAT(outcome(at(9)), ElementsAre(QM_NOTHING_DONE, 0, -1, 100, 7));
  EXPECT_EQ(enrolled.redundantCount, 5);
}

TEST_F(TemplateTest, TheGraphPlacesViewsThatOnlyMeetThroughOthers) {
  // The windows at 0 and 100 have no column in common, so views 0 and 2 are tied together only
  // through the view at 50.
  Bytes tpl = enroll({at(0), at(50), at(100), stranger()});
  EXPECT_EQ(enrolled.connectivityPercent, 67);
  const qmViewGraph_t& graph = graphOf(tpl);
  EXPECT_FALSE(qmIsStrongCell(graph.cell(0, 2)));
  // View 2 lies 100 further along, so the point at x = 100 in view 0 must land near x = 0 in view
  // 2. A squared distance of 2 allows an error of one on both axes.
  EXPECT_LE(squaredDistance(qmApplyTransform(&graph.cell(0, 2).transform, {100, 20}), {0, 20}), 2);
  EXPECT_EQ(graph.views[0].cluster, graph.views[2].cluster);
  EXPECT_NE(graph.views[0].cluster, graph.views[3].cluster);
}

TEST_F(TemplateTest, NeighboursAddToAMatchWithoutBeingSearched) {
  Bytes tpl = enroll({at(0), at(45)});
  ASSERT_EQ(qm_set_param(&context, QM_PARAM_TEMPLATE_UPDATE, 0), QM_OK);
  // A copy of the arena, so that what the comparison takes from it does not move the context's own
  // arena.
  qmArena_t scratch = *context.arena;
  qmViewMatch_t* records = nullptr;
  qmMatchResult_t result;
  ASSERT_EQ(compareWithTemplate(context, extract(at(35, 2)).data(), qmContainerOpen(tpl.data(), false), false, scratch,
                                records, result),
            QM_OK);
  // The probe at 35 overlaps both views. More than 30 of the combined pairs must come from beyond
  // the direct ones, although the second record holds no pairs of its own.
  EXPECT_GT(records[0].combined.count, records[0].direct.count + 30);
  EXPECT_LT(records[0].combined.meanDistance, 15);
  EXPECT_EQ(records[1].pairCount, 0);
}

// The same on every machine. New weights change the score, and nothing else here.
TEST_F(TemplateTest, TemplatesAndScoresNeverChange) {
  Bytes tpl = enroll({at(0), at(30, 20), finger.place({-20, 10, 30}).window(56, 96)});
  EXPECT_EQ(test::hashOf(tpl), 3939915173U);

  std::array<int32_t, kScoreFeatureCount> features;
  // Registered before the match, which writes the features into this array.
  ASSERT_EQ(qm_set_pointer_param(&context, QM_PARAM_SCORE_FEATURES, features.data()), QM_OK);
  const qmMatchResult_t result = match(tpl, sim::withNoise(finger.place({10, 12, -70}).window(56, 96), 30, 1));
  // Read with 16 fraction bits, 22437 and 61580 are about 0.342 and 0.940, the cosine and sine of
  // 70 degrees, which is the size of the probe's turn.
  EXPECT_THAT((std::array{result.tx, result.ty, result.cos, result.sin}), ElementsAre(4212007, -2620433, 22437, 61580));
  EXPECT_EQ(test::hashOf({reinterpret_cast<const uint8_t*>(features.data()), sizeof features}), 2813469969U);
  EXPECT_EQ(result.score, 2687);
}

TEST_F(TemplateTest, AnUpdateAppendsThenReplacesOnlyWhatIsNotMissed) {
  Bytes tpl = enroll({at(-40), at(40)}, 3);
  const Bytes enrolledTemplate = tpl;
  const int allocationsBefore = allocations;
  const auto outcome = [&](const sim::GreyImage& image) {
    const qmMatchResult_t result = match(tpl, image);
    return std::array{result.score > kStrongMatchThreshold ? 1 : 0, result.updated, result.updatedView,
                      result.updateCount};
  };
  // A stranger must leave the template alone byte for byte, which is why a copy was kept. The next
  // probe goes into the free third place, view 2, and from then on the template is full at its
  // capacity of 3.
  EXPECT_THAT(outcome(stranger()), ElementsAre(0, 0, -1, 0));
  EXPECT_EQ(tpl, enrolledTemplate);
  EXPECT_THAT(outcome(at(0, 1)), ElementsAre(1, 1, 2, 1));
  // The middle view only bridges the outer two, while this probe brings something new.
  EXPECT_THAT(outcome(at(3, 25)), ElementsAre(1, 1, 2, 2));
  // A strong match alone is not enough for a full template: this probe matches, but no view gives
  // way to it and the update count stays at 2.
  EXPECT_THAT(outcome(at(-9, 1)), ElementsAre(1, 0, -1, 2));
  EXPECT_TRUE(isValidTemplate(tpl.data(), 3));
  EXPECT_EQ(allocations, allocationsBefore);
}

// A view turned against the probe puts two of its grid points into some cells of the coverage mosaic.
TEST_F(TemplateTest, AFullTemplateWeighsATurnedViewByTheCellsThatItCovers) {
  // Turns about the middle of the 56 x 96 window and then shifts: the translation is chosen so
  // that (48, 28) lands on (48 + shiftX, 28 + shiftY) at any angle.
  const auto turned = [](double degrees, double shiftX, double shiftY) {
    const double angle = degrees * std::numbers::pi / 180;
    const double middleX = 48;
    const double middleY = 28;
    const auto fixed = [](double value) { return static_cast<int32_t>(std::lround(value * kOne)); };
    return qmTransform_t{fixed(std::cos(angle)), fixed(std::sin(angle)),
                         fixed(middleX - std::cos(angle) * middleX + std::sin(angle) * middleY + shiftX),
                         fixed(middleY - std::sin(angle) * middleX - std::cos(angle) * middleY + shiftY)};
  };
  // The probe gives up the view whose loss costs the least coverage, if any costs no more than the probe brings.
  const struct {
    double shift, degrees, turnedShift;
    int32_t chosen;
  } cases[] = {{16, 45, 8, 0}, {8, 10, 0, 1}};
  for (const auto& each : cases) {
    Bytes tpl = enroll({at(0), at(40)}, 2);
    const qmArena_t before = arena;
    // Both links carry the same count and distance, so the choice between the views rests on the
    // transforms. The two enrolled images merely fill the template to its capacity of 2.
    qmViewLink_t links[] = {{.count = 60, .distance = 9, .transform = turned(0, each.shift, 0)},
                            {.count = 60, .distance = 9, .transform = turned(each.degrees, each.turnedShift, 0)}};
    const qmComparison_t comparison{.tpl = qmContainerOpen(tpl.data(), false),
                                    .probe = {.set = &setOf(56, 96, {{20, 20}})},
                                    .graph = &graphOf(tpl),
                                    .links = links};
    int32_t chosen = -1;
    EXPECT_EQ(qmUpdateTemplate(&comparison, 0, &chosen, arena), QM_OK) << each.degrees;
    EXPECT_EQ(chosen, each.chosen) << each.degrees;
    // Gives back the graph and whatever else this round took from the arena.
    arena = before;
  }
}

TEST_F(TemplateTest, AViewThatNeverMatchesGoesOnceItIsStale) {
  Bytes tpl = enroll({at(0), stranger()}, 2);
  ASSERT_EQ(qm_set_param(&context, QM_PARAM_STALE_THRESHOLD, 2), QM_OK);
  const sim::GreyImage third = sim::Finger::synthetic(3).touch(0).window(56, 96);
  // Finger 3 matches neither view, yet the template counts as updated, because the attempts of its
  // views are stored in it. After two of them the stranger's view has reached the threshold of 2,
  // and the next matching probe takes its place.
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(match(tpl, third).updated, 1);
  EXPECT_EQ(graphOf(tpl).views[1].attempts, 2);
  EXPECT_EQ(match(tpl, at(20, 10)).updatedView, 1);
  EXPECT_EQ(match(tpl, stranger()).score, 0);
}

TEST_F(TemplateTest, AProbeThatEndsUpRefusedNeverJoinsTheTemplate) {
  Bytes tpl = enroll({at(0), at(90)});
  // A network that likes nothing but a missing second view, as after the first of two.
  NetWeights weights{};
  weights[17] = 100'000;
  weights[kScoreFeatureCount] = -130'000;
  weights[700] = 9000;
  weights[720] = -4000;
  qmNetLayout(&context.state->net, kScoreFeatureCount, kOutputUnits, kHiddenUnits, weights.data());
  // The probe at 45 overlaps the views at 0 and 90 by about half a window each. The update must
  // follow the final score, whatever the score was after the first view.
  const qmMatchResult_t result = match(tpl, at(45, 1));
  EXPECT_LT(result.score, kMatchThreshold);
  EXPECT_EQ(result.updated, 0);
}

TEST_F(TemplateTest, AFullTemplateStaysWholeUnderUpdatesAtBothEndsOfTheSizes) {
  for (const auto& [rows, cols] : {std::pair{40, 144}, {255, 255}}) {
    const auto touch = [&, rows = rows, cols = cols](uint32_t number) {
      return finger.touch(number).window(rows, cols);
    };
    Bytes tpl = enroll({touch(0), touch(1)});
    int replaced = 0;
    for (uint32_t number = 2; number < 21; ++number) {
      const qmMatchResult_t result = match(tpl, touch(number));
      ASSERT_GT(result.score, kStrongMatchThreshold) << number;
      // With two touches enrolled and one view gained per match, touch 17 fills the 18 places.
      // Updates from touch 18 on are therefore replacements, and viewCount must stay at the
      // capacity.
      if (number >= kDefaultCapacity) replaced += result.updated;
    }
    EXPECT_EQ(graphOf(tpl).viewCount, kDefaultCapacity);
    EXPECT_GT(replaced, 0);
  }
}

}  // namespace
