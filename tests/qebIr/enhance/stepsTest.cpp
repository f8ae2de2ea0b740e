/*
 * Exercises the single steps of the enhancement on inputs small enough to work out by hand:
 * integer arithmetic, order statistics, convolution, offset removal, equalisation, tile
 * normalisation, scores and quality measures. Many steps change their image in place, so several
 * tests chain calls and a later expectation builds on the earlier ones. The measures at the end
 * share the pattern `healthy`, which is spoilt in one respect at a time.
 */
#include <gmock/gmock.h>

#include <numeric>

#include "qebIr/enhance/torvMeasures.h"
#include "qebIr/enhance/torvNumeric.h"
#include "qebIr/enhance/torvSpatial.h"
#include "qebIr/enhance/torvSteps.h"

namespace {

using testing::Each;
using testing::ElementsAre;
using Pixels = std::vector<int16_t>;

TEST(Numeric, RootsAndLengthsAtTheirBoundaries) {
  // Roots round down: 46340 squared is 2147395600, while 46341 squared would exceed INT32_MAX.
  for (const auto& [x, root] : {std::pair{0, 0}, {15, 3}, {16, 4}, {INT32_MAX, 46340}})
    EXPECT_EQ(torv_img_isqrt(x), root);
  // The result is the smallest b with 2^b >= |x|, except that 1 gives 1: 1024 needs 10, 1025 needs
  // 11, and INT32_MIN, of magnitude 2^31, needs 31.
  for (const auto& [x, bits] : {std::pair{0, 0}, {1, 1}, {2, 1}, {-3, 2}, {1024, 10}, {1025, 11}, {INT32_MIN, 31}}) {
    EXPECT_EQ(torv_img_bitLength(x), bits);
  }
  EXPECT_EQ(torv_img_abs16(INT16_MIN), INT16_MIN);
}

TEST(Numeric, OrderStatistics) {
  Pixels values{5, 9, 1, 5, 7, 2};
  EXPECT_EQ(torv_img_partition16(values.data(), 0, 5), 3);
  EXPECT_THAT(values, ElementsAre(5, 2, 1, 5, 7, 9));
  EXPECT_EQ(torv_img_select16(values.data(), 0, 5, 1), 2);
  EXPECT_EQ(torv_img_select16(values.data(), 3, 2, 0), -29999);
  EXPECT_EQ(torv_img_median16(Pixels{1, 8, 2, 4}.data(), 4), 3);
  // This takes 5 from each value, and 1, 2, 5, 5, 7, 9 become the numbers below. Sorting makes the
  // check independent of the order that selection left.
  torv_img_removeTrimmedMean16(values.data(), 6, 5, 8);
  torv_img_sort16(values.data(), 0, 5);
  EXPECT_THAT(values, ElementsAre(-4, -3, 0, 0, 2, 4));
}

TEST(Spatial, ConvolutionMirrorsTheEdgesAndKeepsLevels) {
  const Pixels line{400, 0, 0, 800};
  Pixels out(4);
  torv_img_convolve(line.data(), 1, 4, enhance::kTriangle3, 1, 3, out.data());
  // Mirroring repeats the edge pixel itself: the first result is (400 + 2 * 400 + 0) / 4 = 300.
  // With the box of five below, it is (0 + 400 + 400 + 0 + 0) / 5 = 160.
  EXPECT_THAT(out, ElementsAre(300, 100, 200, 600));
  torv_img_convolve(line.data(), 4, 1, enhance::kBox5, 5, 1, out.data());
  EXPECT_THAT(out, ElementsAre(160, 320, 400, 320));
  EXPECT_EQ(torv_img_convolve(line.data(), 1, 4, enhance::kBox5, 1, 4, out.data()), 1);

  // Wider than one run of sums, and at full scale.
  Pixels ramp(600), smoothed(600);
  std::iota(ramp.begin(), ramp.end(), INT16_MAX - 599);
  torv_img_convolve(ramp.data(), 1, 600, enhance::kGaussian5, 1, 5, smoothed.data());
  // A symmetric kernel leaves a straight ramp as it is, except within two pixels of the ends,
  // where mirroring bends it.
  EXPECT_TRUE(std::equal(ramp.begin() + 2, ramp.end() - 2, smoothed.begin() + 2));
}

TEST(Spatial, RanksAndUpsamples) {
  Pixels line{10, 30, 20}, scratch(3);
  torv_img_localRankInPlace16(line.data(), 1, 3, 1, scratch.data());
  // The rank runs up from -3500 over a span of 7000: the middle pixel exceeds two of the three in
  // its window, 7000 * 2 / 3 - 3500 = 1166. The ends exceed none.
  EXPECT_THAT(line, ElementsAre(-3500, 1166, -3500));

  const int32_t grid[] = {0, 400};
  std::vector<int32_t> out(4 * 8);
  torv_img_upsampleGrid(grid, 1, 2, 4, out.data());
  // Grid values sit in the middle of their cells, at columns 2 and 6. Between them the steps are
  // 400 / 4 = 100, and outside them the nearest value continues.
  EXPECT_THAT(std::span{out}.last(8), ElementsAre(0, 0, 0, 100, 200, 300, 400, 400));
}

TEST(Steps, RemoveOffsets) {
  Pixels image{15, -5, 15, -5, 100, 100, 100, 7};
  torv_img_removeColumnParity(image.data(), 1, 4);
  const uint8_t mask[] = {0, 0, 0, 0, 255, 255, 255, 0};
  torv_img_removeRowOffset(image.data(), 2, 4, mask);
  // Half the mean of the masked pixels is taken from the whole row, masked or not: 100 loses 50
  // and 7 becomes -43. The first row has no masked pixel and stays. Columns follow the same rule,
  // so the first three lose 50 / 2 = 25.
  EXPECT_THAT(image, ElementsAre(5, 5, 5, 5, 50, 50, 50, -43));
  torv_img_removeColumnOffset(image.data(), 2, 4, mask);
  EXPECT_THAT(image, ElementsAre(-20, -20, -20, 5, 25, 25, 25, -43));

  std::vector<int32_t> wide{30, 30, 999, 60, 60, 60, 0, 0, 0}, scratch(9);
  torv_img_removeRowMedian32(wide.data(), 3, 3, scratch.data());
  // The row medians 30, 60 and 0 are averaged over three rows, mirrored at the edge, before they
  // are subtracted: (30 + 30 + 60) / 3 = 40, then 30, then 20. The outlier 999 does not sway its
  // row.
  EXPECT_THAT(wide, ElementsAre(-10, -10, 959, 30, 30, 30, -20, -20, -20));

  // One dark pixel outweighs two bright ones, and a saturated row has no median.
  Pixels rows{100, 3000, 3000, 4000, 4000, 4000}, copies(torv_img_rowWeightedMedianWorkSize(2, 3) / 2);
  torv_img_removeRowWeightedMedian16(rows.data(), 2, 3, copies.data());
  EXPECT_THAT(rows, ElementsAre(50, 2950, 2950, 3950, 3950, 3950));
}

TEST(Steps, EqualisationFollowsOnlyMaskedPixels) {
  std::vector<int32_t> histogram(101);
  Pixels image{0, 10, 20, 1000};
  const uint8_t mask[] = {255, 255, 255, 0};
  torv_img_equalizeMasked(image.data(), mask, 1, 4, 50, -50, histogram.data(), 1);
  EXPECT_THAT(image, ElementsAre(-50, 0, 50, 50));
  // A single grey level offers nothing to spread, so it stays at 77, even above the upper limit of
  // 50.
  Pixels flat(4, 77);
  torv_img_equalize(flat.data(), 2, 2, 50, -50, histogram.data(), 1);
  EXPECT_THAT(flat, Each(77));
}

TEST(Steps, TileNormalisationEvensOutContrastAlsoInLargeTiles) {
  constexpr int kRows = 512, kCols = 256;  // each tile has 65536 pixels
  Pixels image(kRows * kCols);
  // The upper tile swings by 200 and the lower by 4000, yet both must reach 1024. Their 65536
  // pixels are one more than a 16-bit counter can hold.
  for (int i = 0; i < kRows * kCols; ++i) image[i] = (i % 2 == 0 ? 1 : -1) * (i / kCols < kRows / 2 ? 200 : 4000);
  std::vector<int32_t> wide(image.begin(), image.end());
  std::vector<uint8_t> scratch(torv_img_tileNormalizeWorkSize32(kRows, kCols, kCols));
  torv_img_tileNormalize16(image.data(), kRows, kCols, kCols, kCols, -1024, 1024, 5, 95, scratch.data());
  torv_img_tileNormalize32(wide.data(), kRows, kCols, kCols, -1024, 1024, 5, 95, scratch.data());
  for (const int at : {0, 1, kRows * kCols - 2, kRows * kCols - 1}) {
    EXPECT_NEAR(image[at], at % 2 == 0 ? 1024 : -1024, 24);
    EXPECT_EQ(wide[at], at % 2 == 0 ? 1024 : -1024);
  }
}

TEST(Steps, ScoreIsNegativeOnlyWhenBothEndsAreBlank) {
  std::vector<uint8_t> mask(200, 255);
  std::fill_n(&mask[0], 5, 0);
  std::fill_n(&mask[96], 4, 0);
  // 191 of 200 pixels are set, which rounds down to 95. The right end has four blank pixels; the
  // fifth, cleared next, makes it count as blank like the left end and turns the sign.
  EXPECT_EQ(torv_img_maskScore(mask.data(), 2, 100), 95);
  mask[95] = 0;
  EXPECT_EQ(torv_img_maskScore(mask.data(), 2, 100), -95);
  EXPECT_EQ(torv_img_maskScoreColumns(mask.data(), 2, 100), 95);
}

constexpr int kSide = 48;

Pixels patterned(auto pixelAt) {
  Pixels image(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) image[i] = pixelAt(i / kSide, i % kSide);
  return image;
}

int healthy(int row, int col) { return (row + col) % 3 * 700 - 700; }

TEST(Measures, QualityIsItsWorstComponent) {
  const auto quality = [](auto pixelAt) { return torv_img_qualityFixed(patterned(pixelAt).data(), kSide, kSide); };
  EXPECT_EQ(quality(healthy), 100U);
  EXPECT_EQ(quality([](int r, int c) { return r < 12 ? 0 : healthy(r, c); }), 75U);
  EXPECT_EQ(quality([](int r, int c) { return r < 24 ? 700 : healthy(r, c); }), 50U);
  EXPECT_EQ(quality([](int r, int c) { return c == 0 ? -1000 : healthy(r, c); }), 50U);
  EXPECT_EQ(quality([](int r, int c) { return c < 6 ? 0 : healthy(r, c); }), 87U);
  // The 48 pixels of one bright column cost a point each. Four such columns would cost 192, and
  // the result must stop at 0 instead of wrapping around.
  EXPECT_EQ(quality([](int r, int c) { return c == 9 ? 4000 : healthy(r, c); }), 100U - kSide);
  EXPECT_EQ(quality([](int r, int c) { return c % 10 == 9 ? 4000 : healthy(r, c); }), 0U);
  EXPECT_EQ(torv_img_qualityFixed(nullptr, 0, 0), 0U);
}

TEST(Measures, BlocksAndColumnGroups) {
  const Pixels full = patterned(healthy);
  const Pixels half = patterned([](int r, int c) { return c < kSide / 2 ? 0 : healthy(r, c); });
  const Pixels deadColumn = patterned([](int r, int c) { return c == 10 ? 0 : healthy(r, c); });
  std::vector<uint8_t> map(detect_wet_memsize(kSide, kSide));
  EXPECT_EQ(detect_wet(full.data(), kSide, kSide, map.data()), 0U);
  EXPECT_EQ(detect_wet(half.data(), kSide, kSide, map.data()), 84U);
  EXPECT_EQ(detect_wet(full.data(), 7, kSide, map.data()), 100U);
  EXPECT_EQ(detect_edginess(full.data(), kSide, kSide, map.data()), 0U);
  EXPECT_EQ(detect_edginess(half.data(), kSide, kSide, map.data()), 349U);
  EXPECT_EQ(torv_img_blockVariancePct(half.data(), kSide, kSide, 4, 4, 8, 8, 0, 0, 150), 50U);
  EXPECT_EQ(torv_img_similarBlocks(full.data(), half.data(), kSide, kSide, 0, 50), 1);
  // The images agree in their right halves, so a demand of 50 is just met and 51 is not.
  EXPECT_EQ(torv_img_similarBlocks(full.data(), half.data(), kSide, kSide, 0, 51), 0);
  EXPECT_EQ(torv_img_columnGroupScore(full.data(), kSide, kSide), 100U);
  EXPECT_EQ(torv_img_columnGroupScore(deadColumn.data(), kSide, kSide), 66U);
}

}  // namespace
