/*
 * Exercises the engine's extra tools for measures, geometry, view graphs, float filters and
 * feature lists, on inputs small enough to work out by hand. The tests are independent of one
 * another. The fixture supplies the arena for working memory and the counted allocations that show
 * whether a feature list releases all it took.
 */
#include <numeric>

#include "engineTest.h"
#include "qebMatcher/engine/extras/qmFeatureTools.h"
#include "qebMatcher/engine/extras/qmFloatFilter.h"
#include "qebMatcher/engine/extras/qmGeometry.h"
#include "qebMatcher/engine/extras/qmGraphTools.h"
#include "qebMatcher/engine/extras/qmMeasures.h"

namespace {

using namespace qm;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using ExtrasTest = test::EngineTest;

TEST_F(ExtrasTest, Measures) {
  // A full circle is 256 steps and x comes first, so (9, 9) gives 32 and (0, -3) gives 192. The
  // ratio form takes (2, 1), exactly 18.9, to 18.
  EXPECT_THAT((std::array{qmAtan2Byte(5, 0), qmAtan2Byte(9, 9), qmAtan2Byte(-1, 2), qmAtan2ByteRatio(2, 1),
                          qmAtan2Byte(2, -1), qmAtan2Byte(0, -3)}),
              ElementsAre(0, 32, 83, 18, 237, 192));
  // A feature covers three pixels to each side. The corner leaves 4 by 4 = 16 of that, and the two
  // neighbours together cover 8 by 7 = 56. Of 1000 pixels, 72 make 7 percent.
  EXPECT_EQ(qmFeatureCoverage(&setOf(20, 50, {{0, 0}, {20, 10}, {21, 10}}).list, 20, 50, arena), (16 + 56) / 10);

  sim::GreyImage slope = sim::GreyImage::filled(12, 12, 0);
  std::iota(slope.pixels.begin(), slope.pixels.end(), 0);
  const test::Bytes mask(144, 1);
  // Every pixel but the last has a larger neighbour, and the last, in the corner, does not count
  // either.
  EXPECT_EQ(qmDetectLocalMaxima(slope.pixels.data(), mask.data(), 12, 12), -1);
  slope.at(6, 6) = 225;
  EXPECT_EQ(qmDetectLocalMaxima(slope.pixels.data(), mask.data(), 12, 12), 32 * 15);
}

TEST_F(ExtrasTest, Geometry) {
  const qmTransform_t quarter{0, kOne, 0, 0};
  qmTransform_t about;
  qmRotateAbout(&about, &quarter, {10, 20});
  EXPECT_EQ(squaredDistance(qmApplyTransform(&about, {13, 20}), {10, 23}), 0);

  const qmPoint_t from[] = {{0, 0}, {4, 0}, {0, 4}, {2, 2}};
  const qmPoint_t to[] = {{1, 2}, {9, 2}, {5, -2}, {7, 0}};
  qmAffine_t fit;
  // The points follow x' = 2x + y + 1 and y' = 2 - y, so (2, 2) goes to (7, 0).
  ASSERT_TRUE(qmAffineFit(&fit, from, to, 4));
  EXPECT_THAT((std::array{fit.xx, fit.xy, fit.tx, fit.yx, fit.yy, fit.ty}),
              Pointwise(FloatNear(1e-4F), {2.F, 1.F, 1.F, 0.F, -1.F, 2.F}));
  // Without the first point the rest lie on the line x + y = 4, which does not determine an affine
  // map.
  EXPECT_FALSE(qmAffineFit(&fit, from + 1, to + 1, 3));

  uint8_t pixels[] = {1, 1, 1, 1, 1, 0};
  uint8_t others[] = {1, 1, 1, 1, 1, 0};
  const qmMask_t mask{pixels, 2, 3};
  const qmMask_t other{others, 2, 3};
  const qmTransform_t right{kOne, 0, kOne, 0};
  // A pixel is cleared and counted if its shifted place is set in the other mask. The top right
  // one moves out of the image and the lower middle one onto a 0, so both stay.
  EXPECT_EQ(qmOverlapClear(&mask, &other, &right), 3);
  EXPECT_THAT(pixels, ElementsAre(0, 0, 1, 0, 1, 0));

  EXPECT_THAT((std::array{qmTileEdgeKind(4, 3, 3), qmTileEdgeKind(5, 3, 3), qmEdgeKindNext(qmTileEdgeKind(3, 3, 3))}),
              ElementsAre(QM_EDGE_NONE, QM_EDGE_RIGHT, QM_EDGE_TOP_LEFT));
  // Tiles are numbered row by row: one row down and one left of 5 is 5 + 3 - 1 = 7. There is none
  // to its right.
  EXPECT_EQ(qmTileNeighbour(5, QM_EDGE_BOTTOM_LEFT, 3, 3), 7);
  EXPECT_EQ(qmTileNeighbour(5, QM_EDGE_RIGHT, 3, 3), -1);
}

TEST_F(ExtrasTest, GraphDiagnostics) {
  qmViewGraph_t& graph = *makeViewGraph(arena, 4);
  graph.viewCount = 4;
  linkViews(graph, 0, 1, {50, 10, {kOne, 0, 10 * kOne, 0}});
  linkViews(graph, 1, 2, {5, 40, {kOne, 0, 10 * kOne, 0}});
  linkViews(graph, 0, 2, {5, 40, {kOne, 0, 23 * kOne, 0}});
  // Going round the triangle leaves 10 + 10 - 23 = -3, which is 9 when squared.
  EXPECT_NEAR(qmGraphCycleError(&graph), 9, 0.01);
  EXPECT_EQ(qmCountComponents(&graph), 2);
  qmClusterByUnion(&graph);
  // Three clusters of four views mean a single merge, although the links connect three views. A
  // link alone is not enough to cluster.
  EXPECT_EQ(graph.clusterCount, 3);

  qmViewMatch_t records[4];
  records[0] = {.alignment = {kOne, 0, 7 * kOne, 0}, .direct = {800, 20}};
  records[3] = {.alignment = {kOne, 0, 2 * kOne, 0}, .direct = {800, 20}};
  EXPECT_EQ(qmLinkViewsByRecords(&graph, records), 1);
  // Two views aligned to the same probe are linked by the difference of their shifts, 7 - 2 = 5.
  EXPECT_EQ(graph.cell(0, 3).transform.tx, 5 * kOne);
}

TEST_F(ExtrasTest, FloatFiltersAndResampling) {
  std::array<float, 25> ramp;
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 3.F * static_cast<float>(i % 5);
  std::array<float, 25> slope;
  for (const int32_t scale : {1, 2}) {
    ASSERT_TRUE(qmDerivativeFloat(ramp.data(), slope.data(), 1, 0, scale, 5, 5, arena));
    // Index 12 is the centre, from which scale 2 still stays inside the image. The slope must not
    // grow with the scale.
    EXPECT_FLOAT_EQ(slope[12], 3);
  }

  float heat[] = {0, 8, 0, 0};
  const float conductance[] = {1, 1, 0, 0};
  ASSERT_TRUE(qmDiffusionStep(heat, conductance, 2, 2, 0.25F, arena));
  // The flow between two pixels is the step times their mean conductance times their difference:
  // 0.25 * 1 * 8 = 2 to the left and 0.25 * 0.5 * 8 = 1 downwards. It is worked out from the old
  // values, and the total stays 8.
  EXPECT_THAT(heat, ElementsAre(2, 5, 0, 1));

  const int32_t row[] = {1, 2, 3};
  int32_t padded[15];
  qmMirrorPad(row, padded, 3, 1, 1);
  // The edge pixel is not repeated. A single row has no other row to mirror, so the border row
  // below it is a copy.
  EXPECT_THAT(std::span(padded).last(5), ElementsAre(2, 1, 2, 3, 2));

  const uint8_t small[] = {0, 100, 100, 255};
  uint8_t large[9];
  qmResizeBilinear(small, 2, 2, large, 3, 3);
  EXPECT_THAT(large, ElementsAre(0, 50, 100, 50, 114, 178, 100, 178, 255));
}

TEST_F(ExtrasTest, AFeatureListOwnsItsDescriptors) {
  // The third request fails after two have succeeded. The fixture's destructor then finds out
  // whether those two were released.
  failingAllocation = allocations + 3;
  EXPECT_EQ(qmFeatureListCreate(&context, 5), nullptr);

  qmFeatureList_t* list = qmFeatureListCreate(&context, 5);
  const qmFeatureList_t& source = setOf(20, 20, {{1, 2}, {3, 4}}).list;
  source[1].descriptor->fill(7);
  qmFeatureListCopy(list, &source);
  // Clearing the source after the copy shows that the list has descriptors of its own.
  source[1].descriptor->fill(0);
  EXPECT_THAT((std::array<int32_t, 3>{list->count, (*list)[1].y, (*list)[1].descriptor->back()}), ElementsAre(2, 4, 7));
  qmFeatureListDestroy(&context, list);
}

}  // namespace
