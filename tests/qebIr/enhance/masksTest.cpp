/*
 * Checks mask operations on small pictures drawn as text, region labels and distances against slow
 * but plain reference searches, and mask finders on synthetic ridges. The finders share one frame
 * layout, a level background up to column `kEdge` and oblique waves after it, so that a single
 * check of the middle row can judge them. Variants of the frame darken, raise or seam the
 * background for finders that look for such a step.
 */
#include <gmock/gmock.h>

#include <set>

#include "qebIr/enhance/torvMasks.h"
#include "qebIr/enhance/torvMorphology.h"
#include "qebIr/enhance/torvRegions.h"
#include "qebIr/enhance/torvSpatial.h"
#include "sim/finger/seededRandom.h"
#include "tests/support/rawFrame/rawFrame.h"

namespace {

using Mask = std::vector<uint8_t>;

Mask drawn(std::string_view picture) {
  Mask mask;
  for (const char c : picture) {
    if (c != ' ') mask.push_back(c == '#' ? 255 : 0);
  }
  return mask;
}

Mask speckled(int rows, int cols, double density, uint64_t seed) {
  sim::SeededRandom random{seed};
  Mask mask(rows * cols);
  for (uint8_t& pixel : mask) pixel = random.chance(density);
  return mask;
}

TEST(Morphology, DrawsWhatItShould) {
  using Operation = void (*)(uint8_t*, void*);
  // The hull takes columns before rows, the other operations rows before columns; the pictures are
  // 4 rows of 5.
  const Operation hull = [](uint8_t* mask, void* scratch) { torv_img_convexHullFill(mask, 5, 4, scratch); };
  // Erosion and dilation look at the four neighbours and not at the pixel itself. In the picture
  // below, the hole at row 1, column 1 becomes set because its neighbours are, and dilating a lone
  // pixel leaves its own place blank. For erosion, what lies beyond the edge counts as set.
  const Operation erode = [](uint8_t* mask, void* scratch) { torv_img_erode4(mask, 4, 5, 1, scratch); };
  const Operation dilate = [](uint8_t* mask, void* scratch) { torv_img_dilate4(mask, 4, 5, 1, scratch); };
  const Operation trim = [](uint8_t* mask, void*) { torv_img_trimBlankBands(mask, 4, 5); };
  // Border pixels take the nearest inner pixel, so the mark in the bottom left corner gives way to
  // the blank at row 2, column 1.
  const Operation replicate = [](uint8_t* mask, void*) { torv_img_replicateBorder8(mask, 4, 5, 1); };
  const std::tuple<Operation, const char*, const char*> cases[] = {
      {hull, "#...# #...# #...# #####", "##### ##### ##### #####"},
      {hull, "#.... ..... ..... #...#", "#.... ##... ###.. #####"},
      {hull, "#.... ..... ....# .....", "#.... ..#.. ....# ....."},
      {hull, "..... ##### ..... .....", "..... ..... ..... ....."},
      {erode, "###.. #.#.. ###.. .....", "#.... .#... ..... ....."},
      {dilate, "..... ..#.. ..... .....", "..#.. .#.#. ..#.. ....."},
      {trim, "#...# ..#.. ..##. ....#", "..... ..#.. ..##. ....."},
      {replicate, "..... .#... ...#. #....", "##... ##... ...## ...##"},
  };
  for (const auto& [operation, before, after] : cases) {
    Mask mask = drawn(before);
    Mask scratch(32);
    operation(mask.data(), scratch.data());
    EXPECT_EQ(mask, drawn(after)) << before;
  }
}

// Removes the 8-connected region at a pixel from the mask, collecting its labels.
void flood(Mask& mask, int cols, int at, const std::vector<int32_t>& labels, std::set<int32_t>& seen) {
  // Bounds are not checked: the mask needs a blank border, or the neighbours of an edge pixel
  // would lie outside it. Clearing the pixel before the recursion is what makes it end.
  if (mask[at] == 0) return;
  mask[at] = 0;
  seen.insert(labels[at]);
  for (const int down : {-cols, 0, cols}) {
    for (const int across : {-1, 0, 1}) flood(mask, cols, at + down + across, labels, seen);
  }
}

TEST(Regions, LabelsAgreeWithAFloodFill) {
  constexpr int kRows = 17, kCols = 23;
  for (uint64_t seed = 0; seed < 200; ++seed) {
    Mask mask = speckled(kRows, kCols, 0.1 + 0.004 * seed, seed);
    torv_img_clearBorder8(mask.data(), kRows, kCols, 1);
    std::vector<int32_t> labels(mask.size()), contours(mask.size());
    const int32_t count =
        torv_img_labelRegions(mask.data(), kRows, kCols, labels.data(), contours.data(), TORV_IMG_MARK_CONTOURS);
    int32_t regions = 0;
    for (int at = 0; at < kRows * kCols; ++at) {
      if (mask[at] == 0) continue;
      std::set<int32_t> seen;
      flood(mask, kCols, at, labels, seen);
      // Scanning row by row must meet the regions in the order of their numbers, from 1 without
      // gaps. A region with two labels fails too, as its set then has two members.
      ASSERT_EQ(seen, std::set{++regions}) << "seed " << seed;
      // The first pixel met has nothing of its region above it, so it lies on the contour.
      ASSERT_EQ(contours[at], regions);
    }
    ASSERT_EQ(count, regions);
  }
}

TEST(Regions, DistancesAgreeWithBruteForce) {
  constexpr int kRows = 13, kCols = 29;
  for (const double density : {0.02, 0.1, 0.4}) {
    const Mask mask = speckled(kRows, kCols, density, 5);
    std::vector<int32_t> distances(mask.size());
    Mask scratch(torv_img_distanceTransformWorkSize(kRows, kCols));
    torv_img_distanceTransform2d(distances.data(), mask.data(), kRows, kCols, scratch.data());
    for (int from = 0; from < kRows * kCols; ++from) {
      // Distances stay squared: 3 rows and 4 columns give 25. A mask without a set pixel would
      // leave INT32_MAX.
      int nearest = INT32_MAX;
      for (int to = 0; to < kRows * kCols; ++to) {
        const int down = from / kCols - to / kCols, across = from % kCols - to % kCols;
        if (mask[to] != 0) nearest = std::min(nearest, down * down + across * across);
      }
      ASSERT_EQ(distances[from], nearest);
    }
  }
}

constexpr int kRows = 40, kCols = 96, kEdge = 30;

// Oblique ridges from column kEdge on, and a plain level before it.
test::RawFrame fingerOnTheRight(int16_t background) {
  constexpr int16_t kWave[] = {0, 560, 800, 560, 0, -560, -800, -560};
  test::RawFrame frame(kRows * kCols, background);
  for (int at = 0; at < kRows * kCols; ++at) {
    if (at % kCols >= kEdge) frame[at] = kWave[(at % kCols + at / kCols) % 8];
  }
  return frame;
}

// The mask of the middle row begins near the edge and runs to the end.
void expectCutAtEdge(const Mask& mask, const char* method) {
  const auto row = std::span{mask}.subspan(kRows / 2 * kCols, kCols);
  // Columns 24 to 35 are left open, six on either side of the edge at 30.
  EXPECT_THAT(row.first(kEdge - 6), testing::Each(0)) << method;
  EXPECT_THAT(row.subspan(kEdge + 6), testing::Each(255)) << method;
}

TEST(Masks, EveryMethodFindsTheEdgeOfTheFinger) {
  Mask mask(kRows * kCols);
  Mask memory(torv_img_curvatureMaskWorkSize(kRows, kCols));
  void* scratch = memory.data();
  uint8_t* out = mask.data();
// The fill with 7, neither 0 nor 255, exposes a method that leaves the middle row unwritten, and
// the text of the call names it in the failure.
#define CHECK_MASK(call) (std::ranges::fill(mask, 7), (call), expectCutAtEdge(mask, #call))

  const test::RawFrame plain = fingerOnTheRight(0);
  CHECK_MASK(torv_img_curvatureMaskHull(plain.data(), kRows, kCols, 1, out, scratch));
  CHECK_MASK(torv_img_boxMask(plain.data(), kRows, kCols, 1, out, scratch));
  CHECK_MASK(torv_img_gradientMask(plain.data(), kRows, kCols, out, scratch, 450));
  CHECK_MASK(torv_img_gradientMaskClosed(plain.data(), kRows, kCols, out, scratch, 450));
  CHECK_MASK(torv_img_gradientMagnitudeMask(plain.data(), kRows, kCols, out, scratch, 200));
  CHECK_MASK(torv_img_regionSizeMask(plain.data(), kRows, kCols, 300, 20, out, scratch));
  CHECK_MASK(torv_img_lineSearchMask(plain.data(), kRows, kCols, 10000, out, scratch));

  const test::RawFrame dark = fingerOnTheRight(-4000);
  CHECK_MASK(torv_img_splitMask(dark.data(), kRows, kCols, 1000, out, scratch));
  CHECK_MASK(torv_img_levelBandMask(dark.data(), kRows, kCols, 1000, out, scratch));

  test::RawFrame bulging = plain;
  // Five rows at the top and bottom stay at 0, while those between stand at 3000, above the limit
  // of 2000 given to both methods.
  for (int row = 5; row < kRows - 5; ++row) std::fill_n(&bulging[row * kCols], kEdge, 3000);
  CHECK_MASK(torv_img_sideTrimMask(bulging.data(), kRows, kCols, 2000, out));
  CHECK_MASK(torv_img_bandEdgeMask(bulging.data(), kRows, kCols, 2000, out));

  test::RawFrame seamed = plain;
  // The seam alternates between columns 30 and 31, so it must be followed diagonally; the energy
  // expected is 65536 for each of the 40 rows.
  for (int row = 0; row < kRows; ++row) seamed[row * kCols + kEdge + row % 2] = 8192;
  int32_t energy = 0;
  CHECK_MASK(energy = torv_img_seamMask(seamed.data(), kRows, kCols, out, scratch));
  EXPECT_EQ(energy, kRows * 65536);
}

TEST(Masks, RegionFillPaintsOverSpecksInTheBackground) {
  const test::RawFrame frame = fingerOnTheRight(0);
  Mask grey(frame.size());
  std::ranges::transform(frame, grey.begin(), [](int pixel) { return 128 + pixel / 8; });
  const int speck = kRows / 2 * kCols + 5;
  grey[speck] = 0;
  Mask work(torv_img_regionFillMaskWorkSize(kRows, kCols));
  torv_img_regionFillMask(grey.data(), kRows, kCols, 255, 400, 20, work.data());
  expectCutAtEdge(work, "region fill");
  // The image is filled in place: the speck takes the 255 passed in, whereas the last ridge pixel
  // keeps 128 - 800 / 8 = 28.
  EXPECT_EQ(grey[speck], 255);
  EXPECT_EQ(grey.back(), 128 + frame.back() / 8);
}

}  // namespace
