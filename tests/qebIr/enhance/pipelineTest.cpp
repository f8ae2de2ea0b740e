/*
 * Runs the whole enhancement on synthetic fingers and random frames, and judges ridges, region
 * flags, score, memory use and reproducibility. `contextOf` prepares the settings; `enhance` and
 * `enhanceGrey` attach work memory to their own copy of the context and process their own copy of
 * the image; an `Outcome` gathers the results for comparison. One list of contexts serves both the
 * memory test and the digest, which depends on its order.
 */
#include <gmock/gmock.h>

#include "qebIr/enhance/torvImg.h"
#include "qebIr/enhance/torvPipeline.h"
#include "sim/finger/seededRandom.h"
#include "tests/support/rawFrame/rawFrame.h"

namespace {

constexpr int kRows = 56, kCols = 144;
constexpr test::SensorErrors kPoorSensor{.noise = 250, .rowOffset = 300, .columnParity = 150};

using Settings = std::vector<std::pair<int32_t, int32_t>>;

struct Outcome {
  uint32_t regions;
  int32_t score;
  std::vector<uint8_t> pixels;

  bool operator==(const Outcome&) const = default;
};

torv_img_context_t contextOf(int32_t mode, const Settings& settings) {
  torv_img_context_t context;
  torv_img_context_init(mode, &context);
  for (const auto& [id, value] : settings) torv_img_context_param_set(&context, id, value);
  return context;
}

// The work memory is of exactly the size asked for, so that the sanitizer sees any overrun.
Outcome enhance(test::RawFrame frame, int rows, int cols, torv_img_context_t context = {}, uint8_t leftover = 0) {
  std::vector<uint8_t> work(torv_img_process_16bit_memsize(&context, rows, cols), leftover);
  torv_img_context_mem(&context, work.data());
  // The regions are asked for first, because processing overwrites the frame. Refilling the work
  // memory keeps anything left by this call from helping the next.
  const uint32_t regions = torv_img_get_property_16bit(&context, frame.data(), rows, cols, TORV_IMG_PROPERTY_REGIONS);
  std::ranges::fill(work, leftover);
  const int32_t score = torv_img_process_16bit(&context, frame.data(), rows, cols);
  // The result comes back as one byte a pixel at the start of the 16-bit frame, so just the first
  // half of its bytes is read.
  const auto* grey = reinterpret_cast<const uint8_t*>(frame.data());
  return {regions, score, {grey, grey + frame.size()}};
}

Outcome enhanceGrey(std::vector<uint8_t> pixels, int rows, int cols, torv_img_context_t context) {
  std::vector<uint8_t> work(torv_img_process_8bit_memsize(&context, rows, cols));
  torv_img_context_mem(&context, work.data());
  const int32_t score = torv_img_process_8bit(&context, pixels.data(), rows, cols);
  return {0, score, pixels};
}

sim::GreyImage finger(uint64_t seed, int blankColumns = 0) {
  sim::GreyImage image = sim::Finger::synthetic(seed).touch(0).window(kRows, kCols);
  for (int row = 0; row < kRows; ++row) std::fill_n(&image.at(row, 0), blankColumns, 128);
  return image;
}

std::vector<torv_img_context_t> allKindsOfContext() {
  std::vector<torv_img_context_t> contexts;
  for (const int mode : {0, 1, 3, 4, 5}) contexts.push_back(contextOf(mode, {}));
  for (const int method : {0, 1, 3, 9}) contexts.push_back(contextOf(0, {{4, method}}));
  // These levels fall on either side of 609, which the Context test uses for the strong preset.
  for (const int level : {500, 700}) contexts.push_back(contextOf(0, {{0, level}}));
  contexts.push_back(contextOf(0, {{1, 5000}, {2, 1}, {1011, 900}, {5, 1}, {6, 1}, {1010, 1}}));
  return contexts;
}

TEST(Pipeline, RidgesComeOutClearerThanTheyWentIn) {
  for (const uint64_t seed : {1, 2, 3}) {
    const sim::GreyImage truth = finger(seed);
    const test::RawFrame raw = test::rawFrameOf(truth, kPoorSensor, seed);
    const Outcome outcome = enhance(raw, kRows, kCols);
    EXPECT_EQ(outcome.regions, 0U);
    EXPECT_GE(outcome.score, 95);
    EXPECT_GT(test::correlationOf(outcome.pixels, truth.pixels), test::correlationOf(raw, truth.pixels) + 0.05);
  }
}

TEST(Pipeline, FlagsAndScoreFollowTheCoveredArea) {
  const std::tuple<int, uint32_t> cases[] = {
      {48, 0},
      {94, TORV_IMG_REGION_LOW_COVERAGE},
      {110, TORV_IMG_REGION_LOW_COVERAGE | TORV_IMG_REGION_UNUSABLE},
      {130, TORV_IMG_REGION_LOW_COVERAGE | TORV_IMG_REGION_UNUSABLE | TORV_IMG_REGION_SMALL},
      {kCols, TORV_IMG_REGION_UNUSABLE},
  };
  for (const auto& [blankColumns, flags] : cases) {
    const Outcome outcome = enhance(test::rawFrameOf(finger(2, blankColumns), {.noise = 0}), kRows, kCols);
    EXPECT_EQ(outcome.regions, flags) << blankColumns;
    // The mask's threshold follows the upper quartile, so it only finds a finger that covers a quarter of the frame.
    if (blankColumns > kCols * 3 / 4) continue;
    // With 48 of 144 columns blank, 100 - 33 = 67 is expected, give or take 4. The sign is
    // ignored, as the score may be negative.
    EXPECT_NEAR(std::abs(outcome.score), 100 - 100 * blankColumns / kCols, 4);
    EXPECT_THAT(std::span{outcome.pixels}.subspan(kRows / 2 * kCols, blankColumns - 4), testing::Each(128));
  }
}

TEST(Pipeline, GreyImagesOnlyLoseTheirBackground) {
  sim::GreyImage image = finger(1, 48);
  // A background of 130 can be told from the 128 that the pipeline paints over it; with 128 an
  // untouched image would pass.
  std::ranges::replace(image.pixels, 128, 130);
  for (const int method : {TORV_IMG_MASK_CURVATURE, TORV_IMG_MASK_GRADIENT}) {
    const Outcome outcome = enhanceGrey(image.pixels, kRows, kCols, contextOf(0, {{4, method}}));
    EXPECT_NEAR(outcome.score, 67, 5);
    EXPECT_EQ(outcome.pixels[20 * kCols + 10], 128);
    EXPECT_EQ(outcome.pixels[20 * kCols + 100], image.at(20, 100));
  }
  EXPECT_EQ(enhanceGrey(image.pixels, kRows, kCols, contextOf(0, {{3, 0}})), (Outcome{0, 100, image.pixels}));
}

TEST(Pipeline, AnyFrameStaysInItsMemoryAndIgnoresWhatWasThere) {
  sim::SeededRandom random{1};
  for (const auto& [rows, cols] : {std::pair{0, 0}, {1, 1}, {2, 3}, {300, 1}, {3, 257}, {18, 14}, {33, 65}}) {
    test::RawFrame frame(rows * cols);
    // INT16_MIN has no positive counterpart in 16 bits, so about half the pixels hold the value
    // that a 16-bit negation cannot represent.
    for (int16_t& pixel : frame) pixel = random.chance(0.5) ? random.next() : INT16_MIN;
    for (const torv_img_context_t& context : allKindsOfContext()) {
      // Two runs that differ in the leftover bytes must agree, or a result depends on memory that
      // was read before it was written.
      EXPECT_EQ(enhance(frame, rows, cols, context, 0), enhance(frame, rows, cols, context, 0xA5))
          << rows << "x" << cols;
      // The conversion keeps the low byte of each pixel. The outcome is ignored, since this call
      // is there for its memory accesses.
      enhanceGrey({frame.begin(), frame.end()}, rows, cols, context);
    }
  }
}

// Templates outlive builds and move between machines, so not one grey level may change unnoticed.
TEST(Pipeline, GivesTheSameBytesOnEveryMachine) {
  uint64_t digest = 0;
  const auto absorb = [&](const Outcome& outcome) {
    // The previous digest goes into each scrambling, so the order counts as well as the values.
    // The score is added afterwards and gets mixed in with the first pixel.
    digest = sim::scramble(digest + outcome.regions) + outcome.score;
    for (const uint8_t pixel : outcome.pixels) digest = sim::scramble(digest + pixel);
  };
  const sim::GreyImage image = finger(4, 30);
  for (const torv_img_context_t& context : allKindsOfContext()) {
    absorb(enhance(test::rawFrameOf(image, {.noise = 30, .rowOffset = 100}), kRows, kCols, context));
    absorb(enhanceGrey(image.pixels, kRows, kCols, context));
  }
  // A change to the list of contexts, the synthetic finger or the raw frame alters this number
  // just as a change in the enhancement does.
  EXPECT_EQ(digest, 4877786255582418987U);
}

TEST(Context, PresetsAndReadableParameters) {
  EXPECT_EQ(contextOf(0, {{0, 384}}).maskMethod, TORV_IMG_MASK_CURVATURE);
  // 384 and 385 lie on either side of the switch from the curvature mask to the medium preset.
  const torv_img_context_t medium = contextOf(0, {{0, 385}, {1021, 55}});
  const torv_img_context_t strong = contextOf(0, {{0, 609}});
  EXPECT_EQ(std::tuple(medium.maskMethod, medium.edgeScale, medium.qualityStepLimit), std::tuple(3, 1800, 1300));
  EXPECT_EQ(std::tuple(strong.maskMethod, strong.edgeScale, strong.qualityStepLimit), std::tuple(3, 650, 2200));
  for (const auto& [id, value] : Settings{{1021, 55}, {2000, 2500}, {7, 0}, {1015, 0}}) {
    EXPECT_EQ(torv_img_getParam(&medium, id), value);
  }
  // The null frame requires this property to be answered without looking at pixels.
  EXPECT_EQ(torv_img_get_property_16bit(&medium, nullptr, kRows, kCols, 2001), 0U);
}

}  // namespace
