// Two-dimensional transforms. Columns are copied out one at a time, which is cheaper than transposing the planes.
#include "qebIr/enhance/spectrum.h"
#include "qebIr/enhance/torvFft.h"

using namespace enhance;

namespace {

// Transforms whole images by running the one-dimensional transforms over all rows and all columns
// of a padded spectrum held in two planes. Real images use packed rows and about half the bins,
// the full variants a complex value per pixel. Forward, the image is copied in, in some variants
// scaled up, and transformed in place. Inverse transforms may halve each line a different number
// of times, so every pass brings its lines to a common scale before the next one mixes them, and
// the counts of both passes add up. The shift from a forward call has to be handed to the matching
// inverse.
constexpr int32_t kMidGrey = 127;

template <class T>
int32_t transformRow(Spectrum<T> spectrum, int32_t r, bool inverse) {
  return fft(&spectrum.re(r, 0), &spectrum.im(r, 0), torv_img_bitLength(spectrum.re.cols), inverse);
}

// The one-dimensional transform needs adjacent values, so the column goes through two buffers on
// the stack, 8 KB together for 32-bit values. The plane may have at most 1024 rows.
template <class T>
int32_t transformColumn(Spectrum<T> spectrum, int32_t c, bool inverse) {
  T re[TORV_IMG_MAX_SIZE];
  T im[TORV_IMG_MAX_SIZE];
  const int32_t rows = spectrum.re.rows;
  for (int32_t r = 0; r < rows; ++r) {
    re[r] = spectrum.re(r, c);
    im[r] = spectrum.im(r, c);
  }
  const int32_t halvings = fft(re, im, torv_img_bitLength(rows), inverse);
  for (int32_t r = 0; r < rows; ++r) {
    spectrum.re(r, c) = re[r];
    spectrum.im(r, c) = im[r];
  }
  return halvings;
}

// No scales to reconcile here: a forward transform halves in every stage, so all columns shrink
// alike.
template <class T>
void forwardColumns(Spectrum<T> spectrum) {
  for (int32_t c = 0; c < spectrum.re.cols; ++c) {
    transformColumn(spectrum, c, false);
  }
}

template <class T>
void forwardComplex(Spectrum<T> spectrum) {
  for (int32_t r = 0; r < spectrum.re.rows; ++r) {
    transformRow(spectrum, r, false);
  }
  forwardColumns(spectrum);
}

// How to walk a plane line by line: by rows or by columns.
struct Lines {
  int32_t count;
  int32_t lineStride;
  int32_t length;
  int32_t valueStride;
};

// Runs an inverse transform on each line, then scales all lines like the one that was halved most; returns how often.
template <class T, class Invert>
int32_t invertLines(Spectrum<T> spectrum, Lines lines, Invert invert) {
  uint8_t halvings[TORV_IMG_MAX_SIZE];
  int32_t most = 0;
  for (int32_t line = 0; line < lines.count; ++line) {
    // The result is taken as a count without a check, so sizes must have been validated before. A
    // line of 1024 points is halved ten times at most, which fits a byte.
    halvings[line] = static_cast<uint8_t>(invert(line));
    most = std::max<int32_t>(most, halvings[line]);
  }
  for (int32_t line = 0; line < lines.count; ++line) {
    // Has to wait for the first loop, as the maximum is known only after the last line. If two
    // lines were halved 3 times and once, the second is shifted right by 2 more.
    const int32_t shift = most - halvings[line];
    for (int32_t i = 0; shift != 0 && i < lines.length; ++i) {
      const int32_t at = line * lines.lineStride + i * lines.valueStride;
      spectrum.re[at] = static_cast<T>(spectrum.re[at] >> shift);
      spectrum.im[at] = static_cast<T>(spectrum.im[at] >> shift);
    }
  }
  return most;
}

// `rows` may be less than the plane holds: the real inverse leaves out the padding rows, which
// never reach the image.
template <class T, class Invert>
int32_t invertRows(Spectrum<T> spectrum, int32_t rows, Invert invert) {
  return invertLines(spectrum, {rows, spectrum.re.cols, spectrum.re.cols, 1}, invert);
}

template <class T>
int32_t invertColumns(Spectrum<T> spectrum) {
  return invertLines(spectrum, {spectrum.re.cols, 1, spectrum.re.rows, spectrum.re.cols},
                     [&](int32_t c) { return transformColumn(spectrum, c, true); });
}

template <class T>
int32_t inverseComplex(Spectrum<T> spectrum) {
  // Kept in a variable because C++ does not fix the order in which the operands of a sum are
  // evaluated; this way the rows are finished before the columns start.
  const int32_t rowHalvings =
      invertRows(spectrum, spectrum.re.rows, [&](int32_t r) { return transformRow(spectrum, r, true); });
  return rowHalvings + invertColumns(spectrum);
}

template <class Pixel, class Pack>
Spectrum<int32_t> packImage(Plane<const Pixel> image, int32_t* planes, Pack pack) {
  const auto spectrum = realSpectrum(planes, image.cols, image.rows);
  // Packing fills P/2 values of a row, but the plane has P/2 + 1. The extra one must be zero, or a
  // leftover there would enter the search for the largest value when the planes are scaled up.
  std::ranges::fill(spectrum.values(), 0);
  for (int32_t r = 0; r < spectrum.re.rows; ++r) {
    pack(&image(paddedSource(r, image.rows, spectrum.re.rows), 0), image.cols, &spectrum.re(r, 0), &spectrum.im(r, 0));
  }
  return spectrum;
}

template <class Pixel>
int32_t forwardFull(Plane<const Pixel> image, int32_t* planes, int32_t gainBits) {
  if (!transformable(image.cols, image.rows)) return kOutOfRange;
  const auto spectrum = fullSpectrum(planes, image.cols, image.rows);
  const Plane<int32_t> re = spectrum.re;
  std::ranges::fill(spectrum.im, 0);
  for (int32_t r = 0; r < re.rows; ++r) {
    for (int32_t c = 0; c < re.cols; ++c) {
      if constexpr (std::is_same_v<Pixel, uint8_t>) {
        // Grey 127 maps to 0, the value that also fills the padding, so the border continues as
        // mid grey. Multiplying before dividing keeps the fraction until the end. The wider pixel
        // types fill their padding from image pixels instead.
        re(r, c) = r < image.rows && c < image.cols ? (image(r, c) - kMidGrey) * kLevelRange / kGreyMax : 0;
      } else {
        re(r, c) = image(paddedSource(r, image.rows, re.rows), paddedSource(c, image.cols, re.cols));
      }
    }
  }
  // Comes before the transform, whose division by P * Q would otherwise cost small pixel values
  // most of their bits.
  const int32_t shift = scaleUp(spectrum.values(), gainBits);
  forwardComplex(spectrum);
  return shift;
}

template <class Pixel, class Convert>
int32_t inverseFull(Plane<Pixel> image, int32_t* planes, int32_t shift, Convert convert) {
  if (!transformable(image.cols, image.rows)) return kOutOfRange;
  const auto spectrum = fullSpectrum(planes, image.cols, image.rows);
  // What is left of the forward shift once the halvings are counted: shift 6 after 4 halvings
  // leaves 2.
  const int32_t remaining = shift - inverseComplex(spectrum);
  for (int32_t r = 0; r < image.rows; ++r) {
    for (int32_t c = 0; c < image.cols; ++c) {
      // Stored back too, so within the image's area the real plane ends up with the scaled values
      // as they were before `convert`.
      spectrum.re(r, c) = shiftRight(spectrum.re(r, c), remaining);
      image(r, c) = convert(spectrum.re(r, c));
    }
  }
  return 0;
}

// Each side needs at least two points. Checking first also keeps the callers' `1 << log2` within
// range.
bool validLog2Sides(int32_t log2cols, int32_t log2rows) {
  return std::min(log2cols, log2rows) >= 1 && std::max(log2cols, log2rows) <= TORV_IMG_MAX_LOG2_SIZE;
}

}  // namespace

int32_t torv_img_forward2dReal(int32_t* spectrum, int32_t cols, int32_t rows) {
  if (!transformable(cols, rows)) return kOutOfRange;
  // Asked only after the size check, so bad sides give the error and not a byte count. For 6 x 3
  // pixels the planes are 4 rows of 5 bins, 2 * 4 * 5 * 4 = 160 bytes, and the transpose scratch
  // is added.
  if (spectrum == nullptr) {
    const int32_t half = torv_img_nextPow2(cols) / 2;
    const int32_t paddedRows = torv_img_nextPow2(rows);
    const uint32_t planes = 2 * pixelCount(paddedRows, half + 1) * uint32_t{sizeof(int32_t)};
    return static_cast<int32_t>(planes + torv_img_transposeScratch(half, paddedRows, sizeof(int32_t)));
  }
  const auto bins = realSpectrum(spectrum, cols, rows);
  const int32_t log2p = torv_img_bitLength(cols);
  // Rows must come first: only after the split does a row hold real bins, including the extra one
  // at P/2, for the columns to run over.
  for (int32_t r = 0; r < bins.re.rows; ++r) {
    fft(&bins.re(r, 0), &bins.im(r, 0), log2p - 1, false);
    torv_img_realFftSplit(&bins.re(r, 0), &bins.im(r, 0), log2p);
  }
  forwardColumns(bins);
  return 0;
}

int32_t torv_img_inverse2dReal(int32_t* spectrum, int32_t cols, int32_t rows) {
  if (!transformable(cols, rows)) return kOutOfRange;
  const auto bins = realSpectrum(spectrum, cols, rows);
  const int32_t log2p = torv_img_bitLength(cols);
  // The reverse of the forward order. The row step turns bins into packed samples, after which a
  // column pass would make no sense.
  const int32_t columnHalvings = invertColumns(bins);
  const auto invertRow = [&](int32_t r) { return torv_img_realIfftMerge(&bins.re(r, 0), &bins.im(r, 0), log2p); };
  return columnHalvings + invertRows(bins, rows, invertRow);
}

int32_t torv_img_forward2d16(const int16_t* image, int32_t* spectrum, int32_t cols, int32_t rows, int32_t gainBits) {
  if (!transformable(cols, rows)) return kOutOfRange;
  // Scaling sits between packing and transforming; the shift is the return value, since the sizes
  // have been checked and the transform's own result says nothing more.
  const int32_t shift = scaleUp(packImage(Plane{image, rows, cols}, spectrum, torv_img_packRow16).values(), gainBits);
  torv_img_forward2dReal(spectrum, cols, rows);
  return shift;
}

// Unlike the 16-bit version this does not scale the pixels up, so there is no shift to return,
// only success or failure.
int32_t torv_img_forward2d32(const int32_t* image, int32_t* spectrum, int32_t cols, int32_t rows) {
  if (!transformable(cols, rows)) return kOutOfRange;
  packImage(Plane{image, rows, cols}, spectrum, torv_img_packRow32);
  return torv_img_forward2dReal(spectrum, cols, rows);
}

int32_t torv_img_inverse2d16(int16_t* image, int32_t* spectrum, int32_t cols, int32_t rows, int32_t shift) {
  const int32_t halvings = torv_img_inverse2dReal(spectrum, cols, rows);
  if (halvings == kOutOfRange) return kOutOfRange;
  const auto packed = realSpectrum(spectrum, cols, rows);
  const Plane out{image, rows, cols};
  // Visits just the image's own rows and columns; the padding stays behind in the spectrum.
  for (int32_t r = 0; r < rows; ++r) {
    torv_img_unpackRow16(&packed.re(r, 0), &packed.im(r, 0), &out(r, 0), cols, shift - halvings);
  }
  return 0;
}

int32_t torv_img_inverse2d32(int32_t* image, int32_t* spectrum, int32_t cols, int32_t rows) {
  const int32_t halvings = torv_img_inverse2dReal(spectrum, cols, rows);
  if (halvings == kOutOfRange) return kOutOfRange;
  const auto packed = realSpectrum(spectrum, cols, rows);
  const Plane out{image, rows, cols};
  for (int32_t r = 0; r < rows; ++r) {
    torv_img_unpackRow32(&packed.re(r, 0), &packed.im(r, 0), &out(r, 0), cols);
  }
  // The pixels are still too small by this power of two; scaling them is up to the caller.
  return halvings;
}

int32_t torv_img_fft2dComplex32(int32_t* planes, int32_t log2cols, int32_t log2rows) {
  if (!validLog2Sides(log2cols, log2rows)) return kOutOfRange;
  if (planes == nullptr) {
    return static_cast<int32_t>(torv_img_transposeScratch(1 << log2cols, 1 << log2rows, sizeof(int32_t)));
  }
  forwardComplex(Spectrum{planes, 1 << log2rows, 1 << log2cols});
  return 0;
}

int32_t torv_img_inverse2dFull(int32_t* planes, int32_t log2cols, int32_t log2rows) {
  if (!validLog2Sides(log2cols, log2rows)) return kOutOfRange;
  return inverseComplex(Spectrum{planes, 1 << log2rows, 1 << log2cols});
}

int32_t torv_img_forward2dFull16(const int16_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t gainBits) {
  return forwardFull(Plane{image, rows, cols}, planes, gainBits);
}

int32_t torv_img_forward2dFull32(const int32_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t gainBits) {
  return forwardFull(Plane{image, rows, cols}, planes, gainBits);
}

int32_t torv_img_forward2dFull8(const uint8_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t gainBits) {
  return forwardFull(Plane{image, rows, cols}, planes, gainBits);
}

int32_t torv_img_inverse2dFull16(int16_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t shift) {
  return inverseFull(Plane{image, rows, cols}, planes, shift, saturateSymmetric<int32_t>);
}

// Passes the shifted values on as they are, where the 8-bit and 16-bit versions convert them for
// their narrower pixels.
int32_t torv_img_inverse2dFull32(int32_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t shift) {
  return inverseFull(Plane{image, rows, cols}, planes, shift, [](int32_t value) { return value; });
}

int32_t torv_img_inverse2dFull8(uint8_t* image, int32_t* planes, int32_t cols, int32_t rows, int32_t shift) {
  return inverseFull(Plane{image, rows, cols}, planes, shift, toGrey);
}

int32_t torv_img_fft2dComplex16(const int16_t* image, int16_t* planes, int32_t cols, int32_t rows) {
  if (!transformable(cols, rows)) return kOutOfRange;
  const auto spectrum = fullSpectrum(planes, cols, rows);
  // Clears both planes, which provides the zero padding as well as the imaginary part; the copy
  // then writes only the image's own columns.
  std::ranges::fill(spectrum.values(), 0);
  for (int32_t r = 0; r < rows; ++r) {
    std::ranges::copy(Plane{image, rows, cols}.row(r), &spectrum.re(r, 0));
  }
  forwardComplex(spectrum);
  return 0;
}

int32_t torv_img_ifft2dComplex16(int16_t* planes, int32_t cols, int32_t rows) {
  // The return value is the sum of the row and column halvings, and the result in the planes is
  // too small by that power of two.
  return transformable(cols, rows) ? inverseComplex(fullSpectrum(planes, cols, rows)) : kOutOfRange;
}

uint32_t torv_img_fft2dComplex16WorkSize(int32_t cols, int32_t rows) {
  const auto paddedCols = static_cast<uint32_t>(torv_img_nextPow2(cols));
  const auto paddedRows = static_cast<uint32_t>(torv_img_nextPow2(rows));
  // Counts bytes: 6 x 3 pixels pad to 8 x 4, so 3 * 32 + 8 + 4 + 1 = 109 values of two bytes make
  // 218. The sides are not checked here.
  return uint32_t{sizeof(int16_t)} * (3 * paddedCols * paddedRows + paddedCols + paddedRows + 1);
}
