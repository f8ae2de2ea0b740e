/*
 * Multiplies the spectrum of an image, or of single rows, by gains that depend on frequency. The
 * 2D filters check the size, scale the pixels up, transform them into the caller's scratch, apply
 * the gains there, then transform back and undo the scaling. The row filters do the same one row
 * at a time, reusing one scratch. Scaling up and the final shift belong together: the bits gained
 * on the way in must be known on the way out.
 */
#include "qebIr/enhance/torvFilters.h"

#include "qebIr/enhance/spectrum.h"

using namespace enhance;

namespace {

constexpr int32_t kNyquist = 1024;
constexpr int32_t kGainPerPoint = 4;  // percent
constexpr int32_t kRowLimit32 = 6000;

struct Profile {
  const int32_t* points;
  int32_t count;

  [[nodiscard]] int32_t at(int32_t frequency) const { return torv_img_profileGain(points, count, frequency); }

  // The headroom that a spectrum needs for these gains.
  [[nodiscard]] int32_t bits() const {
    int32_t most = 0;
    for (const int32_t point : spanOf(points, count)) {
      most = std::max(most, torv_img_bitLength(point));
    }
    return most;
  }

  // The distance from zero frequency picks the gain, so it is the same in all directions. Towards
  // the corners the distance passes 1024 and the last point applies: 900 by 900 gives about 1272.
  [[nodiscard]] int32_t radialPercent(int32_t vertical, int32_t horizontal) const {
    return kGainPerPoint * at(torv_img_isqrt(vertical * vertical + horizontal * horizontal));
  }
};

// Bin 64 of 256 gives 64 * 1024 / 128 = 512. The length must be at least 2, as its half is the
// divisor.
int32_t frequencyOf(int32_t bin, int32_t length) { return bin * kNyquist / (length / 2); }

// Real and imaginary parts get the same factor, which changes a bin's strength but keeps its
// phase. Results beyond the range of T stop at its limits instead of wrapping.
template <class T>
void amplify(Spectrum<T> spectrum, int32_t r, int32_t c, int32_t percent) {
  for (T* value : {&spectrum.re(r, c), &spectrum.im(r, c)}) {
    // One strong periodic pattern overflows 32 bits, but most bins are small and spare ARM the long division.
    const int64_t product = int64_t{percent} * *value;
    const auto narrow = static_cast<int32_t>(product);
    *value = saturate<T, int64_t>(narrow == product ? narrow / kPercent : product / kPercent);
  }
}

// Here and below a gain is mirrored about the middle of the array, one bin off the true negative frequency. The
// profiles were tuned that way.
void applyGainReal(Spectrum<int32_t> spectrum, Profile profile) {
  const int32_t rows = spectrum.re.rows;
  // A real transform keeps only the columns from zero up to half the sampling rate, so 129 columns
  // stand for a padded width of 256 and the last one lies at 1024. That is why only the rows are
  // mirrored below.
  const int32_t paddedCols = 2 * (spectrum.re.cols - 1);
  for (int32_t r = 0; r < rows / 2; ++r) {
    const int32_t vertical = frequencyOf(r, rows);
    for (int32_t c = 0; c < spectrum.re.cols; ++c) {
      const int32_t percent = profile.radialPercent(vertical, frequencyOf(c, paddedCols));
      amplify(spectrum, r, c, percent);
      amplify(spectrum, rows - 1 - r, c, percent);
    }
  }
}

template <class T>
void applyRowGain(T* bins, int32_t length, Profile profile) {
  constexpr int32_t kFactor = std::is_same_v<T, int16_t> ? 1 : kGainPerPoint;
  const Spectrum spectrum{bins, 1, length};
  for (int32_t bin = 0; bin < length / 2; ++bin) {
    const int32_t percent = kFactor * profile.at(frequencyOf(bin, length));
    amplify(spectrum, 0, bin, percent);
    amplify(spectrum, 0, length - 1 - bin, percent);
  }
}

template <class T>
void filterRow(std::span<T> row, Profile profile, T* bins) {
  const auto cols = static_cast<int32_t>(row.size());
  const int32_t log2p = torv_img_bitLength(cols);
  const Spectrum line{bins, 1, 1 << log2p};
  // Columns past the end of the row are filled from the row's own pixels. The imaginary part must
  // be cleared, since the scratch may still hold the row before.
  for (int32_t c = 0; c < line.re.cols; ++c) {
    line.re[c] = row.data()[paddedSource(c, cols, line.re.cols)];
    line.im[c] = 0;
  }
  const int32_t scaledUp = scaleUp(spanOf(bins, cols), profile.bits());
  fft(line.re.data, line.im.data, log2p, false);
  applyRowGain(bins, line.re.cols, profile);

  // A strong row is not scaled up but may well be halved on the way back.
  const int32_t shift = scaledUp - fft(line.re.data, line.im.data, log2p, true);
  // The shift runs on 64 bits, so that a left shift loses no high bits before saturate sees them.
  // With no scaling up and an inverse that returns 2, the shift is -2 and a value of 300 becomes
  // 1200.
  std::transform(bins, bins + cols, row.begin(),
                 [shift](int64_t value) { return saturate<T>(shift >= 0 ? value >> shift : value << -shift); });
}

template <class T>
int32_t filterStrongRows(Plane<T> image, int32_t limit, Profile profile, void* scratch) {
  if (image.cols > TORV_IMG_MAX_SIZE) return kOutOfRange;
  // The value is widened to 64 bits because negating the lowest int32_t would overflow. A pixel
  // exactly at the limit does not count as strong.
  const auto strong = [limit](int64_t value) { return value > limit || -value > limit; };
  for (int32_t r = 0; r < image.rows; ++r) {
    if (std::ranges::any_of(image.row(r), strong)) filterRow(image.row(r), profile, static_cast<T*>(scratch));
  }
  return 0;
}

// Two planes, one line each way and what a transpose would need.
uint32_t spectrumWorkSize(int32_t rows, int32_t cols, int32_t rowBins, int32_t elementSize) {
  const uint32_t elements = 2 * pixelCount(rows, cols) + static_cast<uint32_t>(rows + rowBins);
  return elements * static_cast<uint32_t>(elementSize) + torv_img_transposeScratch(cols, rows, elementSize);
}

uint32_t realWorkSize(int32_t rows, int32_t cols, int32_t elementSize) {
  // The spectrum of real input is symmetric, so half the padded width and one more bin hold all of
  // it: 200 columns are padded to 256 and need 129 bins.
  const int32_t bins = torv_img_nextPow2(cols) / 2 + 1;
  return spectrumWorkSize(torv_img_nextPow2(rows), bins, bins, elementSize);
}

}  // namespace

int32_t torv_img_profileGain(const int32_t* profile, int32_t n, int32_t frequency) {
  if (frequency >= kNyquist) return profile[n - 1];
  // A single point has no neighbour to blend with. After these two tests the frequency is 1 to
  // 1023, so `below` is at most the last point but one and below[1] exists.
  if (frequency < 1 || n == 1) return profile[0];
  const int32_t position = frequency * (n - 1);
  const int32_t* below = profile + position / kNyquist;
  // With 5 points and a frequency of 300 the position is 1200: point 1 and a fraction of 176. If
  // points 1 and 2 are 20 and 30, the result is (176 * 30 + 848 * 20) / 1024 = 21.
  const int64_t fraction = position % kNyquist;
  return static_cast<int32_t>((fraction * below[1] + (kNyquist - fraction) * below[0]) / kNyquist);
}

int32_t torv_img_bandPass2dReal16(int16_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                  void* scratch) {
  if (!transformable(cols, rows)) return kOutOfRange;
  auto* planes = static_cast<int32_t*>(scratch);
  // This shift belongs to the scaling of this image and has to reach the inverse unchanged.
  const int32_t shift = torv_img_forward2d16(image, planes, cols, rows, Profile{profile, n}.bits());
  applyGainReal(realSpectrum(planes, cols, rows), {profile, n});
  return torv_img_inverse2d16(image, planes, cols, rows, shift);
}

int32_t torv_img_bandPass2dReal32(int32_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                  void* scratch) {
  if (!transformable(cols, rows)) return kOutOfRange;
  auto* planes = static_cast<int32_t*>(scratch);
  const auto pixels = spanOf(image, rows * cols);
  // The pixels are scaled in place with room for the gain, so the image has its old level again
  // only after the last loop.
  const int32_t scaledUp = scaleUp(pixels, Profile{profile, n}.bits());
  torv_img_forward2d32(image, planes, cols, rows);
  applyGainReal(realSpectrum(planes, cols, rows), {profile, n});
  // The inverse reports its own scaling, and only the difference is left to undo: 5 bits up and 2
  // reported leave a right shift by 3.
  const int32_t shift = scaledUp - torv_img_inverse2d32(image, planes, cols, rows);
  for (int32_t& pixel : pixels) {
    pixel = shiftRight(pixel, shift);
  }
  return 0;
}

int32_t torv_img_bandPass2dFull16(int16_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                  void* scratch) {
  if (!transformable(cols, rows)) return kOutOfRange;
  auto* planes = static_cast<int32_t*>(scratch);
  const int32_t shift = torv_img_forward2dFull16(image, planes, cols, rows, Profile{profile, n}.bits());
  torv_img_applyGainFull(planes, rows, cols, profile, n);
  return torv_img_inverse2dFull16(image, planes, cols, rows, shift);
}

int32_t torv_img_bandPass2dFull32(int32_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                                  void* scratch) {
  if (!transformable(cols, rows)) return kOutOfRange;
  auto* planes = static_cast<int32_t*>(scratch);
  const int32_t shift = torv_img_forward2dFull32(image, planes, cols, rows, Profile{profile, n}.bits());
  torv_img_applyGainFull(planes, rows, cols, profile, n);
  return torv_img_inverse2dFull32(image, planes, cols, rows, shift);
}

int32_t torv_img_rowFilter16(int16_t* image, int32_t rows, int32_t cols, int32_t limit, const int32_t* profile,
                             int32_t n, void* scratch) {
  return filterStrongRows(Plane{image, rows, cols}, limit, {profile, n}, scratch);
}

int32_t torv_img_rowFilter32(int32_t* image, int32_t rows, int32_t cols, const int32_t* profile, int32_t n,
                             void* scratch) {
  return filterStrongRows(Plane{image, rows, cols}, kRowLimit32, {profile, n}, scratch);
}

void torv_img_applyGainFull(int32_t* planes, int32_t rows, int32_t cols, const int32_t* profile, int32_t n) {
  const auto spectrum = fullSpectrum(planes, cols, rows);
  const int32_t height = spectrum.re.rows;
  const int32_t width = spectrum.re.cols;
  for (int32_t r = 0; r < height / 2; ++r) {
    for (int32_t c = 0; c < width / 2; ++c) {
      // One gain serves four bins, one in each quadrant, which saves three square roots and
      // interpolations.
      const int32_t percent = Profile{profile, n}.radialPercent(frequencyOf(r, height), frequencyOf(c, width));
      amplify(spectrum, r, c, percent);
      amplify(spectrum, r, width - 1 - c, percent);
      amplify(spectrum, height - 1 - r, c, percent);
      amplify(spectrum, height - 1 - r, width - 1 - c, percent);
    }
  }
}

void torv_img_applyRowGain16(int16_t* bins, int32_t length, const int32_t* profile, int32_t n) {
  applyRowGain(bins, length, {profile, n});
}

void torv_img_applyRowGain32(int32_t* bins, int32_t length, const int32_t* profile, int32_t n) {
  applyRowGain(bins, length, {profile, n});
}

uint32_t torv_img_rowFilterWorkSize(int32_t cols) {
  // Room for a real and an imaginary part at 4 bytes a bin, whichever row filter is used: 200
  // columns take 2 * 4 * 256 = 2048 bytes.
  return 2 * uint32_t{sizeof(int32_t)} * static_cast<uint32_t>(torv_img_nextPow2(cols));
}

uint32_t torv_img_realSpectrumWorkSize(int32_t rows, int32_t cols) { return realWorkSize(rows, cols, sizeof(int32_t)); }

uint32_t torv_img_realSpectrumWorkSize16(int32_t rows, int32_t cols) {
  return realWorkSize(rows, cols, sizeof(int16_t));
}

uint32_t torv_img_fullSpectrumWorkSize(int32_t rows, int32_t cols) {
  return torv_img_fullSpectrumWorkSizeLog2(torv_img_bitLength(cols), torv_img_bitLength(rows));
}

uint32_t torv_img_fullSpectrumWorkSizeLog2(int32_t log2cols, int32_t log2rows) {
  return spectrumWorkSize(1 << log2rows, 1 << log2cols, (1 << log2cols) + 1, sizeof(int32_t));
}
