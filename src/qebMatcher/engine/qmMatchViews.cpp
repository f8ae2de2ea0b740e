#include "qebMatcher/engine/qmMatchViews.h"

#include <algorithm>

#include "qebMatcher/engine/qmAlign.h"
#include "qebMatcher/engine/qmTemplate.h"
#include "qebMatcher/engine/qmUpdate.h"

using namespace qm;

namespace {

constexpr int32_t kGoodMatchDistance = 26;

void qmMatchRecordInit(qmViewMatch_t* records, int32_t count) { std::fill_n(records, count, qmViewMatch_t{}); }
void qmLinksInit(qmViewLink_t* links, int32_t count) { std::fill_n(links, count, qmViewLink_t{}); }

bool countsMatches(const qmMatchOptions_t& options) { return options.update && options.staleThreshold != 0; }

bool openComparison(qmComparison_t& comparison, qmFeatureSet_t& probe, qmArena_t& arena) {
  const int32_t capacity = qmGetCapacity(comparison.tpl);
  comparison.view = qmArenaFeatureSet(&arena);
  comparison.links = take<qmViewLink_t>(arena, capacity);
  comparison.graph = makeViewGraph(arena, capacity);
  if (exhausted(arena) || !prepareProbe(comparison.probe, probe, arena)) return false;
  qmLinksInit(comparison.links, capacity);
  qmReadViewGraph(comparison.tpl, comparison.graph);
  return true;
}

// Returns whether the score was ever that of a strong match. From then on, views that propagation has already placed
// are spared the descriptor search.
bool compareViews(const qmComparison_t& comparison, qmViewMatch_t* records, const qmMatchOptions_t& options) {
  const int32_t views = comparison.graph->viewCount;
  bool strong = false;
  for (int32_t view = 0; view < views; ++view) {
    if (strong && !options.compareAllViews && hasTransform(comparison.links[view])) continue;

    qmViewMatch_t& record = records[view];
    qmCorrespondences_t matches;
    const bool aligned = qmLoadView(comparison.tpl, view, comparison.view) &&
                         qmMatchView(&comparison.probe, comparison.view, &record, &matches, comparison.exportsOf(view));
    record.combined = record.direct;
    if (options.enrolling) {
      qmResetWeakLink(&record);
      continue;
    }
    if (aligned) qmPropagate(&comparison, view, &record, &matches);
    if (countsMatches(options)) qmCountViewMatch(comparison.graph, view, &record);
    strong = strong || qmScoreViews(records, views, options.net, {}) > kStrongMatchThreshold;
  }
  return strong;
}

uint32_t learnFromProbe(const qmComparison_t& comparison, qmMatchResult_t& result, int32_t staleThreshold,
                        qmArena_t arena) {
  const uint32_t status = qmUpdateTemplate(&comparison, staleThreshold, &result.updatedView, arena);
  if (status != QM_OK) return status == QM_NOTHING_DONE ? QM_OK : status;
  result.updated = 1;
  qmSetUpdateCount(comparison.tpl, ++result.updateCount);
  return QM_OK;
}

}  // namespace

int32_t qm::matchScratchSize(int32_t rows, int32_t cols, int32_t capacity) {
  return kArenaFeatureSetSize + footprint<qmViewLink_t>(capacity) + viewGraphSize(capacity) +
         probeScratchSize(rows, cols) + updateScratchSize(capacity);
}

uint32_t qmMatchViews(qmViewMatch_t* records, qmMatchResult_t* result, qmFeatureSet_t* probe, qmContainer_t tpl,
                      const qmMatchOptions_t* options, qmArena_t arena) {
  qmComparison_t comparison{};
  comparison.tpl = tpl;
  comparison.exports = options->exports;
  if (!openComparison(comparison, *probe, arena)) return QM_NO_MEMORY;

  qmViewGraph_t& graph = *comparison.graph;
  qmMatchRecordInit(records, graph.viewCount);
  const bool strong = compareViews(comparison, records, *options);
  result->score = qmScoreViews(records, graph.viewCount, options->net, options->scoreOutputs);
  result->updateCount = qmGetUpdateCount(tpl);
  result->updated = 0;
  result->updatedView = -1;
  if (options->enrolling || !options->update || graph.viewCount == 0) return QM_OK;

  // Later views can pull a strong score down again, and a probe that ends up refused must not join the template.
  if (strong && result->score > kMatchThreshold && qmAnyStrongLink(comparison.links, graph.capacity)) {
    return learnFromProbe(comparison, *result, options->staleThreshold, arena);
  }
  if (countsMatches(*options)) {
    if (!qmWriteViewGraph(&graph, graph.viewCount, tpl, arena)) return QM_NO_MEMORY;
    result->updated = 1;
  }
  return QM_OK;
}

bool qmAnyStrongLink(const qmViewLink_t* links, int32_t capacity) {
  return std::any_of(links, links + capacity, qmIsStrongCell);
}

void qmCountViewMatch(const qmViewGraph_t* graph, int32_t view, const qmViewMatch_t* record) {
  qmViewInfo_t& info = graph->views[view];
  ++info.attempts;
  if (record->direct.count > kSmallOverlap && record->direct.meanDistance <= kGoodMatchDistance) ++info.goodMatches;
}

void qmResetWeakLink(qmViewMatch_t* record) {
  if (!qmIsStrongLink(record->direct.count, record->direct.meanDistance)) record->alignment = qmIdentity;
}
