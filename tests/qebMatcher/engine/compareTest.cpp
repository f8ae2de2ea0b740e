/*
 * Checks how a probe is compared with a view, from candidate pairs through rigid alignment and
 * overlap figures to the network's score. The stages are called one by one on hand-placed
 * features, pairs or records, so none depends on the result of an earlier one. Feature sets and
 * prepared probes live in the fixture's arena, and a probe is usable only until that arena is put
 * back to an earlier state. The score tests need neither and run without the fixture.
 */
#include <algorithm>
#include <cmath>

#include "engineTest.h"
#include "qebMatcher/engine/qmAlign.h"

namespace {

using namespace qm;
using testing::Each;
using testing::ElementsAre;

class CompareTest : public test::EngineTest {
 protected:
  // Gives the feature a descriptor at this distance from a cleared one.
  static void setDistance(qmFeature_t& feature, int32_t distance) {
    *feature.descriptor = {};
    // One unit of distance is two differing bits. The bits go round the first 16 elements before
    // moving up a place, so 19 sets 38 bits: the lowest two of all 16 elements and the third of
    // the first six.
    for (int32_t bit = 0; bit < 2 * distance; ++bit) (*feature.descriptor)[bit % 16] |= 1 << (bit / 16);
  }

  qmProbe_t prepared(qmFeatureSet_t& set) {
    qmProbe_t probe;
    EXPECT_TRUE(prepareProbe(probe, set, arena));
    return probe;
  }
};

// The cases sit on both sides of each limit. A best of 19 pairs against 24 but not against 23, and
// an equally near second is ignored at 5 pixels away but not at 6. 48 against 64 is refused
// although its ratio of 0.75 is below the 0.79 of 19 against 24, so there the best distance itself
// is too large.
TEST_F(CompareTest, PairsTheNearestFeatureUnlessAnotherElsewhereIsAlmostAsNear) {
  const struct {
    int32_t best, second, apart;
    bool paired;
  } cases[] = {{19, 24, 50, true}, {19, 23, 50, false}, {20, 20, 5, true},
               {20, 20, 6, false}, {47, 64, 50, true},  {48, 64, 50, false}};
  // The two take every position in a register, and in different registers.
  for (int32_t bestAt = 0; bestAt < 11; ++bestAt) {
    // The second index reaches at most 10 + 8 = 18, the last of the 19 features. All share y = 9,
    // so the gap in x is the whole distance between the two.
    for (const auto& each : cases) {
      qmFeatureSet_t& set = setOf(20, 100, std::vector<qmPoint_t>(19, {90, 9}));
      for (qmFeature_t& feature : set.list) setDistance(feature, kMaxDistance);
      qmFeature_t& best = set.list[bestAt];
      qmFeature_t& second = set.list[bestAt + (bestAt % 2 == 0 ? 8 : 3)];
      best.x = 10;
      second.x = 10 + each.apart;
      setDistance(best, each.best);
      setDistance(second, each.second);

      // The copy is taken after the set is made. Putting it back releases the probe and the
      // one-feature view, while the sets of all 66 rounds stay in the arena.
      const qmArena_t before = arena;
      const qmProbe_t probe = prepared(set);
      qmCandidatePairs_t pairs;
      // The view's only feature has a cleared descriptor, so its distances to the probe's features
      // are exactly those given above.
      qmCandidateMatches(&pairs, &setOf(20, 100, {{1, 1}}), &probe);
      arena = before;
      // Has to be an ASSERT, because the lines below read the first item.
      ASSERT_EQ(pairs.count, each.paired ? 1 : 0) << each.best << " " << each.second << " at " << bestAt;
      if (!each.paired) continue;
      EXPECT_EQ(pairs.items[0].probe.x, 10);
      EXPECT_EQ(pairs.items[0].distance, each.best);
    }
  }
}

TEST_F(CompareTest, NeverPairsAcrossPolarities) {
  qmFeatureSet_t& view = setOf(20, 20, {{1, 1}});
  const qmProbe_t probe = prepared(setOf(20, 20, {{1, 1}}));
  qmCandidatePairs_t pairs;
  qmCandidateMatches(&pairs, &view, &probe);
  EXPECT_EQ(pairs.count, 1);
  // The flagged features are the first ones in a list, so a count of 1 turns the view's only
  // feature into the other polarity. The pairs are reused, which also requires the matcher to
  // start its count afresh.
  view.list.flagged = 1;
  qmCandidateMatches(&pairs, &view, &probe);
  EXPECT_EQ(pairs.count, 0);
}

TEST_F(CompareTest, AlignsPointsInOppositeCornersOfTheLargestImage) {
  // Takes (x, y) to (254 - y, x), so corners land on corners: (0, 0) goes to (254, 0) and (254,
  // 254) to (0, 254). The outlier at (100, 100) would belong at (154, 100).
  const qmTransform_t quarterTurn{0, kOne, 254 * kOne, 0};
  std::vector<qmCandidatePair_t> pairs{{{100, 100}, {3, 200}, 0, 32, 0}};  // an outlier
  for (const qmPoint_t corner : {qmPoint_t{0, 0}, {254, 254}, {0, 254}, {254, 0}}) {
    pairs.push_back({corner, qmApplyTransform(&quarterTurn, corner), 0, 48, 0});
  }
  qmTransform_t found;
  uint8_t inliers[4];
  ASSERT_EQ(qmRansacRigid(&found, pairs.data(), 5, 8, inliers), 4);
  EXPECT_THAT(inliers, ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(found, quarterTurn);

  // No two that turn alike, so nothing to try.
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i].probeOrientation = 17 * static_cast<int32_t>(i);
  EXPECT_EQ(qmRansacRigid(&found, pairs.data(), 5, 8, inliers), 0);
}

TEST_F(CompareTest, ATransformAndItsInverseCancelEvenFarOut) {
  // The rotation is 0.6 and -0.8 times 65536, rounded, so it is not exactly of unit length. A
  // shift of 600 and -700 lies well outside any image and magnifies that rounding.
  const qmTransform_t far{39322, -52429, 600 * kOne, -700 * kOne};
  qmTransform_t round;
  qmInvertTransform(&round, &far);
  // The output is also an input here, so the routine must cope with overwriting its own operand.
  qmComposeTransform(&round, &far, &round);
  const qmPoint_t back = qmApplyTransform(&round, {200, 100});
  EXPECT_EQ(squaredDistance(back, {200, 100}), 0);
}

TEST_F(CompareTest, MeasuresTheOverlap) {
  // The second square hides half of the first, and the third is cut by the corner.
  qmFeatureSet_t& view = setOf(20, 50, {{10, 10}, {15, 10}, {0, 0}, {40, 10}, {60, 10}});
  // The first three view features land on a set feature or one pixel diagonally from it. The one
  // at (40, 10) is inside the image with nothing near and is the unmatched one, while (60, 10) is
  // beyond the 50 columns and is not counted.
  qmFeatureSet_t& set = setOf(20, 50, {{11, 11}, {16, 11}, {0, 0}});
  setDistance(view.list[0], 8);
  setDistance(view.list[1], 20);
  setDistance(view.list[2], 50);
  view.list[1].orientation = 96;  // 6 from opposite
  view.list[2].orientation = 48;  // 42 from opposite
  const qmProbe_t probe = prepared(set);

  qmViewMatch_t record;
  qmCorrespondences_t matches;
  qmPairExport_t exports[2];
  qmViewStats(&record, &view, &probe, &qmIdentity, &matches, {&exports[0], &exports[1]});
  EXPECT_EQ(record.direct.count, 3);
  EXPECT_EQ(record.unmatchedCount, 1);
  // (8 + 20 + 50) / 3 is 26, and the angles give (0 + 6 + 42) / 3 = 16. The weighted distance
  // divides in integers: 12710 / 30 is 423.
  EXPECT_EQ(record.direct.meanDistance, 26);
  EXPECT_EQ(record.medianDistance, 20);
  EXPECT_EQ(record.direct.meanAngle, 16);
  EXPECT_EQ(record.direct.weightedDistance, (100 * 8 + 113 * 20 + 193 * 50) / 30);
  EXPECT_THAT(record.coveredShare, ElementsAre(5, 5, 15, 15, 15));
  EXPECT_THAT((std::array{exports[0].count, exports[0].entries[1].mark, exports[0].entries[3].mark,
                          exports[1].entries[2].partner, exports[1].entries[1].x}),
              ElementsAre(5, 255, 0, 2, 16));
}

TEST(Score, NormalisesTheTwoBestViewsAndLeavesTheRecordsInPlace) {
  qmScoreNet_t net;
  qmNetInit(&net);
  std::array<int32_t, kScoreFeatureCount> features;
  qmViewMatch_t records[3];
  records[0].inlierCount = 3;
  // Three inliers at best are too few to score, so the result is 0 and every feature holds -2.
  EXPECT_EQ(qmScoreViews(records, 3, &net, {features.data(), nullptr}), 0);
  EXPECT_THAT(features, Each(-2));

  records[2].inlierCount = 25;
  records[2].direct = {.count = 100, .meanDistance = 9, .meanAngle = 21, .weightedDistance = 0};
  const int32_t score = qmScoreViews(records, 3, &net, {features.data(), nullptr});
  // The second best view's features start at index 17, so 17 + 6 is its counterpart of feature 6.
  EXPECT_THAT((std::array{features[0], features[1], features[6], features[13], features[17], features[17 + 6]}),
              ElementsAre(1, -1638, 1126, -983, 1638, -1245));
  EXPECT_EQ(records[2].inlierCount, 25);
  // The best view is the last record, yet the score goes into the first one, and the records are
  // not reordered.
  EXPECT_EQ(records[0].score, score);
}

TEST(Score, FollowsTheSigmoidIntoBothTailsAndSpansZeroTo3000) {
  const int32_t passOn[] = {6, 0, 1, 0};  // an input counts steps of the table; the output is the activation
  qmScoreNet_t net;
  qmNetLayout(&net, 1, 1, 1, passOn);
  // 171 steps are about one unit of the sigmoid's argument: 1024 / (1 + 1/e) is 748.6. The tails
  // are not mirror images at their ends, since the output reaches 0 at -1316 but 1024 only at
  // 7891.
  const std::pair<int32_t, int32_t> curve[] = {{0, 512},     {171, 749},   {-171, 275},  {1027, 1021}, {1028, 1022},
                                               {1114, 1023}, {7890, 1023}, {7891, 1024}, {-1027, 3},   {-1028, 2},
                                               {-1114, 1},   {-1315, 1},   {-1316, 0}};
  for (const auto& [step, expected] : curve) {
    const int32_t input = step * 1024;
    int32_t output = 0;
    qmNetRun(&net, &input, &output);
    EXPECT_EQ(output, expected) << step;
  }
  EXPECT_THAT((std::array{qmScoreFromNet(INT32_MIN), qmScoreFromNet(-500 * 1024), qmScoreFromNet(-499 * 1024),
                          qmScoreFromNet(0), qmScoreFromNet(INT32_MAX)}),
              ElementsAre(0, 1000, 1001, 1118, 3000));
}

}  // namespace
