#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmViewGraph.h"

// Places view `to` in the frame in which `placements` already holds view `from`.
QM_API void qmComposeInto(const qmViewGraph_t* graph, int32_t from, int32_t to, qmTransform_t* placements);

// How far the graph contradicts itself: the mean squared difference, over all connected triples of views, between the
// way through the middle one and the direct way. Translations count in pixels, rotations in radians.
QM_API float qmGraphCycleError(const qmViewGraph_t* graph);

// 0 when there are at least two views, else -1.
QM_API int32_t qmGraphHasLinks(const qmViewGraph_t* graph);

// Renumbers the clusters over strong cells only, in the order of their first views.
QM_API void qmClusterByUnion(qmViewGraph_t* graph);

// Marks the views that strong cells connect with this one. The first form starts from an empty set.
QM_API void qmVisitStrong(const qmViewGraph_t* graph, int32_t view, qm::ViewSet* visited);
QM_API void qmVisitStrongFrom(const qmViewGraph_t* graph, int32_t view, qm::ViewSet* visited);

// The groups of views that are connected by any transform.
QM_API int32_t qmCountComponents(const qmViewGraph_t* graph);

// While `again` holds, rebuilds the graph and then orders its views by ascending key. False when the arena is too
// small.
QM_API bool qmClusterSearch(qmViewGraph_t* graph, bool (*again)(const qmViewGraph_t*),
                            int32_t (*key)(const qmViewGraph_t*, int32_t view), qmArena_t arena);

// Links views of different clusters that both lie very firmly on one probe. Returns the number of new links.
QM_API int32_t qmLinkViewsByRecords(const qmViewGraph_t* graph, const qmViewMatch_t* records);

// Comparators for qmSort: of words (the alias for records that begin with one), of pairs of words, of pairs of bytes.
QM_API int32_t qmIntCompare(const void* a, const void* b);
QM_API int32_t qmIntCompareAlias(const void* a, const void* b);
QM_API int32_t qmPairCompare(const void* a, const void* b);
QM_API int32_t qmPairCompareDescending(const void* a, const void* b);  // descending in the first word only
QM_API int32_t qmViewOrderCompareAscending(const void* a, const void* b);
