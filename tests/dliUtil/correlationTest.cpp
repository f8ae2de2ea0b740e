/*
 * Checks the correlation scores, the search for the lag between two lines, and the culling that
 * drops scan lines too like the last kept one or too poor in edges. Seeded noise and bar patterns
 * serve as input, so each run sees the same samples. The culling fixture first feeds one line that
 * becomes the reference; later calls are judged against it and against the history in the shared
 * state.
 */
#include "dliUtil/dliCull.h"
#include "sim/finger/seededRandom.h"
#include "tests/support/hostTest.h"

namespace {

using test::ByteVector;

constexpr uint32_t kWindow = 64;
// Twice the perfect score, so a threshold set to this stays out of reach and its early stop is
// off.
constexpr uint32_t kNever = 2 * QEB_NCC_ONE;

ByteVector noiseLine(uint64_t seed, uint32_t amplitude, size_t length = 216) {
  sim::SeededRandom random{seed};
  ByteVector line(length);
  // Samples spread evenly about 128: an amplitude of 120 gives 68 to 188.
  for (uint8_t& sample : line) sample = 128 - amplitude / 2 + random.below(amplitude + 1);
  return line;
}

// Black and white bars of uneven widths.
ByteVector ridgeLine(uint64_t seed) {
  sim::SeededRandom random{seed};
  ByteVector line;
  // Bars are 6 to 14 samples wide; the last one may run past 216 and is cut off below.
  for (bool dark = true; line.size() < 216; dark = !dark) line.insert(line.end(), 6 + random.below(9), dark ? 40 : 216);
  line.resize(216);
  return line;
}

uint32_t correlate(const ByteVector& a, const ByteVector& b) {
  // The statistics and the departure are required outputs that these tests drop; both inputs must
  // hold at least kWindow samples.
  qebNCCStats_t stats;
  uint32_t departure = 0;
  return computeNCCForZeroLag(a.data(), b.data(), kWindow, nullptr, &stats, &departure);
}

TEST(Correlation, IsTheSquaredCoefficient) {
  const ByteVector a = noiseLine(1, 120), other = noiseLine(2, 120), flat(kWindow, 9);
  ByteVector inverse(kWindow), mixed(kWindow);
  double sumA = 0, sumB = 0, aa = 0, bb = 0, ab = 0;
  for (size_t i = 0; i < kWindow; ++i) {
    inverse[i] = 255 - a[i];
    // The halving is rounded down before the sums are taken, so the expected value includes the
    // rounding.
    mixed[i] = (a[i] + other[i]) / 2;
    sumA += a[i], sumB += mixed[i], aa += a[i] * a[i], bb += mixed[i] * mixed[i], ab += a[i] * mixed[i];
  }
  // This is the covariance times kWindow squared. The two variance terms below carry the same
  // factor, so it cancels out of the quotient.
  const double covariance = kWindow * ab - sumA * sumB;
  const double expected = covariance * covariance / (kWindow * aa - sumA * sumA) / (kWindow * bb - sumB * sumB);
  EXPECT_NEAR(correlate(a, mixed), QEB_NCC_ONE * expected, 128);
  EXPECT_EQ(correlate(a, a), QEB_NCC_ONE);
  // Squaring alone would turn a perfect negative match into a perfect score; the plain function
  // reports 0, and the inverted one reports the match.
  EXPECT_EQ(correlate(a, inverse), 0U);
  EXPECT_EQ(computeNCCForZeroLagInverted(a.data(), inverse.data(), kWindow, nullptr), QEB_NCC_ONE);
  EXPECT_EQ(correlate(flat, flat), QEB_NCC_BOTH_FLAT);
  EXPECT_EQ(correlate(flat, a), 0U);

  qebNCCStats_t halves[4];
  // Halves 0 and 1 come from a, 2 and 3 from mixed, each pair starting at samples 0 and 32.
  // Combined, they must give the very score of one pass over 64.
  for (size_t i = 0; i < 4; ++i) qebComputeNCCStats(&halves[i], &(i < 2 ? a : mixed)[i % 2 * 32], 32);
  EXPECT_EQ(
      computeCombinedNCCForGivenLag(&halves[0], &halves[1], &halves[2], &halves[3], qebDotProduct(&a[0], &mixed[0], 32),
                                    qebDotProduct(&a[32], &mixed[32], 32), 32),
      correlate(a, mixed));
}

TEST(Correlation, LagSearchFindsTheShiftAndStopsWhenItMay) {
  struct Search {
    // Apart from the start, lags from gap to reach are tried on both sides. A reach of 12 gives 1
    // + 12 + 12 = 25 tries; a gap of 4 gives 1 + 9 + 9 = 19 and skips the shift of 2.
    int8_t shift, start = 0, reach = 12, gap = 1;
    uint32_t goodEnough = kNever, peakMin = kNever, localPeakMin = kNever, maxEvals = 99;
  };
  // The search works outwards with the positive side first: 0, 1, -1, 2, -2, 3 makes six tries for
  // a shift of 3. The peak rules need to see the score fall again, so a shift of 2 costs 1 + 2 * 3
  // = 7. A reach of 100 is cut to 32 on either side, which makes 65, and a start of 40 is outside,
  // so nothing is tried.
  const std::tuple<Search, bool, uint32_t> cases[] = {
      {{.shift = 5}, true, 25},
      {{.shift = -7, .start = 3}, true, 25},
      {{.shift = 2, .gap = 4}, false, 19},
      {{.shift = 3, .goodEnough = 16000}, true, 6},
      {{.shift = 3, .start = 3, .goodEnough = 16000}, true, 1},
      {{.shift = -2, .peakMin = 16000}, true, 7},
      {{.shift = 2, .localPeakMin = 16000}, true, 7},
      {{.shift = 9, .maxEvals = 4}, false, 5},
      {{.shift = 32, .reach = 100, .localPeakMin = 16000}, true, 65},
      {{.shift = 5, .start = 40, .reach = 100}, false, 0},
  };
  // The margin on both sides keeps the shifted windows inside the line.
  const ByteVector line = noiseLine(3, 200, kWindow + 2 * QEB_NCC_MAX_LAG);
  const uint8_t* middle = &line[QEB_NCC_MAX_LAG];
  for (const auto& [s, found, expectedEvaluations] : cases) {
    SCOPED_TRACE(testing::Message{} << int{s.shift} << " in " << expectedEvaluations);
    qebNCCStats_t statsA, statsB;
    int8_t lag = 0;
    uint32_t cross = 0, evaluations = 0;
    const uint32_t value = computeNCCForMultipleLags(
        &statsA, &statsB, nullptr, nullptr, middle, middle + s.shift, kWindow, -s.gap, -s.reach, s.gap, s.reach,
        s.start, &lag, &cross, 0, 32, s.goodEnough, s.peakMin, 4000, s.localPeakMin, s.maxEvals, kNever, &evaluations);
    EXPECT_EQ(evaluations, expectedEvaluations);
    EXPECT_EQ(lag == s.shift, found);
    if (!found) continue;
    // At the true lag both windows hold the same samples, so their cross product equals the sum of
    // squares and their spreads agree.
    EXPECT_EQ(std::tuple(value, cross, statsA.spread), std::tuple(QEB_NCC_ONE, statsB.sumSq, statsB.spread));
  }
}

class Culling : public testing::Test {
 protected:
  void start(const ByteVector& first, uint32_t width = 144, uint32_t extra = 64) {
    reference = ByteVector(width + extra);
    const qebCullGeometry_t geometry{0, 8, width, extra};
    qebCullScanLineInit(&state, &geometry, reference.data(), &stats);
    // With no line before it, the first one is kept although all the tests and the preset code are
    // switched on. It also becomes the reference.
    EXPECT_EQ(cull(first, UINT32_MAX, 7), QEB_CULL_CODE_KEEP);
  }

  uint32_t cull(const ByteVector& line, uint32_t flags, uint32_t preset = 0) {
    return qebCullScanLine(&state, line.data(), line.data(), preset, 2, 25, flags);
  }

  ByteVector reference;
  qebNCCStats_t stats{};
  qebCullState_t state{};
};

TEST_F(Culling, EachTestGivesItsCode) {
  const ByteVector ridges = ridgeLine(1);
  // When several tests apply, the changed-pixel result comes before similarity. Noise of amplitude
  // 30 has no step above 30 and fails the jump test; at 70 it passes that one but not the strict
  // one.
  const std::tuple<ByteVector, uint32_t, uint32_t> cases[] = {
      {ridges, 0, QEB_CULL_CODE_KEEP},
      {ridges, QEB_CULL_CHANGED_PIXELS | QEB_CULL_SIMILARITY, QEB_CULL_CODE_UNCHANGED},
      {ridges, QEB_CULL_SIMILARITY, QEB_CULL_CODE_SAME},
      {ridges, QEB_CULL_TEXTURE_SIMILARITY, QEB_CULL_CODE_SAME_TEXTURE},
      {ridgeLine(2), 0x776, QEB_CULL_CODE_KEEP},
      {noiseLine(1, 30), QEB_CULL_JUMP, QEB_CULL_CODE_NO_EDGES},
      {noiseLine(1, 30), QEB_CULL_FINE_JUMP, QEB_CULL_CODE_WEAK_EDGES},
      {noiseLine(1, 70), QEB_CULL_JUMP, QEB_CULL_CODE_KEEP},
      {noiseLine(1, 70), QEB_CULL_JUMP_STRICT, QEB_CULL_CODE_NOISE},
  };
  for (const auto& [line, flags, code] : cases) {
    start(ridges);
    EXPECT_EQ(cull(line, flags), code) << flags;
    // Setting up again clears the counts. Neither the first line nor a call without flags is
    // counted.
    EXPECT_EQ(state.codeCounts[code], flags != 0);
    // Only a kept line replaces the reference; after a culled one the ridges must still be there.
    EXPECT_EQ(reference[100], (code == QEB_CULL_CODE_KEEP ? line : ridges)[100]);
  }
  EXPECT_EQ(cull(ridges, QEB_CULL_PRESET, 200), 200U);
}

TEST_F(Culling, ARunOfStillLinesTakesTheNextOneWithIt) {
  const ByteVector noise = noiseLine(1, 60);
  start(noise);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cull(noise, QEB_CULL_SIDE_TEXTURE), QEB_CULL_CODE_STILL);
  // The ridges differ from the noise, yet they go with the run of three. That uses the run up, so
  // the same line is kept on the next call.
  EXPECT_EQ(cull(ridgeLine(1), QEB_CULL_SIDE_TEXTURE), QEB_CULL_CODE_AFTER_STILL);
  EXPECT_EQ(cull(ridgeLine(1), QEB_CULL_SIDE_TEXTURE), QEB_CULL_CODE_KEEP);
}

TEST_F(Culling, LinesThatGoFlatLateInASwipeAreCulledFromTheFifthOn) {
  constexpr uint32_t kFlags = QEB_CULL_SIDE_TEXTURE | QEB_CULL_TRACK_SPREAD;
  start(ridgeLine(0));
  for (uint64_t seed = 1; seed <= 1200; ++seed) ASSERT_EQ(cull(ridgeLine(seed), kFlags), QEB_CULL_CODE_KEEP);
  ByteVector faint = ridgeLine(1);
  // Levels 40 and 216 become 108 and 143, which shrinks the contrast from 176 to 35 but leaves the
  // bars in place.
  for (uint8_t& sample : faint) sample = 100 + sample / 5;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cull(faint, kFlags), QEB_CULL_CODE_KEEP);
  EXPECT_EQ(cull(faint, kFlags), QEB_CULL_CODE_FLAT_CENTRE);
}

TEST_F(Culling, NarrowLinesAreNeverReadBeyondTheirEnds) {
  for (const uint32_t width : {50, 64, 73, 114}) {
    // The lines have 8 leading bytes and exactly the width, with nothing behind to absorb a read
    // too far.
    start(noiseLine(1, 20, 8 + width), width, 0);
    EXPECT_LT(cull(noiseLine(2, 200, 8 + width), 0x776), QEB_CULL_CODE_NO_EDGES);
  }
}

TEST_F(Culling, ThePrefilterRemovesSpikes) {
  start(ByteVector(14), 6, 0);
  ByteVector out(14, 1);
  // Each inner sample becomes the median of itself and its two neighbours: 90 between 10 and 10
  // turns into 10, and 10 between 90 and 20 into 20. The first and last samples and the 8 leading
  // bytes of the output are not written.
  qebCullPrefilterScanline(&state, test::fromHex("ffffffff ffffffff 10 90 10 20 30 ff").data(), out.data());
  EXPECT_EQ(out, test::fromHex("01010101 01010101 01 10 20 20 30 01"));
}

}  // namespace
