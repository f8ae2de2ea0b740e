#pragma once

#include <array>
#include <cstdint>

#include "qebMatcher/engine/qmArena.h"
#include "qebMatcher/engine/qmChunk.h"
#include "qebMatcher/engine/qmTransform.h"
#include "qebMatcher/engine/qmViewStats.h"

// How one image lies on another, and how well they agreed. The default is a link that was never measured.
struct qmViewLink_t {
  uint8_t count = 0;       // correspondences
  uint8_t distance = 255;  // their mean
  qmTransform_t transform = qm::qmIdentity;
};

struct qmViewInfo_t {
  uint8_t cluster;
  uint8_t attempts;  // both counters wrap
  uint8_t goodMatches;
};

// How the views of a template lie on one another. Views that are connected form a cluster.
struct qmViewGraph_t {
  int32_t capacity;
  int32_t viewCount;
  int32_t clusterCount;
  uint8_t* order;  // in which the next rebuild numbers the clusters
  qmViewInfo_t* views;
  qmViewLink_t* cells;

  // Carries the coordinates of view `from` onto those of view `to`.
  [[nodiscard]] qmViewLink_t& cell(int32_t from, int32_t to) const { return cells[from * capacity + to]; }
};

namespace qm {

// A flag per view.
using ViewSet = std::array<bool, kMaxCapacity>;

inline constexpr int32_t kSmallOverlap = 30;  // correspondences; up to this many prove nothing

// Good enough to build on.
constexpr bool qmIsStrongLink(int32_t count, int32_t distance) { return count > kSmallOverlap && distance < 25; }
constexpr bool qmIsStrongCell(const qmViewLink_t& link) { return qmIsStrongLink(link.count, link.distance); }

// Good enough to look at the view's neighbours.
constexpr bool qmIsLooseMatch(int32_t count, int32_t distance) { return count > kSmallOverlap && distance < 28; }

constexpr bool hasTransform(const qmViewLink_t& link) { return qmIsTransformSet(link.transform); }
constexpr bool qmIsViewPlaced(const qmViewLink_t& link) { return link.transform.tx != 0 || link.transform.ty != 0; }

constexpr qmViewLink_t linkOf(const qmAgreement_t& agreement, const qmTransform_t& transform) {
  return {static_cast<uint8_t>(agreement.count), static_cast<uint8_t>(std::min(agreement.meanDistance, 255)),
          transform};
}

// What makeViewGraph takes from an arena, and what a rebuild borrows.
int32_t viewGraphSize(int32_t capacity);
int32_t rebuildScratchSize(int32_t capacity);

// A graph without views; null when the arena is too small.
qmViewGraph_t* makeViewGraph(qmArena_t& arena, int32_t capacity);

// Sets the cell, and the opposite one to the inverse.
void linkViews(const qmViewGraph_t& graph, int32_t from, int32_t to, const qmViewLink_t& link);

// Sets `visited` for every view that can be reached from `view` over cells that `isEdge` accepts.
void visitConnected(const qmViewGraph_t& graph, int32_t view, ViewSet& visited, bool (*isEdge)(const qmViewLink_t&));

// Gives the next cluster id to `start` and the views connected with it, unless it is among the `numbered`.
void numberCluster(qmViewGraph_t& graph, int32_t start, ViewSet& numbered, bool (*isEdge)(const qmViewLink_t&));

// Whether the chunk is the graph of a template with these numbers.
bool isValidViewGraph(const qmChunkCursor_t& chunk, int32_t views, int32_t capacity);

}  // namespace qm

// Works out the transforms between views that are only connected through others, and the clusters. False, with the
// graph unchanged, when the arena is too small.
QM_API bool qmRebuildViewGraph(qmViewGraph_t* graph, qmArena_t arena);

// Rebuilds the graph for this many views and writes its chunk. False, with the template unchanged, as above.
QM_API bool qmWriteViewGraph(qmViewGraph_t* graph, int32_t viewCount, qmContainer_t tpl, qmArena_t arena);

// Reads the chunk, if there is one, into a graph of the template's capacity.
QM_API void qmReadViewGraph(qmContainer_t tpl, qmViewGraph_t* graph);
