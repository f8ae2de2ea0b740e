/*
 * Pins down feature extraction from its integer arithmetic, sorting and tile filters up to whole
 * feature buffers. The lower tests compare with known answers or with a second, more general
 * routine. The upper ones go through the fixture, where the context must be initialised before an
 * image is extracted, and compare hashes, status codes and the statistics left by the last
 * extraction.
 */
#include <algorithm>
#include <numeric>

#include "engineTest.h"
#include "qebMatcher/engine/qmFilter.h"
#include "qebMatcher/engine/qmSort.h"
#include "qebMatcher/engine/qmTile.h"

namespace {

using testing::ElementsAre;
using ExtractTest = test::EngineTest;

// The square root rounds down: 26 gives 5, and one less than 65535 squared gives 65534. The
// arctangent takes x first and returns radians times 65536, where 205887 is pi. It is an
// approximation: a quarter turn gives 102240, while the exact value is about 102944.
TEST(Arithmetic, KnownAnswers) {
  EXPECT_THAT((std::array{qmIsqrt(0), qmIsqrt(26), qmIsqrt(65535U * 65535 - 1), qmIsqrt(UINT32_MAX)}),
              ElementsAre(0, 5, 65534, 65535));
  EXPECT_THAT((std::array{qmAtan2(65536, 0), qmAtan2(0, 65536), qmAtan2(-1, 0), qmAtan2(0, -65536)}),
              ElementsAre(0, 102240, 205887, 411774 - 102240));
  int32_t taps[5];
  qmGaussianKernel(taps, 5, 1126);
  EXPECT_THAT(taps, ElementsAre(287, 927, 1666, 927, 287));
}

// The hash is of the order in which the ties come out.
TEST(Sort, SortsEveryLengthAndKeepsItsOrderOfTies) {
  using Item = std::array<uint8_t, 3>;  // key, position, padding to an odd size
  sim::SeededRandom random{1};
  test::Bytes order;
  for (uint8_t count = 0; count < 130; ++count) {
    std::vector<Item> items;
    // There is about one key for three items, so ties are common. Count 0 covers the empty array.
    for (uint8_t i = 0; i < count; ++i) items.push_back({static_cast<uint8_t>(random.below(count / 3U + 1)), i, 0});
    std::vector<Item> typed = items;
    qmSort(items.data(), count, sizeof(Item), [](const void* a, const void* b) {
      return *static_cast<const uint8_t*>(a) - *static_cast<const uint8_t*>(b);
    });
    qm::sort(typed.data(), count, [](const Item& a, const Item& b) { return a[0] - b[0]; });
    ASSERT_TRUE(std::ranges::is_sorted(items, {}, [](const Item& item) { return item[0]; }));
    // Positions are compared too, so the untyped and the typed sort must order ties alike.
    ASSERT_EQ(items, typed);
    for (const Item& item : items) order.push_back(item[1]);
  }
  // Ties need not keep their original order, but a sort that orders them differently changes this
  // hash even if its result is sorted.
  EXPECT_EQ(test::hashOf(order), 504597789U);
}

TEST_F(ExtractTest, TheTileFiltersGiveWhatTheGeneralOnesGive) {
  const sim::GreyImage source = sim::Finger::synthetic(1).touch(0).window(41, 50);
  const qm::Image image{source.pixels.data(), source.rows, source.cols};
  const qm::Tile middle = qm::tileOf(image, 4);
  qmLevel_t level;
  ASSERT_TRUE(qm::qmPrepareTile(image, middle, arena, level));

  const int32_t width = level.width;
  const int32_t height = level.height;
  std::vector<int32_t> alongX(static_cast<size_t>(width * height));
  std::vector<int32_t> alongY(alongX.size());
  // The general filters get the same tile scaled by 64 and are run one after the other on it.
  qmCopyTile(&image, &middle, alongX.data(), width);
  for (int32_t& value : alongX) value <<= 6;
  ASSERT_TRUE(qmGaussianSmooth(alongX.data(), nullptr, 0, 0, 1126, width, height, arena));
  // The order matters. The derivative along y goes to its own buffer while alongX still holds the
  // smoothed image, and the next call then overwrites that image with the derivative along x.
  ASSERT_TRUE(qmScharrDerivative(alongX.data(), alongY.data(), 0, 1, 1, width, height, arena));
  ASSERT_TRUE(qmScharrDerivative(alongX.data(), nullptr, 1, 0, 1, width, height, arena));
  for (size_t i = 0; i < alongX.size(); ++i) {
    // Equality is exact, so the general result has to be a multiple of 64.
    ASSERT_EQ(level.alongX[i] << 6, alongX[i]) << i;
    ASSERT_EQ(level.alongY[i] << 6, alongY[i]) << i;
  }
}

// Stored templates hold these bytes, and the score network was trained on them. They are the same on every machine.
TEST_F(ExtractTest, FeaturesNeverChange) {
  const struct {
    int rows, cols, quality, coverage;
    uint32_t hash;
  } cases[] = {{56, 144, 99, 98, 1955505465}, {23, 50, 8, 35, 435721777}, {200, 160, 98, 53, 3075437230}};
  for (const auto& each : cases) {
    ASSERT_EQ(qm_initialize_match(&context, each.rows, each.cols, 0), QM_OK);
    const sim::GreyImage image = sim::Finger::synthetic(1).touch(0).window(each.rows, each.cols);
    // The extraction must come first, as it fills in the quality and coverage checked below.
    EXPECT_EQ(test::hashOf(extract(sim::withNoise(image, 3, 1))), each.hash);
    EXPECT_EQ(extracted.quality, each.quality);
    EXPECT_EQ(extracted.coverage, each.coverage);
  }
}

TEST_F(ExtractTest, AFlatImageHasNoFeatures) {
  ASSERT_EQ(qm_initialize_match(&context, 56, 144, 0), QM_OK);
  const test::Bytes features = extract(sim::GreyImage::filled(56, 144, 128));
  // Tag 4 and length 11, low byte first, then the data of an empty set: nine bytes ending in the
  // feature count, the flagged count and the quality. With no features the two orientation indexes
  // of 11 bytes are left out.
  EXPECT_THAT(std::span(features).first(15), ElementsAre(4, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(extracted.quality + extracted.coverage, 0);
}

TEST_F(ExtractTest, SurvivesExtremeShapesAndContrasts) {
  sim::SeededRandom random{1};
  // The first three shapes have exactly 250 pixels, the smallest area used here, and the last has
  // the largest sides.
  for (const auto& [rows, cols] : {std::pair{1, 250}, {250, 1}, {2, 125}, {7, 36}, {16, 16}, {29, 31}, {255, 255}}) {
    sim::GreyImage image = sim::GreyImage::filled(rows, cols, 0);
    for (uint8_t& pixel : image.pixels) pixel = random.chance(0.5) ? 255 : 0;
    ASSERT_EQ(qm_initialize_match(&context, rows, cols, 0), QM_OK);
    EXPECT_TRUE(qm::isValidFeatureBuffer(extract(image).data())) << rows << "x" << cols;
  }
}

TEST_F(ExtractTest, RefusesImpossibleSizesAndLooksAtTheFirst255Rows) {
  const sim::GreyImage tall = sim::Finger::synthetic(1).touch(0).window(300, 40);
  test::Bytes features(qm::kFeatureBufferSize);
  const auto extractAs = [&](int32_t rows, int32_t cols) {
    return qm_extract(&context, features.data(), tall.pixels.data(), rows, cols, 0, &extracted);
  };
  // The size is acceptable, so the missing initialisation alone causes the error.
  EXPECT_EQ(extractAs(20, 40), QM_NOT_INITIALIZED);

  ASSERT_EQ(qm_initialize_enroll(&context, 20, 40, 0), QM_OK);
  // 1 by 249 is one pixel short of the 1 by 250 accepted above, and 256 columns are one too many.
  // -20 by -40 has a product of 800, so checking the area alone would let it through.
  for (const auto& [rows, cols] : {std::pair{1, 249}, {10, 256}, {0, 40}, {-20, -40}}) {
    EXPECT_EQ(extractAs(rows, cols), QM_BAD_ARGUMENT);
    EXPECT_EQ(qm_initialize_match(&context, rows, cols, 0), QM_BAD_ARGUMENT);
  }
  // A refused initialisation leaves the earlier one in force, or this would fail.
  ASSERT_EQ(extractAs(255, 40), QM_OK);
  // Passes all 300 rows and must give the same bytes as 255 rows did.
  EXPECT_EQ(extract(tall), features);
}

TEST_F(ExtractTest, ReportsAnArenaThatIsTooSmall) {
  const sim::GreyImage wide = sim::GreyImage::filled(255, 255, 0);
  test::Bytes features(qm::kFeatureBufferSize);
  // The memory is set aside at initialisation, here for a 16 by 16 image and one view. The larger
  // image has a permitted size and still must end in an error.
  ASSERT_EQ(qm_initialize_match(&context, 16, 16, 1), QM_OK);
  EXPECT_EQ(qm_extract(&context, features.data(), wide.pixels.data(), 255, 255, 0, &extracted), QM_NO_MEMORY);
}

}  // namespace
