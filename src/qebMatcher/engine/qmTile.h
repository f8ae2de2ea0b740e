#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmArena.h"

// Extraction works on a 3 x 3 grid of overlapping tiles, which keeps its maps small enough for the cache. A tile sees
// kMargin pixels of its neighbours, or of mid-grey where the image ends.
namespace qm {

inline constexpr int32_t kTilesPerSide = 3;
inline constexpr int32_t kTileCount = kTilesPerSide * kTilesPerSide;
inline constexpr int32_t kMargin = 10;
inline constexpr int32_t kMapFraction = 10;  // fraction bits of the maps; they would not hold more after filtering
inline constexpr int32_t kMidGrey = 128 << kMapFraction;

struct Image {
  const uint8_t* pixels;
  int32_t rows;
  int32_t cols;
};

// A tile along one axis of the image.
struct TileSpan {
  int32_t first;  // the image's pixels that it holds
  int32_t count;
  int32_t padBefore;
  int32_t padAfter;

  // The image coordinate of the padded tile's coordinate 0.
  [[nodiscard]] int32_t origin() const { return first - padBefore; }
};

struct Tile {
  uint8_t index;
  TileSpan across;
  TileSpan down;
};

Tile tileOf(const Image& image, int32_t index);

// The most that qmPrepareTile takes from the arena for an image of at most this size.
int32_t tileScratchSize(int32_t rows, int32_t cols);

}  // namespace qm

// The maps of one padded tile. There is a single scale, so a single level.
struct qmLevel_t {
  int32_t width;
  int32_t height;
  int32_t* alongX;    // Lx, or Lxx once the response is computed
  int32_t* alongY;    // Ly, or Lyy
  int32_t* response;  // the determinant of the Hessian
  int32_t* scratch;
};

// Copies the tile's pixels to `destination`, whose rows are `stride` apart, in the maps' fixed point.
QM_API void qmCopyTile(const qm::Image* image, const qm::Tile* tile, int32_t* destination, int32_t stride);

namespace qm {

// Takes the tile's maps from the arena and fills in the first derivatives of the smoothed tile.
bool qmPrepareTile(const Image& image, const Tile& tile, qmArena_t& arena, qmLevel_t& level);

// Turns the first derivatives into the second, and computes the detector's response.
void qmHessianResponse(const qmLevel_t& level);

}  // namespace qm
