#include "qebMatcher/engine/qmTile.h"

#include <algorithm>
#include <array>

#include "qebMatcher/engine/qmMath.h"

namespace qm {
namespace {

// With the taps as template arguments the loops unroll, lose their zero taps and vectorise.
template <int32_t kShift, int32_t... kTapValues>
struct Taps {
  static constexpr std::array<int32_t, sizeof...(kTapValues)> kTaps{kTapValues...};
  static constexpr int32_t kReach = sizeof...(kTapValues) / 2;

  // The weight of the value `offset` steps ahead.
  static int32_t weigh(int32_t offset, int32_t value) {
    const int32_t tap = kTaps[static_cast<size_t>(kReach - offset)];
    return tap % (1 << kShift) == 0 ? (tap >> kShift) * value : (tap * value) >> kShift;
  }

  static int32_t at(const int32_t* centre, int32_t stride, int32_t from = -kReach, int32_t to = kReach) {
    int32_t sum = 0;
    for (int32_t offset = from; offset <= to; ++offset) sum += weigh(offset, centre[offset * stride]);
    return sum;
  }
};

using Gaussian = Taps<12, 287, 927, 1666, 927, 287>;  // sigma 1.1
using ScharrSmooth = Taps<10, 96, 320, 96>;
using ScharrDifference = Taps<10, 1024, 0, -1024>;

constexpr int32_t kGuardRows = Gaussian::kReach;  // zero rows above and below the scratch map

// Runs over the map as one long row, then redoes the few pixels for which that reached into a neighbouring row.
template <typename Kernel>
void convolveRows(const int32_t* __restrict source, int32_t* __restrict destination, int32_t width, int32_t height) {
  const int32_t end = width * height - Kernel::kReach;
  for (int32_t i = Kernel::kReach; i < end; ++i) destination[i] = Kernel::at(source + i, 1);

  for (int32_t row = 0; row < height; ++row, source += width, destination += width) {
    for (int32_t edge = 0; edge < std::min(Kernel::kReach, width); ++edge) {
      const int32_t inward = std::min(Kernel::kReach, width - 1 - edge);
      destination[edge] = Kernel::at(source + edge, 1, -edge, inward);
      destination[width - 1 - edge] = Kernel::at(source + width - 1 - edge, 1, -inward, edge);
    }
  }
}

template <typename Kernel>
void convolveColumns(const int32_t* __restrict source, int32_t* __restrict destination, int32_t width, int32_t height) {
  for (int32_t i = 0; i < width * height; ++i) destination[i] = Kernel::at(source + i, width);
}

// `source` and `destination` may be the same map.
template <typename Across, typename Down>
void convolve(const qmLevel_t& level, const int32_t* source, int32_t* destination) {
  convolveRows<Across>(source, level.scratch, level.width, level.height);
  convolveColumns<Down>(level.scratch, destination, level.width, level.height);
}

constexpr auto smooth = convolve<Gaussian, Gaussian>;
constexpr auto deriveX = convolve<ScharrDifference, ScharrSmooth>;
constexpr auto deriveY = convolve<ScharrSmooth, ScharrDifference>;

TileSpan qmTileBorders(int32_t extent, int32_t position) {
  const int32_t third = extent / kTilesPerSide;
  const int32_t first = std::max(position * third - kMargin, 0);
  const int32_t end = std::min((position + 1) * third + kMargin, extent);
  return {first, end - first, position == 0 ? kMargin : 0, position == kTilesPerSide - 1 ? kMargin : 0};
}

int32_t qmPaddedSize(const TileSpan& span) { return span.padBefore + span.count + span.padAfter; }

bool qmBuildLevels(qmLevel_t& level, int32_t width, int32_t height, qmArena_t& arena) {
  const int32_t size = width * height;
  const int32_t guard = kGuardRows * width;
  level = {width, height, take<int32_t>(arena, size), take<int32_t>(arena, size), take<int32_t>(arena, size), nullptr};
  auto* guarded = take<int32_t>(arena, size + 2 * guard);
  if (exhausted(arena)) return false;
  level.scratch = std::fill_n(guarded, guard, 0);
  std::fill_n(level.scratch + size, guard, 0);
  return true;
}

void qmPadTile(const Image& image, const Tile& tile, const qmLevel_t& level) {
  std::fill_n(level.alongX, level.width * level.height, kMidGrey);
  qmCopyTile(&image, &tile, level.alongX + tile.down.padBefore * level.width + tile.across.padBefore, level.width);
}

void qmDerivatives(const qmLevel_t& level) {
  deriveY(level, level.alongX, level.alongY);
  deriveX(level, level.alongX, level.alongX);
}

void qmSmoothAndDerive(const qmLevel_t& level) {
  smooth(level, level.alongX, level.alongX);
  qmDerivatives(level);
}

}  // namespace

Tile tileOf(const Image& image, int32_t index) {
  return {static_cast<uint8_t>(index), qmTileBorders(image.cols, index % kTilesPerSide),
          qmTileBorders(image.rows, index / kTilesPerSide)};
}

int32_t tileScratchSize(int32_t rows, int32_t cols) {
  // The last tile also gets what the division leaves over.
  const auto largest = [](int32_t extent) { return extent / kTilesPerSide + kTilesPerSide - 1 + 2 * kMargin; };
  const int32_t width = largest(cols);
  const int32_t height = largest(rows);
  return 3 * footprint<int32_t>(width * height) + footprint<int32_t>(width * (height + 2 * kGuardRows));
}

bool qmPrepareTile(const Image& image, const Tile& tile, qmArena_t& arena, qmLevel_t& level) {
  if (!qmBuildLevels(level, qmPaddedSize(tile.across), qmPaddedSize(tile.down), arena)) return false;
  qmPadTile(image, tile, level);
  qmSmoothAndDerive(level);
  return true;
}

void qmHessianResponse(const qmLevel_t& level) {
  deriveY(level, level.alongX, level.response);
  deriveX(level, level.alongX, level.alongX);
  deriveY(level, level.alongY, level.alongY);

  constexpr int32_t kShift = kMapFraction - 4;
  const int32_t* __restrict xx = level.alongX;
  const int32_t* __restrict yy = level.alongY;
  int32_t* __restrict xy = level.response;
  const int32_t size = level.width * level.height;
  for (int32_t i = 0; i < size; ++i) xy[i] = (xx[i] >> kShift) * (yy[i] >> kShift) - square(xy[i] >> kShift);
}

}  // namespace qm

void qmCopyTile(const qm::Image* image, const qm::Tile* tile, int32_t* destination, int32_t stride) {
  const uint8_t* source = image->pixels + tile->down.first * image->cols + tile->across.first;
  for (int32_t row = 0; row < tile->down.count; ++row) {
    const uint8_t* line = source + row * image->cols;
    std::transform(line, line + tile->across.count, destination + row * stride,
                   [](int32_t grey) { return grey << qm::kMapFraction; });
  }
}
