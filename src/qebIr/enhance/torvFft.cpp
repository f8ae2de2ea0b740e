// One-dimensional transforms.
#include "qebIr/enhance/torvFft.h"

#include <array>
#include <numbers>

#include "qebIr/enhance/spectrum.h"

using namespace enhance;

namespace {

// Runs fixed-point Fourier transforms in place over one line of complex points and builds those of
// real rows on them. The transforms share one templated core that puts the values into
// bit-reversed order and then joins them stage by stage, with twiddle factors from a compile-time
// sine table. A real row is packed into half as many complex values, transformed and split into
// bins; the way back merges the bins, inverts and unpacks. Scale travels beside the data: forward
// transforms divide by their length, inverse ones return how often they halved, for a later step
// to undo.
constexpr int32_t kQuarterTurn = TORV_IMG_MAX_SIZE / 4;

// By its Taylor series, so that the tables do not depend on anyone's maths library.
constexpr double sineOfFirstQuarter(int32_t step) {
  // Enough for a quarter turn, the largest angle used: the first term left out is about 5e-26
  // there, below a double's precision.
  constexpr int32_t kTerms = 14;
  const double angle = 2 * std::numbers::pi * step / TORV_IMG_MAX_SIZE;
  double term = angle;
  double sum = 0;
  for (int32_t n = 1; n < 2 * kTerms; n += 2) {
    sum += term;
    term *= -angle * angle / ((n + 1) * (n + 2));
  }
  return sum;
}

// Three quarters of a period: the cosine of half a turn is read a quarter further on.
template <class T>
constexpr auto makeSineTable() {
  std::array<T, size_t{3} * kQuarterTurn> table{};
  for (int32_t step = 0; step <= kQuarterTurn; ++step) {
    // Scaling by twice the range, adding 1 and halving rounds to the nearest integer: 10.6 is
    // doubled to 21.2, cut to 21, and (21 + 1) / 2 gives 11.
    const double doubled = sineOfFirstQuarter(step) * static_cast<double>(int64_t{2} << kValueBits<T>);
    const int64_t rounded = (static_cast<int64_t>(doubled) + 1) / 2;
    // The peak needs the clamp: in Q15 a sine of 1 would be 32768, and 32767 is stored. The
    // negative part stops one step before its own peak, so it needs none.
    table.data()[step] = saturate<T>(rounded);
    table.data()[2 * kQuarterTurn - step] = saturate<T>(rounded);
    if (step < kQuarterTurn) table.data()[2 * kQuarterTurn + step] = static_cast<T>(-rounded);
  }
  return table;
}

template <class T>
constexpr auto kSine = makeSineTable<T>();

template <class T>
constexpr T sine(int32_t step) {
  return kSine<T>[static_cast<size_t>(step)];
}

// Takes steps from 0 to 511 only: 511 + 256 = 767 is the table's last entry.
template <class T>
constexpr T cosine(int32_t step) {
  return sine<T>(step + kQuarterTurn);
}

constexpr int16_t multiply(int16_t a, int16_t b) {
  // Half of the last bit kept, so that the shift rounds instead of cutting: 16384 * 16384, or 0.5
  // * 0.5, gives 8192, which is 0.25.
  constexpr int32_t kHalf = 1 << 14;
  return wrap16((a * b + kHalf) >> 15);
}

// Built from 16-bit halves; the low product only takes part in the rounding.
constexpr int32_t multiply(int32_t a, int32_t b) {
  const int32_t aHigh = a >> 16;
  const int32_t bHigh = b >> 16;
  const int32_t aLow = a & 0xFFFF;
  const int32_t bLow = b & 0xFFFF;
  // Each low half drops a bit first to keep the product within a signed 32-bit integer: at most
  // 32767 * 32767 + 2^28 = 1342111745.
  const int32_t rounding = ((aLow >> 1) * (bLow >> 1) + (1 << 28)) >> 29;
  const int32_t cross = ((aHigh * bLow) >> 15) + ((aLow * bHigh) >> 15) + rounding;
  // The doubling is done unsigned because the most negative value squared gives 2^31, which wraps
  // here instead of overflowing a signed integer.
  return static_cast<int32_t>(2 * static_cast<uint32_t>(aHigh * bHigh) + static_cast<uint32_t>(cross));
}

// Sums wrap, as the hardware's do.
template <class T>
constexpr T add(T a, T b) {
  return static_cast<T>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

template <class T>
constexpr T subtract(T a, T b) {
  return static_cast<T>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

template <class T>
void reorderBitReversed(T* re, T* im, int32_t n) {
  int32_t reversed = 0;
  for (int32_t i = 1; i < n; ++i) {
    // Adds one to a counter whose bits run backwards, so the carry moves from the top bit down.
    // For n = 8 the counter goes 4, 2, 6 while i goes 1, 2, 3. It cannot run out of bits, as the
    // loop ends before the counter would pass all ones.
    int32_t bit = n / 2;
    for (; (reversed & bit) != 0; bit /= 2) {
      reversed ^= bit;
    }
    reversed |= bit;
    // Swaps each pair once; without the test the second visit would swap it back.
    if (i < reversed) {
      std::swap(re[i], re[reversed]);
      std::swap(im[i], im[reversed]);
    }
  }
}

// The OR of the magnitudes: it has the highest bit of the largest.
template <class T>
uint32_t magnitudeBits(const T* values, int32_t count) {
  uint32_t bits = 0;
  for (const T value : spanOf(values, count)) {
    bits |= magnitude(value);
  }
  return bits;
}

// True as soon as one value reaches half of full scale, which is 16384 in Q15.
template <class T>
bool needsHalving(const T* re, const T* im, int32_t n) {
  return (magnitudeBits(re, n) | magnitudeBits(im, n)) >> (kValueBits<T> - 1) != 0;
}

// The butterflies that join transforms of `half` points. `halve` is 1 or 0.
template <class T>
void runStage(T* re, T* im, int32_t n, int32_t half, bool inverse, int32_t halve) {
  // Table steps between neighbouring twiddles: joining 2-point transforms gives 1024 / 4 = 256, a
  // quarter turn. The largest step, 511, occurs with 512 points and just fits the cosine's range.
  const int32_t stride = TORV_IMG_MAX_SIZE / (2 * half);
  for (int32_t j = 0; j < half; ++j) {
    const T sin = sine<T>(j * stride);
    // Halving the twiddle and the kept value, not the finished sum, makes room before the
    // addition. Both must shift alike, or the two inputs of a butterfly would differ in scale.
    const auto twiddleRe = static_cast<T>(cosine<T>(j * stride) >> halve);
    const auto twiddleIm = static_cast<T>((inverse ? sin : -sin) >> halve);
    for (int32_t a = j; a < n; a += 2 * half) {
      const int32_t b = a + half;
      const T turnedRe = subtract(multiply(twiddleRe, re[b]), multiply(twiddleIm, im[b]));
      const T turnedIm = add(multiply(twiddleIm, re[b]), multiply(twiddleRe, im[b]));
      const auto keptRe = static_cast<T>(re[a] >> halve);
      const auto keptIm = static_cast<T>(im[a] >> halve);
      re[a] = add(keptRe, turnedRe);
      im[a] = add(keptIm, turnedIm);
      re[b] = subtract(keptRe, turnedRe);
      im[b] = subtract(keptIm, turnedIm);
    }
  }
}

constexpr bool validLog2(int32_t log2n) { return log2n >= 0 && log2n <= TORV_IMG_MAX_LOG2_SIZE; }

template <class T>
T transform(T* re, T* im, int32_t log2n, bool inverse) {
  if (!validLog2(log2n)) return kOutOfRange;
  const int32_t n = 1 << log2n;
  reorderBitReversed(re, im, n);
  int32_t halvings = 0;
  for (int32_t half = 1; half < n; half *= 2) {
    // Decided once for the whole stage, so that all values keep a common scale. A forward
    // transform halves in every stage: 8 points take three stages, hence the factor 1/8.
    const int32_t halve = !inverse || needsHalving(re, im, n) ? 1 : 0;
    runStage(re, im, n, half, inverse, halve);
    halvings += halve;
  }
  return static_cast<T>(inverse ? halvings : 0);
}

template <class T>
T transformJoined(T* data, int32_t log2n, bool inverse) {
  return validLog2(log2n) ? transform(data, data + (1 << log2n), log2n, inverse) : T{kOutOfRange};
}

// Here log2n counts both halves together: with 4, the 16 values are an 8-point transform,
// imaginary in 0..7 and real in 8..15. A log2n of 0 has no halves and is refused.
template <class T>
T transformHalves(T* data, int32_t log2n, bool inverse) {
  return validLog2(log2n - 1) ? transform(data + (1 << (log2n - 1)), data, log2n - 1, inverse) : T{kOutOfRange};
}

template <class T>
int32_t normalizeBits(std::span<T> values, int32_t target) {
  uint32_t largest = 0;
  for (const T value : values) {
    largest = std::max(largest, magnitude(value));
  }
  const int32_t shift = target - torv_img_bitLength(static_cast<int32_t>(largest));
  if (shift <= 0) return 0;
  // Caps the shift below the width of the type, where C++ leaves it undefined; all-zero values
  // with a large target would get there.
  const int32_t amount = std::min(shift, kValueBits<int32_t>);
  for (T& value : values) {
    value = static_cast<T>(value << amount);
  }
  return shift;
}

// Returns the number of complex values.
template <class T>
int32_t packRow(const T* row, int32_t n, int32_t* re, int32_t* im) {
  const int32_t half = torv_img_nextPow2(n) / 2;
  std::fill_n(re, half, 0);
  std::fill_n(im, half, 0);
  // The loop below takes whole pairs and would drop a lone sample. Six samples fill three of four
  // slots, and the fourth stays zero as padding.
  if (n == 1) re[0] = row[0];
  for (int32_t k = 0; k < n / 2; ++k, row += 2) {
    re[k] = row[0];
    im[k] = row[1];
  }
  return half;
}

// A raised-cosine step from a row's last sample back to its first, taken at its beginning.
int32_t blendEnds(int32_t last, int32_t first) {
  // The table step just before the peak lands close to the last sample: last 1000 and first 0 give
  // a swing of 999 and a result of 500 + 499 = 999.
  const int32_t swing = multiply(subtract(last, first), sine<int32_t>(kQuarterTurn - 1));
  return static_cast<int32_t>((int64_t{last} + first) / 2 + swing / 2);
}

// Mixes each bin below the middle with its mirror image. Forward this separates the spectra of the even and the odd
// samples and joins them into the row's; with the cosine negated it is its own inverse, but for a factor of four.
template <bool kInverse>
void mixMirroredBins(int32_t* re, int32_t* im, int32_t half) {
  constexpr int32_t kDivisor = kInverse ? 1 : 4;
  const int32_t stride = TORV_IMG_MAX_SIZE / (2 * half);
  // Bin 0 pairs with bin `half`, so both arrays need half + 1 entries. With half = 4 the pairs are
  // 0 and 4, then 1 and 3; bin 2 is its own mirror and is left to the callers.
  for (int32_t low = 0, high = half; low < high; ++low, --high) {
    const int32_t sin = sine<int32_t>(low * stride);
    const int32_t cos = kInverse ? -cosine<int32_t>(low * stride) : cosine<int32_t>(low * stride);
    const auto ofDifference = [&](int32_t by) { return int64_t{multiply(re[low], by)} - multiply(re[high], by); };
    const auto ofSum = [&](int32_t by) { return int64_t{multiply(im[low], by)} + multiply(im[high], by); };
    // All four sums are taken before anything is written, since each result depends on both bins
    // of the pair. They are 64-bit because two full-range values can exceed 32 bits.
    const int64_t evenRe = int64_t{re[low]} + re[high];
    const int64_t evenIm = int64_t{im[low]} - im[high];
    const int64_t oddRe = ofSum(cos) - ofDifference(sin);
    const int64_t oddIm = -ofDifference(cos) - ofSum(sin);
    re[low] = static_cast<int32_t>((evenRe + oddRe) / kDivisor);
    im[low] = static_cast<int32_t>((oddIm + evenIm) / kDivisor);
    re[high] = static_cast<int32_t>((evenRe - oddRe) / kDivisor);
    im[high] = static_cast<int32_t>((oddIm - evenIm) / kDivisor);
  }
}

// The complex transform divides by P/2 and the split by another 2, so the bins come out scaled by
// 1/P. The caller has checked n.
int32_t transformPacked(int32_t* re, int32_t* im, int32_t n) {
  const int32_t log2p = torv_img_bitLength(n);
  transform(re, im, log2p - 1, false);
  return torv_img_realFftSplit(re, im, log2p);
}

}  // namespace

int16_t torv_img_mulQ15(int16_t a, int16_t b) { return multiply(a, b); }

int32_t torv_img_mulQ31(int32_t a, int32_t b) { return multiply(a, b); }

int32_t torv_img_normalizeBits32(int32_t* values, int32_t count, int32_t target) {
  return normalizeBits(spanOf(values, count), target);
}

int32_t torv_img_normalizeBits16(int16_t* values, int32_t count, int32_t target) {
  return normalizeBits(spanOf(values, count), target);
}

int16_t torv_img_fixFft(int16_t* re, int16_t* im, int32_t log2n, int32_t inverse) {
  return transform(re, im, log2n, inverse != 0);
}

int32_t torv_img_fixFft32(int32_t* re, int32_t* im, int32_t log2n, int32_t inverse) {
  return transform(re, im, log2n, inverse != 0);
}

int16_t torv_img_fft16(int16_t* data, int32_t log2n) { return transformJoined(data, log2n, false); }

int16_t torv_img_ifft16(int16_t* data, int32_t log2n) { return transformJoined(data, log2n, true); }

int16_t torv_img_fftHalves16(int16_t* data, int32_t log2n, int32_t inverse) {
  return transformHalves(data, log2n, inverse != 0);
}

int32_t torv_img_fftHalves32(int32_t* data, int32_t log2n, int32_t inverse) {
  return transformHalves(data, log2n, inverse != 0);
}

void torv_img_packRow16(const int16_t* row, int32_t n, int32_t* re, int32_t* im) {
  const int32_t half = packRow(row, n, re, im);
  // One sample more than half the padded length: the row starts again in the first free slot,
  // which is also where the odd last sample would have gone. With half = 1 that slot would be 0,
  // which already holds data.
  if (n == half + 1 && half > 1) {
    re[half / 2] = row[0];
    im[half / 2] = row[1];
  }
}

void torv_img_packRow32(const int32_t* row, int32_t n, int32_t* re, int32_t* im) {
  const int32_t half = packRow(row, n, re, im);
  // Same slot as in the 16-bit version, but filled with values that lead from the row's end back
  // to its start. For n = 5, slot 2 blends samples 4 and 0, and samples 3 and 1.
  if (n == half + 1 && half > 1) {
    re[half / 2] = blendEnds(row[n - 1], row[0]);
    im[half / 2] = blendEnds(row[n - 2], row[1]);
  }
}

void torv_img_unpackRow16(const int32_t* re, const int32_t* im, int16_t* row, int32_t n, int32_t shift) {
  for (int32_t i = 0; i < n; ++i) {
    row[i] = saturate<int16_t>(shiftRight(i % 2 == 0 ? re[i / 2] : im[i / 2], shift));
  }
}

void torv_img_unpackRow32(const int32_t* re, const int32_t* im, int32_t* row, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    row[i] = i % 2 == 0 ? re[i / 2] : im[i / 2];
  }
}

int32_t torv_img_realFftSplit(int32_t* re, int32_t* im, int32_t log2p) {
  // Zero is refused as well, because half would need a shift by -1.
  if (log2p == 0 || !validLog2(log2p)) return kOutOfRange;
  const int32_t half = 1 << (log2p - 1);
  // The spectrum of the packed values repeats after `half` bins, so the mirror image of bin 0 is
  // bin 0 itself.
  re[half] = re[0];
  im[half] = im[0];
  mixMirroredBins<false>(re, im, half);
  if (half > 1) {
    // In the middle the mixing formula comes down to the conjugate, halved.
    re[half / 2] /= 2;
    im[half / 2] /= -2;
  }
  return 0;
}

int32_t torv_img_realIfftMerge(int32_t* re, int32_t* im, int32_t log2p) {
  if (log2p == 0 || !validLog2(log2p)) return kOutOfRange;
  const int32_t half = 1 << (log2p - 1);
  mixMirroredBins<true>(re, im, half);
  if (half > 1) {
    // Undoes the split's halving and conjugation of the middle bin. Doubling can leave the 32-bit
    // range, hence the clamp.
    re[half / 2] = saturate<int32_t>(int64_t{2} * re[half / 2]);
    im[half / 2] = saturate<int32_t>(int64_t{-2} * im[half / 2]);
  }
  return transform(re, im, log2p - 1, true);
}

int32_t torv_img_realFft16(const int16_t* row, int32_t n, int32_t* re, int32_t* im) {
  if (!transformable(n)) return kOutOfRange;
  torv_img_packRow16(row, n, re, im);
  return transformPacked(re, im, n);
}

int32_t torv_img_realFft32(const int32_t* row, int32_t n, int32_t* re, int32_t* im) {
  if (!transformable(n)) return kOutOfRange;
  torv_img_packRow32(row, n, re, im);
  return transformPacked(re, im, n);
}

int32_t torv_img_realIfft16(int32_t* re, int32_t* im, int16_t* row, int32_t n, int32_t shift) {
  const int32_t halvings = torv_img_realIfftMerge(re, im, torv_img_bitLength(n));
  // Halvings already made count towards the shift: with shift 5 and 3 halvings, 2 bits are left to
  // go. On failure the row stays untouched.
  if (halvings != kOutOfRange) torv_img_unpackRow16(re, im, row, n, shift - halvings);
  return halvings;
}

int32_t torv_img_realIfft32(int32_t* re, int32_t* im, int32_t* row, int32_t n) {
  const int32_t halvings = torv_img_realIfftMerge(re, im, torv_img_bitLength(n));
  // Nothing is scaled back here; the caller must apply the returned halvings to the row.
  if (halvings != kOutOfRange) torv_img_unpackRow32(re, im, row, n);
  return halvings;
}
