#include "qebMatcher/engine/qmDescribe.h"

#include <algorithm>
#include <numbers>

using namespace qm;

namespace {

using Cell = qmSamplingPattern_t::Cell;

constexpr double kFixedPi = std::numbers::pi * kOne;

struct Gradient {
  int32_t x;
  int32_t y;

  Gradient& operator+=(Gradient other) {
    x += other.x;
    y += other.y;
    return *this;
  }
};

// Orientation

constexpr int32_t kDiscRadius = 6;
constexpr size_t kDiscSamples = 109;
constexpr size_t kAngleBins = 42;
constexpr int32_t kAngleBinWidth = 40265318;  // 0.15 radians with a 28-bit fraction
constexpr size_t kBinsPerWindow = 7;          // about 60 degrees

struct DiscSample {
  int32_t x;
  int32_t y;
  int32_t weight;  // a Gaussian of sigma 2.5, 16.16
};

consteval std::array<DiscSample, kDiscSamples> makeDisc() {
  constexpr double kTwiceVariance = 12.5;
  std::array<DiscSample, kDiscSamples> disc{};
  size_t count = 0;
  for (int32_t y = -kDiscRadius; y <= kDiscRadius; ++y) {
    for (int32_t x = -kDiscRadius; x <= kDiscRadius; ++x) {
      const int32_t distance = x * x + y * y;
      if (distance >= square(kDiscRadius)) continue;
      disc[count++] = {x, y,
                       nearest(kOne * exponential(-distance / kTwiceVariance) / (std::numbers::pi * kTwiceVariance))};
    }
  }
  return disc;
}
constexpr std::array<DiscSample, kDiscSamples> kDisc = makeDisc();

// The sum over the first window of neighbouring bins whose gradients add up to the most.
Gradient strongestWindow(const std::array<Gradient, kAngleBins>& bins) {
  Gradient window{};
  for (size_t bin = 0; bin < kBinsPerWindow; ++bin) window += bins[bin];

  Gradient best{};
  int32_t bestEnergy = -1;
  for (size_t bin = 0; bin < kAngleBins; ++bin) {
    const int32_t energy = square(window.x >> 13) + square(window.y >> 13);
    if (energy > bestEnergy) {
      bestEnergy = energy;
      best = window;
    }
    window += {-bins[bin].x, -bins[bin].y};
    window += bins[(bin + kBinsPerWindow) % kAngleBins];
  }
  return best;
}

// Large when the samples crowd into a few bins.
int32_t qmHistogramVariance(const std::array<int32_t, kAngleBins>& counts) {
  constexpr int32_t kScale = 4;
  constexpr int32_t kMean = kScale * kDiscSamples / kAngleBins;
  int32_t sum = 0;
  for (const int32_t count : counts) sum += square(kScale * count - kMean);
  return (sum / int32_t{kAngleBins}) >> 2;
}

// Descriptor

constexpr int32_t kPatternRadius = 7;
constexpr int32_t kPatternSide = 2 * kPatternRadius + 1;

struct Grid {
  int32_t cellsPerSide;
  int32_t step;
  int32_t cellSize;  // the finest grid leaves gaps
};
constexpr std::array<Grid, 3> kGrids{{{2, 7, 7}, {3, 5, 5}, {4, 4, 3}}};

// Which of the remaining pairs of cells each draw takes. The first six are the pairs of the coarsest grid.
constexpr std::array<uint16_t, 64> kDraws{
    0,     1,     2,     3,     4,     5,     17019, 16644, 10030, 26447, 18237, 7668,  28663, 2663,  4319,  9870,
    10986, 19346, 9877,  19462, 12277, 24659, 28646, 32662, 29695, 20554, 25346, 30589, 18903, 601,   27989, 17736,
    12138, 9477,  19036, 8528,  31546, 30239, 15544, 3972,  32267, 11683, 23937, 16744, 27871, 4064,  30172, 22878,
    10021, 27353, 5840,  29477, 11566, 748,   25429, 5535,  23264, 12977, 16558, 29143, 15022, 16933, 24825, 4930};

using CellPairs = std::array<std::array<Cell, 2>, 6 + 36 + 120>;

consteval CellPairs allPairsWithinGrids() {
  CellPairs pairs{};
  size_t count = 0;
  int32_t level = 0;
  for (const Grid& grid : kGrids) {
    const auto cell = [&](int32_t index) {
      return Cell{level, index % grid.cellsPerSide * grid.step - kPatternRadius,
                  index / grid.cellsPerSide * grid.step - kPatternRadius};
    };
    for (int32_t a = 0; a < square(grid.cellsPerSide); ++a) {
      for (int32_t b = a + 1; b < square(grid.cellsPerSide); ++b) pairs[count++] = {cell(a), cell(b)};
    }
    ++level;
  }
  return pairs;
}

consteval qmSamplingPattern_t drawPattern() {
  qmSamplingPattern_t pattern{};
  const auto valueIndex = [&pattern](const Cell& cell, uint32_t channel) {
    uint32_t index = 0;
    while (index < pattern.cellCount && pattern.cells[index] != cell) ++index;
    if (index == pattern.cellCount) pattern.cells[pattern.cellCount++] = cell;
    return static_cast<uint8_t>(2 * index + channel);
  };

  CellPairs pairs = allPairsWithinGrids();
  for (size_t draw = 0; draw < kDraws.size(); ++draw) {
    const size_t remaining = pairs.size() - draw;
    auto& drawn = pairs[kDraws[draw] % remaining];
    for (uint32_t channel = 0; channel < 2; ++channel) {
      pattern.comparisons[2 * draw + channel] = {valueIndex(drawn[0], channel), valueIndex(drawn[1], channel)};
    }
    drawn = pairs[remaining - 1];
  }
  return pattern;
}
constexpr qmSamplingPattern_t kPattern = drawPattern();

// A quarter turn longer than a turn, so that it serves for the cosine too.
constexpr auto kSine =
    tabulate<int32_t, 360 + 90>([](int32_t degrees) consteval { return nearest(kOne * sineOfDegrees(degrees % 360)); });

// The three grids share their sample points, so each is read once, into running sums from which any cell follows.
class TurnedPatch {
 public:
  TurnedPatch(const qmFeature_t& feature, const qmLevel_t& level) {
    const auto degrees = static_cast<size_t>(feature.orientation / kFixedPi * 180);
    const int32_t sin = kSine[degrees];
    const int32_t cos = kSine[degrees + 90];

    // The ordinary rotation: with sine and cosine exchanged, the pattern would not turn with the finger.
    std::fill_n(sums_[0], kPatternSide + 1, Gradient{});
    for (int32_t row = 0; row < kPatternSide; ++row) {
      int32_t x = feature.x - kPatternRadius * cos - (row - kPatternRadius) * sin;
      int32_t y = feature.y - kPatternRadius * sin + (row - kPatternRadius) * cos;
      Gradient rowSum{};
      sums_[row + 1][0] = rowSum;
      for (int32_t col = 0; col < kPatternSide; ++col, x += cos, y += sin) {
        const Gradient gradient = gradientAt(level, roundToPixel(x), roundToPixel(y));
        rowSum += {((gradient.x * cos) >> 8) + ((gradient.y * sin) >> 8),
                   ((-gradient.x * sin) >> 8) + ((gradient.y * cos) >> 8)};
        (sums_[row + 1][col + 1] = sums_[row][col + 1]) += rowSum;
      }
    }
  }

  // x is the sum along the orientation and y the sum across it. The running sums may wrap; a cell's never does.
  [[nodiscard]] Gradient sumOver(const Cell& cell) const {
    const int32_t size = kGrids[static_cast<size_t>(cell.level)].cellSize;
    const Gradient* top = &sums_[cell.y + kPatternRadius][cell.x + kPatternRadius];
    const Gradient* bottom = &sums_[cell.y + kPatternRadius + size][cell.x + kPatternRadius];
    return {bottom[size].x - bottom->x - top[size].x + top->x, bottom[size].y - bottom->y - top[size].y + top->y};
  }

 private:
  // With an 8-bit fraction. A corner of the turned pattern can just leave the tile.
  static Gradient gradientAt(const qmLevel_t& level, int32_t x, int32_t y) {
    constexpr int32_t kShift = kMapFraction - 8;
    if (x < 0 || x >= level.width || y < 0 || y >= level.height) return {kMidGrey >> kShift, kMidGrey >> kShift};
    return {level.alongX[y * level.width + x] >> kShift, level.alongY[y * level.width + x] >> kShift};
  }

  Gradient sums_[kPatternSide + 1][kPatternSide + 1];
};

}  // namespace

void qmBuildSamplingPattern(qmSamplingPattern_t* pattern) { *pattern = kPattern; }

void qmAssignOrientation(qmFeature_t* feature, const qmLevel_t* level) {
  constexpr int32_t kShift = kMapFraction - 6;
  const int32_t centre = roundToPixel(feature->y) * level->width + roundToPixel(feature->x);
  std::array<Gradient, kAngleBins> sums{};
  std::array<int32_t, kAngleBins> counts{};
  for (const DiscSample& sample : kDisc) {
    const int32_t at = centre + sample.y * level->width + sample.x;
    const Gradient gradient{((level->alongX[at] >> kShift) * sample.weight) >> 4,
                            ((level->alongY[at] >> kShift) * sample.weight) >> 4};
    const auto bin = static_cast<size_t>((qmAtan2Fast(gradient.y, gradient.x) << 12) / kAngleBinWidth);
    sums[bin] += gradient;
    ++counts[bin];
  }
  const Gradient dominant = strongestWindow(sums);
  feature->orientation = qmAtan2(dominant.x >> 10, dominant.y >> 10);
  feature->strength = static_cast<uint8_t>(std::min(qmHistogramVariance(counts), 255));
}

void qmComputeDescriptor(const qmFeature_t* feature, const qmLevel_t* level) {
  const TurnedPatch patch{*feature, *level};
  std::array<int32_t, 2 * kPattern.cells.size()> values{};
  for (size_t cell = 0; cell < kPattern.cellCount; ++cell) {
    const Gradient sum = patch.sumOver(kPattern.cells[cell]);
    values[2 * cell] = sum.x;
    values[2 * cell + 1] = sum.y;
  }

  const auto* comparison = kPattern.comparisons.data();
  for (uint8_t& byte : *feature->descriptor) {
    uint32_t bits = 0;
    for (uint32_t bit = 0; bit < 8; ++bit, ++comparison) {
      bits |= static_cast<uint32_t>(values[comparison->b] < values[comparison->a]) << bit;
    }
    byte = static_cast<uint8_t>(bits);
  }
}

void qmDescribeKeypoints(const qmFeatureList_t* list, const qmLevel_t* level, int32_t first, int32_t end) {
  for (qmFeature_t* feature = list->records + first; feature != list->records + end; ++feature) {
    qmAssignOrientation(feature, level);
    qmComputeDescriptor(feature, level);
    feature->orientation = static_cast<int32_t>(feature->orientation * (90 / kFixedPi));
  }
}
