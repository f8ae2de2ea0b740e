/*
 * Compares fixed-point Fourier transforms, a matrix transposition and frequency filters with
 * results worked out in floating point or known in advance. Seeded noise or cosine stripes go in,
 * and `largestDifference` measures what comes back against a copy kept from before the call.
 * Forward transforms are expected to divide by the length, while inverses return how often they
 * halved their values, so a round trip must be scaled by that power of two before it is compared.
 */
#include <gmock/gmock.h>

#include <complex>
#include <numbers>
#include <numeric>

#include "qebIr/enhance/torvFft.h"
#include "qebIr/enhance/torvFilters.h"
#include "sim/finger/seededRandom.h"
#include "tests/support/rawFrame/rawFrame.h"

namespace {

using Complex = std::complex<double>;
using Profile = std::array<int32_t, 13>;

constexpr double kTurn = 2 * std::numbers::pi;
constexpr Profile kUnit{25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25};
// The entries run from the constant level to the highest frequency and count in twenty-fifths, so
// 25 is a gain of one. A wave of period 8 has a quarter of the highest frequency, hence entry 3
// and 135 / 25 = 5.4; period 4 has half of it, hence entry 6 and 325 / 25 = 13.
constexpr Profile kMild{0, 33, 63, 135, 233, 292, 325, 271, 215, 150, 85, 25, 12};

template <class T>
std::vector<T> noise(size_t count, double amplitude, uint64_t seed = 1) {
  sim::SeededRandom random{seed};
  std::vector<T> values(count);
  for (T& value : values) value = static_cast<T>(random.between(-amplitude, amplitude));
  return values;
}

// One bin of the scaled DFT of `count` samples.
Complex dft(size_t count, size_t bin, auto sample) {
  Complex sum;
  // Reducing the product modulo `count` keeps the angle within one turn, where it loses least
  // precision: for 8 samples, bin 3 and i = 5, 15 % 8 gives 7/8 of a turn.
  for (size_t i = 0; i < count; ++i) sum += Complex{sample(i)} * std::polar(1.0, -kTurn * (bin * i % count) / count);
  return sum / static_cast<double>(count);
}

double largestDifference(const auto& a, const auto& b, double scaleOfA = 1) {
  double largest = 0;
  // The length of `b` sets the range, so `a` may be longer but not shorter. The two-dimensional
  // test relies on this to compare just the first half of `narrow`.
  for (size_t i = 0; i < b.size(); ++i) largest = std::max(largest, std::abs(scaleOfA * a[i] - b[i]));
  return largest;
}

template <class T>
void checkComplexTransform(auto transform, int log2n, double amplitude) {
  const size_t n = size_t{1} << log2n;
  const auto inRe = noise<T>(n, amplitude, 1);
  const auto inIm = noise<T>(n, amplitude, 2);
  auto re = inRe;
  auto im = inIm;
  ASSERT_EQ(transform(re.data(), im.data(), log2n, 0), 0);
  // A reference bin costs n terms, so long transforms are sampled: 1024 points step by 17 and
  // check 61 bins.
  for (size_t bin = 0; bin < n; bin += n / 64 + 1) {
    const Complex expected = dft(n, bin, [&](size_t i) { return Complex(inRe[i], inIm[i]); });
    EXPECT_LT(std::abs(Complex(re[bin], im[bin]) - expected), 2 * log2n + 1) << "bin " << bin << " of " << n;
  }
  // The inverse overwrites `re` and `im`, so it must finish before the comparison. After 3
  // halvings, say, the results count eightfold and so do their rounding errors, hence a tolerance
  // that grows with n.
  const double scale = 1 << transform(re.data(), im.data(), log2n, 1);
  EXPECT_LT(std::max(largestDifference(re, inRe, scale), largestDifference(im, inIm, scale)), 8.0 * n) << n;
}

TEST(Fft, AgreesWithTheDftAndInverts) {
  for (const int log2n : {0, 1, 3, 6}) checkComplexTransform<int16_t>(torv_img_fixFft, log2n, 20000);
  for (const int log2n : {0, 1, 3, 7, 10}) checkComplexTransform<int32_t>(torv_img_fixFft32, log2n, 1.4e9);
}

TEST(Fft, CountsHalvingsAndRefusesLargeSizes) {
  int16_t data[4] = {16383};
  // 16383 still doubles within 16 bits, while 16384 would reach 32768 and needs a halving. The
  // inverse then puts 16384 / 2 = 8192 into both real outputs, which lie before the imaginary
  // ones.
  EXPECT_EQ(torv_img_ifft16(data, 1), 0);
  int16_t strong[4] = {16384};
  EXPECT_EQ(torv_img_ifft16(strong, 1), 1);
  EXPECT_THAT(strong, testing::ElementsAre(8192, 8192, 0, 0));
  EXPECT_EQ(torv_img_fft16(strong, 11), -1);
  EXPECT_EQ(torv_img_fftHalves16(strong, 0, 0), -1);
  // With null work memory, the size must be refused before that memory is touched. The check after
  // it shows that the refusals left the data alone.
  EXPECT_EQ(torv_img_bandPass2dReal16(strong, 1, 1025, kUnit.data(), 13, nullptr), -1);
  EXPECT_THAT(strong, testing::ElementsAre(8192, 8192, 0, 0));
}

TEST(Fft, RealTransformAgreesWithTheDftAndInverts) {
  for (const size_t n : {2, 4, 16, 256}) {
    const auto row = noise<int32_t>(n, 1e7);
    std::vector<int32_t> re(n / 2 + 1), im(n / 2 + 1), back(n);
    torv_img_realFft32(row.data(), n, re.data(), im.data());
    for (size_t bin = 0; bin <= n / 2; ++bin) {
      const Complex expected = dft(n, bin, [&](size_t i) { return double(row[i]); });
      EXPECT_LT(std::abs(Complex(re[bin], im[bin]) - expected), 12) << "bin " << bin << " of " << n;
    }
    EXPECT_EQ(torv_img_realIfft32(re.data(), im.data(), back.data(), n), 0);
    EXPECT_LT(largestDifference(back, row), 8.0 * n);
  }
}

TEST(Fft, TwoDimensionalInversesReportAllTheirHalvings) {
  const std::vector<int32_t> image(8 * 16, 0x50000000);
  std::vector<int32_t> planes(2 * 8 * 16), back(image.size());
  torv_img_forward2d32(image.data(), planes.data(), 16, 8);
  const int32_t halvings = torv_img_inverse2d32(back.data(), planes.data(), 16, 8);
  EXPECT_LT(largestDifference(back, image, 1 << halvings), 1e4);

  const auto pixels = noise<int16_t>(8 * 16, 30000);
  std::vector<int16_t> narrow(2 * 8 * 16);
  torv_img_fft2dComplex16(pixels.data(), narrow.data(), 16, 8);
  const int32_t narrowHalvings = torv_img_ifft2dComplex16(narrow.data(), 16, 8);
  EXPECT_LT(largestDifference(narrow, pixels, 1 << narrowHalvings), 500);
}

TEST(Fft, TransposesWithinItsScratch) {
  for (const auto& [cols, rows] : {std::pair{5, 5}, {3, 7}, {129, 64}, {64, 256}}) {
    std::vector<int16_t> matrix(cols * rows);
    std::iota(matrix.begin(), matrix.end(), 0);
    std::vector<uint8_t> scratch(torv_img_transposeScratch(cols, rows, 2));
    torv_img_transpose(matrix.data(), cols, rows, 2, scratch.data());
    // The result has `rows` columns, so place i comes from row i % rows and column i / rows. With
    // 3 columns and 7 rows, place 8 comes from row 1, column 1, which held 4.
    for (int i = 0; i < cols * rows; ++i) ASSERT_EQ(matrix[i], i % rows * cols + i / rows) << cols << "x" << rows;
  }
}

template <class T>
std::vector<T> filtered(auto filter, std::vector<T> image, int rows, int cols, const Profile& profile) {
  std::vector<uint8_t> scratch(torv_img_fullSpectrumWorkSize(rows, cols));
  EXPECT_EQ(filter(image.data(), rows, cols, profile.data(), profile.size(), scratch.data()), 0);
  return image;
}

// Vertical stripes. A period of 4 pixels falls on the middle bin of the real transform.
std::vector<int16_t> stripes(int rows, int cols, double period, double amplitude) {
  std::vector<int16_t> image(rows * cols);
  // The phase of 1 keeps a very long wave off zero: at period 1e9 the image is practically a
  // constant 2400 * cos(1), about 1297.
  for (int i = 0; i < rows * cols; ++i) image[i] = std::lround(amplitude * std::cos(kTurn * (i % cols) / period + 1));
  return image;
}

TEST(BandPass, UnitProfileIsTheIdentity) {
  for (const auto& image : {noise<int16_t>(22 * 50, 3000), stripes(22, 50, 4, 3000)}) {
    EXPECT_LE(largestDifference(filtered(torv_img_bandPass2dReal16, image, 22, 50, kUnit), image), 2);
    EXPECT_LE(largestDifference(filtered(torv_img_bandPass2dFull16, image, 22, 50, kUnit), image), 2);
    const std::vector<int32_t> wide(image.begin(), image.end());
    EXPECT_LE(largestDifference(filtered(torv_img_bandPass2dReal32, wide, 22, 50, kUnit), wide), 2);
    EXPECT_LE(largestDifference(filtered(torv_img_bandPass2dFull32, wide, 22, 50, kUnit), wide), 2);
  }
}

TEST(BandPass, AmplifiesByTheProfileEvenWhenOneBinHoldsAllTheEnergy) {
  for (const auto& [period, gain] : {std::pair{4.0, 13.0}, {8.0, 5.4}, {1e9, 0.0}}) {
    const auto image = stripes(16, 64, period, 2400);
    // `gain` scales the input, not the filter's output. At 13 the peak is at most 2400 * 13 =
    // 31200, which still fits 16 bits.
    EXPECT_LT(largestDifference(image, filtered(torv_img_bandPass2dReal16, image, 16, 64, kMild), gain), 8) << period;
  }
}

TEST(RowFilter, SmoothsOnlyStrongRowsAndKeepsTheirLevel) {
  constexpr Profile kLowPass{100, 100, 100, 95, 70, 40, 20, 5, 0, 0, 0, 0, 0};
  constexpr int kLevels[] = {7000, 9000, -25000};
  std::vector<int16_t> image;
  for (const int level : kLevels) {
    // The ripple alternates from column to column, which is the highest frequency, where the
    // profile is 0. The first entry, 100, keeps the level.
    for (int col = 0; col < 64; ++col) image.push_back(level + (col % 2 == 0 ? 1000 : -1000));
  }
  const auto before = image;
  std::vector<uint8_t> scratch(torv_img_rowFilterWorkSize(64));
  torv_img_rowFilter16(image.data(), 3, 64, 8000, kLowPass.data(), 13, scratch.data());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 64, image.begin()));
  for (int i = 64; i < 3 * 64; ++i) ASSERT_NEAR(image[i], kLevels[i / 64], 100) << i;
}

}  // namespace
