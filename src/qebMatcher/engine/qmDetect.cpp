// Keypoints are the local maxima of the determinant of the Hessian: pores, ridge ends and bulges alike.
#include "qebMatcher/engine/qmDetect.h"

#include <algorithm>
#include <optional>

namespace qm {
namespace {

constexpr int32_t kResponseThreshold = 5592;
constexpr int32_t kMaxPerTile = kMaxCandidates / 4;
constexpr int32_t kImageBorder = 3;  // pixels along the image's edge that hold no keypoint
constexpr int32_t kSubpixelBits = 7;

struct Offset {
  int64_t x;
  int64_t y;
};

// The maximum is strict, so no two keypoints are ever neighbours and none needs suppressing.
bool isPeak(const int32_t* centre, int32_t width) {
  const int32_t* above = centre - width;
  const int32_t* below = centre + width;
  return *centre > std::max({above[-1], above[0], above[1], centre[-1], centre[1], below[-1], below[0], below[1]});
}

void qmCollectKeypoints(qmFeatureList_t& list, const qmLevel_t& level, int32_t x, int32_t y) {
  const int32_t at = y * level.width + x;
  qmFeature_t& keypoint = list[list.count++];
  keypoint = {};
  keypoint.flag = level.alongX[at] < 0 && level.alongY[at] < 0 ? 0 : 1;
  keypoint.response = level.response[at];
  keypoint.x = x * kOne;
  keypoint.y = y * kOne;
}

void qmFindExtrema(const qmLevel_t& level, qmFeatureList_t& list) {
  const int32_t limit = std::min(list.count + kMaxPerTile, kMaxCandidates);
  for (int32_t y = kMargin; y < level.height - kMargin; ++y) {
    const int32_t* row = level.response + y * level.width;
    for (int32_t x = kMargin; x < level.width - kMargin; ++x) {
      if (row[x] <= kResponseThreshold || !isPeak(row + x, level.width)) continue;
      if (list.count == limit) return;
      qmCollectKeypoints(list, level, x, y);
    }
  }
}

// Solves (xx xy; xy yy) * offset = gradient, in 128ths of a pixel.
std::optional<Offset> qmSolve2x2(int64_t xx, int64_t xy, int64_t yy, Offset gradient) {
  const int64_t determinant = (xx >> 4) * (yy >> 4) - (xy >> 4) * (xy >> 4);
  const int64_t divisor = determinant >> kSubpixelBits;
  if (divisor == 0 || -determinant >> kSubpixelBits == 0) return std::nullopt;
  return Offset{((gradient.x >> 4) * (yy >> 4) - (gradient.y >> 4) * (xy >> 4)) / divisor,
                ((gradient.y >> 4) * (xx >> 4) - (gradient.x >> 4) * (xy >> 4)) / divisor};
}

// Moves the keypoint to the top of the quadric through its neighbours; false when that is over a pixel away.
bool refine(qmFeature_t& keypoint, const qmLevel_t& level) {
  const int32_t* centre = level.response + roundToPixel(keypoint.y) * level.width + roundToPixel(keypoint.x);
  const int32_t* above = centre - level.width;
  const int32_t* below = centre + level.width;
  const std::optional<Offset> offset = qmSolve2x2(
      (centre[1] + centre[-1] - 2 * *centre) >> 2, (((below[1] + above[-1]) >> 2) - ((above[1] + below[-1]) >> 2)) >> 2,
      (*below + *above - 2 * *centre) >> 2, {-((centre[1] - centre[-1]) >> 1) >> 2, -((*below - *above) >> 1) >> 2});
  if (!offset || std::max(std::abs(offset->x), std::abs(offset->y)) > 1 << kSubpixelBits) return false;
  keypoint.x += static_cast<int32_t>(offset->x) * (kOne >> kSubpixelBits);
  keypoint.y += static_cast<int32_t>(offset->y) * (kOne >> kSubpixelBits);
  return true;
}

// Closes up the list behind `first` over the keypoints that `keep`, which may change them, refuses.
template <typename Keep>
void keepIf(qmFeatureList_t& list, int32_t first, Keep keep) {
  int32_t kept = first;
  for (int32_t i = first; i < list.count; ++i) {
    if (keep(list[i])) list[kept++] = list[i];
  }
  list.count = kept;
}

void qmRefineKeypoints(qmFeatureList_t& list, int32_t first, const qmLevel_t& level) {
  keepIf(list, first, [&](qmFeature_t& keypoint) { return refine(keypoint, level); });
}

void qmKeepInsideFeatures(qmFeatureList_t& list, int32_t first, const Image& image, const Tile& tile) {
  const auto inside = [](int32_t position, const TileSpan& span, int32_t extent) {
    const int32_t pixel = span.origin() + (position >> 16);
    return pixel >= kImageBorder && pixel < extent - kImageBorder;
  };
  keepIf(list, first, [&](qmFeature_t& keypoint) {
    keypoint.tile = tile.index;
    return inside(keypoint.x, tile.across, image.cols) && inside(keypoint.y, tile.down, image.rows);
  });
}

}  // namespace

bool qmDetectTile(const Image& image, const Tile& tile, qmFeatureList_t& list, qmArena_t arena) {
  qmLevel_t level;
  if (!qmPrepareTile(image, tile, arena, level)) return false;
  qmHessianResponse(level);

  const int32_t first = list.count;
  qmFindExtrema(level, list);
  qmRefineKeypoints(list, first, level);
  qmKeepInsideFeatures(list, first, image, tile);
  return true;
}

}  // namespace qm
