/*
 * Turns an image into a bounded set of described features in two passes over its tiles. The first
 * pass gathers candidates; the list is then cut to the strongest and sorted by tile, so that the
 * second pass prepares each remaining tile once more and describes its features together.
 * Positions stay relative to the tile until then and become image pixels afterwards. A last sort
 * puts polarity 1 in front, which the stored form depends on.
 */
#include "qebMatcher/engine/qmExtract.h"

#include <algorithm>

#include "qebMatcher/engine/qmDescribe.h"
#include "qebMatcher/engine/qmDetect.h"
#include "qebMatcher/engine/qmSort.h"

using namespace qm;

namespace {

constexpr uint8_t kWeakStrength = 15;

int32_t qmFeatureCompareResponse(const qmFeature_t& a, const qmFeature_t& b) {
  // The swapped arguments put the stronger response first.
  return ascending(b.response, a.response);
}

int32_t qmFeatureCompareTile(const qmFeature_t& a, const qmFeature_t& b) {
  return a.tile != b.tile ? ascending(a.tile, b.tile) : qmFeatureCompareResponse(a, b);
}

// Never answers 0, which matters to the order of ties.
int32_t qmFeatureCompareFlag(const qmFeature_t& a, const qmFeature_t& b) {
  // Polarity 1 goes first, then the stronger response. Detection keeps only responses above a
  // positive threshold, so the difference of two cannot overflow.
  const int32_t lead = a.flag != b.flag ? b.flag - a.flag : b.response - a.response;
  return lead >= 0 ? 1 : -1;
}

void keepStrongestByTile(qmFeatureSet_t& set) {
  qmFeatureList_t& list = set.list;
  sort(list.records, list.count, qmFeatureCompareResponse);
  list.count = std::min(list.count, kMaxFeatures);
  sort(list.records, list.count, qmFeatureCompareTile);
  // Detection leaves the descriptor pointers null. Linking after the cut and the sort gives each
  // survivor its own slot, and the later sort by polarity carries the pointers along.
  linkDescriptors(set);
}

void qmTileToImage(qmFeature_t& feature, const Tile& tile) {
  feature.x = tile.across.origin() + (feature.x >> 16);
  feature.y = tile.down.origin() + (feature.y >> 16);
}

bool qmDescribeTile(const Image& image, const Tile& tile, const qmFeatureList_t& list, int32_t first, int32_t end,
                    qmArena_t arena) {
  qmLevel_t level;
  if (!qmPrepareTile(image, tile, arena, level)) return false;
  qmDescribeKeypoints(&list, &level, first, end);
  // Has to follow the description, which samples the level at positions within the tile.
  for (int32_t i = first; i < end; ++i) qmTileToImage(list[i], tile);
  return true;
}

}  // namespace

bool qmExtractTiles(const Image* image, qmFeatureSet_t* set, qmArena_t arena) {
  qmFeatureList_t& list = set->list;
  for (int32_t index = 0; index < kTileCount && list.count < kMaxCandidates; ++index) {
    if (!qmDetectTile(*image, tileOf(*image, index), list, arena)) return false;
  }
  keepStrongestByTile(*set);

  for (int32_t first = 0, end = 0; first < list.count; first = end) {
    while (end < list.count && list[end].tile == list[first].tile) ++end;
    if (!qmDescribeTile(*image, tileOf(*image, list[first].tile), list, first, end, arena)) return false;
  }

  sort(list.records, list.count, qmFeatureCompareFlag);
  list.flagged = static_cast<int32_t>(std::ranges::count(list, 1, &qmFeature_t::flag));
  return true;
}

uint32_t qmExtractFeatures(qmFeatureSet_t* set, const uint8_t* image, int32_t rows, int32_t cols, qmArena_t arena) {
  set->rows = rows;
  set->cols = cols;
  set->list.count = 0;
  const Image source{image, rows, cols};
  if (!qmExtractTiles(&source, set, arena)) return QM_NO_MEMORY;
  set->quality = static_cast<uint8_t>(qmFeatureQuality(&set->list));
  return QM_OK;
}

int32_t qmFeatureQuality(const qmFeatureList_t* list) {
  const auto distinct = std::ranges::count_if(*list, [](const qmFeature_t& f) { return f.strength > kWeakStrength; });
  return 100 * static_cast<int32_t>(distinct) / kMaxFeatures;
}

int32_t qmFeatureGridCoverage(const qmFeatureList_t* list, int32_t rows, int32_t cols, qmArena_t arena) {
  // The root is the spacing of kMaxFeatures evenly spread features; doubled, it makes a cell that
  // would hold about four of them. An image with fewer pixels than kMaxFeatures gives 0.
  const int32_t cellSize = 2 * isqrt(rows * cols / kMaxFeatures);
  if (cellSize == 0) return 0;
  const int32_t gridCols = cols / cellSize;
  const int32_t gridRows = rows / cellSize;
  const int32_t cells = gridCols * gridRows;
  if (cells == 0) return 0;

  auto* marks = take<uint8_t>(arena, cells);
  if (marks == nullptr) return -1;
  std::fill_n(marks, cells, 0);
  for (const qmFeature_t& feature : *list) {
    const int32_t col = feature.x / cellSize;
    const int32_t row = feature.y / cellSize;
    // The division leaves strips at the right and bottom edges outside the grid, and features
    // there do not count.
    if (col < gridCols && row < gridRows) marks[row * gridCols + col] = 1;
  }
  return 100 * static_cast<int32_t>(std::count(marks, marks + cells, 1)) / cells;
}
