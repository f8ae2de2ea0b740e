#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmProbe.h"
#include "qebMatcher/engine/qmScore.h"
#include "qebMatcher/engine/qmViewGraph.h"

// One probe against one template, while it is being worked on. All of it lives in the arena.
struct qmComparison_t {
  qmContainer_t tpl;
  qmProbe_t probe;
  qmViewGraph_t* graph;
  qmFeatureSet_t* view;  // the one last loaded
  qmViewLink_t* links;   // per view of the capacity: how it lies on the probe, as far as is known
  qmPairExports_t exports;

  [[nodiscard]] qmPairExports_t exportsOf(int32_t index) const {
    return exports.view == nullptr ? exports : qmPairExports_t{exports.view + index, exports.probe};
  }
};

struct qmMatchOptions_t {
  bool enrolling;  // only relate the probe to each view: no propagation, no update
  bool update;
  bool compareAllViews;
  int32_t staleThreshold;
  const qmScoreNet_t* net;
  qmScoreOutputs_t scoreOutputs;
  qmPairExports_t exports;
};

// Compares the probe with every view of a valid template, leaving a record per view, and updates the template when
// the options and the score allow. QM_NO_MEMORY, with the template unchanged, when the arena is too small.
QM_API uint32_t qmMatchViews(qmViewMatch_t* records, qmMatchResult_t* result, qmFeatureSet_t* probe, qmContainer_t tpl,
                             const qmMatchOptions_t* options, qmArena_t arena);

// Carries the alignment of a directly matched view to its neighbours in the graph and theirs, and adds what they share
// with the probe to the record's combined statistics. `matches` are the view's own.
QM_API void qmPropagate(const qmComparison_t* comparison, int32_t view, qmViewMatch_t* record,
                        const qmCorrespondences_t* matches);

// Places the remaining views of every cluster in which one view lies firmly on the probe.
QM_API void qmPropagateLinks(qmViewLink_t* links, const qmViewGraph_t* graph);

QM_API bool qmAnyStrongLink(const qmViewLink_t* links, int32_t capacity);

// Counts an attempt, and perhaps a good match, towards the view's staleness.
QM_API void qmCountViewMatch(const qmViewGraph_t* graph, int32_t view, const qmViewMatch_t* record);

// Forgets an alignment that is too weak to go into the graph.
QM_API void qmResetWeakLink(qmViewMatch_t* record);

namespace qm {

// The most that qmMatchViews takes from the arena.
int32_t matchScratchSize(int32_t rows, int32_t cols, int32_t capacity);

}  // namespace qm
