#include "qebMatcher/engine/qmUpdate.h"

#include <algorithm>

#include "qebMatcher/engine/qmTemplate.h"

using namespace qm;

namespace {

constexpr int32_t kNoView = -1;

// How many images cover each 8 x 8 patch of the finger, in the probe's frame with the probe in the middle. A turned
// view may put two of its grid points into one cell; it still counts once there, when it is added and when it is taken
// away, or a cell would lose more than it was given and wrap around to look covered.
class Mosaic {
 public:
  void qmPaintViews(const qmViewLink_t* links, int32_t count, int32_t cols, int32_t rows) {
    cols_ = cols;
    rows_ = rows;
    cells_.fill(0);
    visited_.fill(0);
    pass_ = 0;
    for (int32_t view = 0; view < count; ++view) {
      if (qmIsViewPlaced(links[view])) forEachCellUnder(links[view].transform, [this](size_t cell) { ++cells_[cell]; });
    }
  }

  void qmPaintProbe() {
    forEachCellUnder(qmIdentity, [this](size_t cell) { ++cells_[cell]; });
  }

  [[nodiscard]] int32_t qmCountCovered() const {
    return static_cast<int32_t>(std::ranges::count_if(cells_, [](uint8_t images) { return images != 0; }));
  }

  void qmRemoveViewCells(const qmViewLink_t& link) {
    forEachCellUnder(link.transform, [this](size_t cell) { --cells_[cell]; });
  }

  void qmRestoreCells(const qmViewLink_t& link) {
    forEachCellUnder(link.transform, [this](size_t cell) { ++cells_[cell]; });
  }

 private:
  static constexpr int32_t kSide = 120;
  static constexpr int32_t kCellSize = 8;

  template <typename Visit>
  void forEachCellUnder(const qmTransform_t& ontoProbe, Visit visit) {
    if (++pass_ == 0) {  // the marks of 255 passes are used up
      visited_.fill(0);
      pass_ = 1;
    }
    for (int32_t y = 0; y < rows_; y += kCellSize) {
      for (int32_t x = 0; x < cols_; x += kCellSize) {
        const qmPoint_t at = qmApplyTransform(&ontoProbe, {x, y});
        const int32_t col = kSide / 2 - cols_ / (2 * kCellSize) + at.x / kCellSize;
        const int32_t row = kSide / 2 - rows_ / (2 * kCellSize) + at.y / kCellSize;
        if (col < 0 || col >= kSide || row < 0 || row >= kSide) continue;
        const auto cell = static_cast<size_t>(row * kSide + col);
        if (visited_[cell] == pass_) continue;
        visited_[cell] = pass_;
        visit(cell);
      }
    }
  }

  int32_t cols_;
  int32_t rows_;
  uint8_t pass_;
  std::array<uint8_t, size_t{kSide} * kSide> cells_;
  std::array<uint8_t, size_t{kSide} * kSide> visited_;  // the pass that last reached each cell
};

// A view that is connected to no other and has never matched in more than `threshold` attempts.
int32_t qmFindStaleView(const qmViewGraph_t& graph, int32_t threshold) {
  const qmViewInfo_t* first = graph.views;
  const qmViewInfo_t* end = first + graph.viewCount;
  for (int32_t cluster = 0; cluster < graph.clusterCount; ++cluster) {
    if (std::ranges::count(first, end, cluster, &qmViewInfo_t::cluster) != 1) continue;
    const qmViewInfo_t* loner = std::ranges::find(first, end, cluster, &qmViewInfo_t::cluster);
    if (loner->attempts > threshold && loner->goodMatches == 0) return static_cast<int32_t>(loner - first);
  }
  return kNoView;
}

// The template never ends up covering less of the finger than it did, unless a stale view goes.
int32_t qmChooseReplacement(const qmComparison_t& comparison, int32_t staleThreshold, Mosaic& mosaic) {
  const qmViewGraph_t& graph = *comparison.graph;
  int32_t cols = 0;
  int32_t rows = 0;
  qmGetImageSize(comparison.tpl, &cols, &rows);
  mosaic.qmPaintViews(comparison.links, graph.viewCount, cols, rows);
  int32_t mostCovered = mosaic.qmCountCovered();
  mosaic.qmPaintProbe();

  if (staleThreshold != 0 && mosaic.qmCountCovered() > mostCovered) {
    const int32_t stale = qmFindStaleView(graph, staleThreshold);
    if (stale != kNoView) return stale;
  }

  int32_t chosen = kNoView;
  for (int32_t view = 0; view < graph.viewCount; ++view) {
    const qmViewLink_t& link = comparison.links[view];
    if (!qmIsViewPlaced(link)) continue;
    mosaic.qmRemoveViewCells(link);
    const int32_t covered = mosaic.qmCountCovered();
    mosaic.qmRestoreCells(link);
    if (covered >= mostCovered) {
      mostCovered = covered;
      chosen = view;
    }
  }
  return chosen;
}

// The slot keeps its match counters.
void qmRelinkView(const qmViewGraph_t& graph, int32_t slot, const qmViewLink_t* links) {
  for (int32_t view = 0; view < graph.capacity; ++view) {
    if (view != slot) linkViews(graph, view, slot, hasTransform(links[view]) ? links[view] : qmViewLink_t{});
  }
}

}  // namespace

int32_t qm::updateScratchSize(int32_t capacity) {
  return footprint<Mosaic>() + footprint<uint8_t>(kFeatureBufferSize) + rebuildScratchSize(capacity);
}

uint32_t qmUpdateTemplate(const qmComparison_t* comparison, int32_t staleThreshold, int32_t* chosen, qmArena_t arena) {
  *chosen = kNoView;
  if (arena.remaining < updateScratchSize(comparison->graph->capacity)) return QM_NO_MEMORY;
  auto* mosaic = take<Mosaic>(arena);
  auto* features = take<uint8_t>(arena, kFeatureBufferSize);

  qmViewGraph_t& graph = *comparison->graph;
  const bool full = graph.viewCount == graph.capacity;
  *chosen = full ? qmChooseReplacement(*comparison, staleThreshold, *mosaic) : graph.viewCount;
  if (*chosen == kNoView) return QM_NOTHING_DONE;
  if (!full) ++graph.viewCount;

  qmChunkCursor_t chunk = qmChunkBegin(features, kTagFirstView);
  qmSerializeFeatureSet(comparison->probe.set, &chunk);
  qmStoreViewFeatures(comparison->tpl, features, *chosen + 1);
  qmSetViewCount(comparison->tpl, graph.viewCount);

  // Writing rebuilds once more, which numbers the clusters in the order that includes the new view. Neither can fail:
  // their scratch memory was checked for above.
  qmRelinkView(graph, *chosen, comparison->links);
  qmRebuildViewGraph(&graph, arena);
  qmWriteViewGraph(&graph, graph.viewCount, comparison->tpl, arena);
  return QM_OK;
}
