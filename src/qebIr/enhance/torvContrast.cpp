// Contrast, grey levels and the scores of a mask.
#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvNumeric.h"
#include "qebIr/enhance/torvSteps.h"

using namespace enhance;

namespace {

constexpr uint8_t kBackgroundGrey = 128;
constexpr int32_t kBlankEndPercent = 4;

// Turns the counts into the level of each bin. False if no bin but the first has any.
bool histogramToLevels(std::span<int32_t> bins, int32_t lo, int32_t increment) {
  const auto weightOf = [increment](int32_t count) { return count > 0 ? count + increment : 0; };
  const auto upper = bins.subspan(1);
  int64_t total = 0;
  for (const int32_t count : upper) total += weightOf(count);
  if (total <= 0) return false;

  int64_t cumulative = 0;
  int32_t level = lo;
  bins[0] = lo;
  for (int32_t& bin : upper) {
    if (bin > 0) {
      cumulative += weightOf(bin);
      level = lo + static_cast<int32_t>(std::ssize(upper) * cumulative / total);
    }
    bin = level;
  }
  return true;
}

template <class Weight>
void equalize(Plane<int16_t> image, int32_t hi, int32_t lo, int32_t* histogram, int32_t increment, Weight weight) {
  if (image.empty() || hi <= lo) return;
  const auto [darkest, brightest] = std::ranges::minmax(image);
  if (darkest == brightest) return;
  const auto binOf = [top = static_cast<uint32_t>(hi - lo), base = darkest,
                      range = static_cast<uint32_t>(brightest - darkest)](int16_t pixel) {
    return top * static_cast<uint32_t>(pixel - base) / range;
  };

  const auto bins = spanOf(histogram, hi - lo + 1);
  std::ranges::fill(bins, 0);
  for (int32_t i = 0; i < image.size(); ++i) bins[binOf(image[i])] += weight(i);
  if (!histogramToLevels(bins, lo, increment)) return;
  for (int16_t& pixel : image) pixel = wrap16(bins[binOf(pixel)]);
}

// One side of an image, cut into tiles of nearly equal length.
struct Tiling {
  Tiling(int32_t length, int32_t tileLength) : extent{length}, count{tileLength > 0 ? length / tileLength : 0} {}

  int32_t start(int32_t tile) const { return tile * extent / count; }
  int32_t length(int32_t tile) const { return start(tile + 1) - start(tile); }
  int32_t longest() const { return (extent + count - 1) / count; }

  // The two tiles whose centres enclose a position, with weights that add up to the length of the position's tile.
  struct Blend {
    int32_t tile[2];
    int32_t weight[2];
  };
  Blend blendAt(int32_t tile, int32_t position) const {
    const int32_t size = length(tile);
    const int32_t pastCentre = position - start(tile) - size / 2;
    const int32_t neighbour = std::clamp(pastCentre < 0 ? tile - 1 : tile + 1, 0, count - 1);
    const int32_t distance = pastCentre < 0 ? size % 2 - pastCentre : pastCentre;
    return {{tile, neighbour}, {size - distance, distance}};
  }

  int32_t extent;
  int32_t count;
};

template <class T>
class TileNormalizer {
 public:
  TileNormalizer(Plane<T> image, int32_t tileWidth, int32_t tileHeight, T lo, T hi)
      : image_{image}, down_{image.rows, tileHeight}, across_{image.cols, tileWidth}, lo_{lo}, hi_{hi} {}

  void run(int32_t lowPercentile, int32_t highPercentile, Scratch scratch) const {
    const Plane<T> grid{nullptr, down_.count, across_.count};
    const auto lows = scratch.plane<T>(grid);
    const auto highs = scratch.plane<T>(grid);
    T* copy = scratch.take<T>(0);
    for (int32_t tile = 0; tile < grid.size(); ++tile) {
      int64_t count = 0;
      forEachPixel(tile, [&](int32_t r, int32_t c) { copy[count++] = image_(r, c); });
      lows[tile] = select(copy, count, count * lowPercentile / kPercent);
      highs[tile] = select(copy, count, (count * highPercentile - 1) / kPercent);
    }
    for (int32_t tile = 0; tile < grid.size(); ++tile) {
      forEachPixel(tile, [&](int32_t r, int32_t c) {
        const auto y = down_.blendAt(tile / across_.count, r);
        const auto x = across_.blendAt(tile % across_.count, c);
        image_(r, c) = stretch(image_(r, c), blend(lows, y, x), blend(highs, y, x));
      });
    }
  }

 private:
  static constexpr bool kNarrow = std::is_same_v<T, int16_t>;

  template <class Visit>
  void forEachPixel(int32_t tile, Visit visit) const {
    const int32_t tileRow = tile / across_.count;
    const int32_t tileCol = tile % across_.count;
    for (int32_t r = down_.start(tileRow); r < down_.start(tileRow + 1); ++r) {
      for (int32_t c = across_.start(tileCol); c < across_.start(tileCol + 1); ++c) visit(r, c);
    }
  }

  static T select(T* values, int64_t count, int64_t rank) {
    T* wanted = values + std::clamp<int64_t>(rank, 0, count - 1);
    std::nth_element(values, wanted, values + count);
    return *wanted;
  }

  // The 16-bit form rounds each corner's share, the 32-bit form only their sum.
  static int64_t blend(Plane<const T> levels, const Tiling::Blend& y, const Tiling::Blend& x) {
    const int64_t area = int64_t{y.weight[0] + y.weight[1]} * (x.weight[0] + x.weight[1]);
    int64_t sum = 0;
    for (const int i : {0, 1}) {
      for (const int j : {0, 1}) {
        const int64_t share = int64_t{levels(y.tile[i], x.tile[j])} * y.weight[i] * x.weight[j];
        sum += kNarrow ? share / area : share;
      }
    }
    return kNarrow ? sum : sum / area;
  }

  // The 16-bit form works on halved values.
  T stretch(int64_t pixel, int64_t low, int64_t high) const {
    constexpr int64_t kUnit = kNarrow ? 2 : 1;
    constexpr int64_t kLimit = kNarrow ? INT16_MAX / 2 : INT64_MAX / 2;
    const int64_t range = high / kUnit - low / kUnit;
    if (range == 0) return lo_;
    const int64_t stretched = (pixel / kUnit - low / kUnit) * (hi_ / kUnit - lo_ / kUnit) / range;
    return saturate<T>(lo_ + kUnit * std::clamp(stretched, -kLimit, kLimit));
  }

  Plane<T> image_;
  Tiling down_;
  Tiling across_;
  T lo_;
  T hi_;
};

uint32_t tileWorkElements(int32_t rows, int32_t cols, int32_t tileWidth, int32_t tileHeight) {
  const Tiling down{rows, tileHeight};
  const Tiling across{cols, tileWidth};
  if (down.count < 1 || across.count < 1) return 0;
  const int32_t side = std::max(down.longest(), across.longest());
  return pixelCount(side, side) + 2 * pixelCount(down.count, across.count);
}

template <class Blank>
int32_t signedCoverage(Plane<const uint8_t> mask, Blank blank) {
  const int32_t left = leadingRun(mask.cols, blank);
  const int32_t right = leadingRun(mask.cols, [&](int32_t depth) { return blank(mask.cols - 1 - depth); });
  const int32_t coverage = percentOf(countSet(mask), mask.size());
  return percentOf(std::min(left, right), mask.cols) > kBlankEndPercent ? -coverage : coverage;
}

}  // namespace

void torv_img_equalize(int16_t* image, int32_t rows, int32_t cols, int32_t hi, int32_t lo, int32_t* histogram,
                       int32_t increment) {
  equalize({image, rows, cols}, hi, lo, histogram, increment, [](int32_t /*index*/) { return 1; });
}

void torv_img_equalizeMasked(int16_t* image, const uint8_t* mask, int32_t rows, int32_t cols, int32_t hi, int32_t lo,
                             int32_t* histogram, int32_t increment) {
  equalize({image, rows, cols}, hi, lo, histogram, increment, [mask](int32_t index) { return mask[index] & 1; });
}

void torv_img_tileNormalize16(int16_t* image, int32_t rows, int32_t cols, int32_t tileWidth, int32_t tileHeight,
                              int16_t lo, int16_t hi, int32_t lowPercentile, int32_t highPercentile, void* scratch) {
  TileNormalizer{Plane{image, rows, cols}, tileWidth, tileHeight, lo, hi}.run(lowPercentile, highPercentile,
                                                                              Scratch{scratch});
}

void torv_img_tileNormalize32(int32_t* image, int32_t rows, int32_t cols, int32_t tile, int32_t lo, int32_t hi,
                              int32_t lowPercentile, int32_t highPercentile, void* scratch) {
  TileNormalizer{Plane{image, rows, cols}, tile, tile, lo, hi}.run(lowPercentile, highPercentile, Scratch{scratch});
}

uint32_t torv_img_tileNormalizeWorkSize16(int32_t rows, int32_t cols, int32_t tileWidth, int32_t tileHeight) {
  return 2 * tileWorkElements(rows, cols, tileWidth, tileHeight);
}

uint32_t torv_img_tileNormalizeWorkSize32(int32_t rows, int32_t cols, int32_t tile) {
  return 4 * tileWorkElements(rows, cols, tile, tile);
}

void torv_img_toGray8(int16_t* image, int32_t rows, int32_t cols) {
  torv_img_toGray8Array(image, reinterpret_cast<uint8_t*>(image), Plane{image, rows, cols}.size());
}

int32_t torv_img_applyMask8(uint8_t* image, int32_t rows, int32_t cols, const uint8_t* mask) {
  const Plane marks{mask, rows, cols};
  for (int32_t i = 0; i < marks.size(); ++i) image[i] = marks[i] != 0 ? image[i] : kBackgroundGrey;
  return percentOf(countSet(marks), marks.size());
}

int32_t torv_img_maskScore(const uint8_t* mask, int32_t rows, int32_t cols) {
  return signedCoverage({mask, rows, cols}, [mask](int32_t c) { return mask[c] == 0; });
}

int32_t torv_img_maskScoreColumns(const uint8_t* mask, int32_t rows, int32_t cols) {
  const Plane marks{mask, rows, cols};
  return signedCoverage(
      marks, [&](int32_t c) { return leadingRun(rows, [&](int32_t r) { return marks(r, c) == 0; }) == rows; });
}
