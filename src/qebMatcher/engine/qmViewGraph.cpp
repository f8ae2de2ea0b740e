/*
 * Keeps track of how the views of a template lie on one another: it lays the graph out in an
 * arena, derives the transforms between views that are linked only through others, numbers the
 * clusters, and moves the graph to and from its chunk. A rebuild finds the shortest routes first,
 * then chains transforms along them, and numbers clusters last, because these follow the completed
 * cells. Opposite cells hold inverse transforms, so the chunk stores one of each pair. The writer,
 * the reader and the validity check walk the same layout and have to change together.
 */
#include "qebMatcher/engine/qmViewGraph.h"

#include <algorithm>

#include "qebMatcher/engine/qmTemplate.h"

namespace qm {
namespace {

// The chunk: the order and the view records for the whole capacity, the view count, the cluster count, then the cells
// above the diagonal row by row, then zeros up to a length that depends on the capacity alone.
constexpr uint32_t chunkLength(int32_t capacity) {
  // Each pair gets at least 20 bytes and its link takes 18. For a capacity of 10 the length is 12
  // + 16 + 104 * 10 = 1068, of which a full graph uses 40 + 2 + 45 * 18 = 852.
  return static_cast<uint32_t>(((capacity + 3) & ~3) + 16 + (capacity / 2 * 20 + 4) * capacity);
}
// Ties kMaxCapacity to the largest capacity whose length fits 16 bits: 81 views need 65224 bytes,
// 82 would need 67668.
static_assert(chunkLength(kMaxCapacity) <= UINT16_MAX && chunkLength(kMaxCapacity + 1) > UINT16_MAX);

void putLink(qmChunkCursor_t* chunk, const qmViewLink_t& link) {
  qmPutByte(chunk, link.count);
  qmPutByte(chunk, link.distance);
  for (const int32_t word : {link.transform.cos, link.transform.sin, link.transform.tx, link.transform.ty}) {
    qmPutWord(chunk, static_cast<uint32_t>(word));
  }
}

// Braces evaluate their elements from left to right, so the fields are read in the order in which
// putLink wrote them. A call with parentheses would not guarantee that.
qmViewLink_t getLink(qmChunkCursor_t* chunk) {
  const auto word = [chunk] { return static_cast<int32_t>(qmGetWord(chunk)); };
  return {qmGetByte(chunk), qmGetByte(chunk), {word(), word(), word(), word()}};
}

// Anything else would fold a view onto a few probe features and count them many times over.
bool isRotation(const qmTransform_t& transform) {
  // The squared length may be off by 0.01, about half a percent in length. The identity of an
  // unmeasured link passes; four zero words do not.
  const double cos = transform.cos / double{kOne};
  const double sin = transform.sin / double{kOne};
  return std::abs(cos * cos + sin * sin - 1) < 0.01;
}

// The shortest way from one view to another.
struct Route {
  // Larger than any real route, which has fewer hops than there are views.
  static constexpr uint8_t kNone = 255;

  uint8_t hops;
  uint8_t next;  // the first view on the way
};

// Floyd and Warshall, counting hops.
void qmHopPaths(const qmViewGraph_t& graph, bool (*isEdge)(const qmViewLink_t&), Route* routes) {
  const int32_t count = graph.viewCount;
  for (int32_t from = 0; from < count; ++from) {
    for (int32_t to = 0; to < count; ++to) {
      const uint8_t hops = isEdge(graph.cell(from, to)) ? 1 : Route::kNone;
      routes[from * count + to] = {from == to ? uint8_t{0} : hops, static_cast<uint8_t>(to)};
    }
  }
  for (int32_t via = 0; via < count; ++via) {
    for (int32_t from = 0; from < count; ++from) {
      // A copy, since the loop below writes to the same row. If `via` cannot be reached, the sum
      // is at least 255 and replaces nothing.
      const Route start = routes[from * count + via];
      for (int32_t to = 0; to < count; ++to) {
        const int32_t hops = start.hops + routes[via * count + to].hops;
        // The way to `to` begins like the way to `via`, so its first step is taken over. With
        // links 0-1 and 1-2, the route from 0 to 2 becomes 2 hops with 1 as the next view.
        if (hops < routes[from * count + to].hops) routes[from * count + to] = {static_cast<uint8_t>(hops), start.next};
      }
    }
  }
}

// Follows the `next` entries from view to view, so a route must exist. For 0, 1, 2 it starts with
// the transform from 0 to 1 and applies that from 1 to 2 after it.
qmTransform_t qmChainTransforms(const qmViewGraph_t& graph, const Route* routes, int32_t from, int32_t to) {
  int32_t at = routes[from * graph.viewCount + to].next;
  qmTransform_t chain = graph.cell(from, at).transform;
  while (at != to) {
    const int32_t next = routes[at * graph.viewCount + to].next;
    qmComposeTransform(&chain, &graph.cell(at, next).transform, &chain);
    at = next;
  }
  return chain;
}

// Count and distance stay as they are, so a composed transform does not make a cell strong.
void qmSetLinkPair(const qmViewGraph_t& graph, int32_t from, int32_t to, const qmTransform_t& transform) {
  graph.cell(from, to).transform = transform;
  qmInvertTransform(&graph.cell(to, from).transform, &transform);
}

// Measured links are used first; transforms that were themselves composed only fill what is left.
void qmCompleteViewGraph(const qmViewGraph_t& graph, Route* routes) {
  for (const auto isEdge : {qmIsStrongCell, hasTransform}) {
    // Computed anew in the second pass, because the transforms filled in by the first are edges
    // now.
    qmHopPaths(graph, isEdge, routes);
    for (int32_t from = 0; from < graph.viewCount; ++from) {
      for (int32_t to = 0; to < graph.viewCount; ++to) {
        const uint8_t hops = routes[from * graph.viewCount + to].hops;
        // Skips the view itself, direct edges, views out of reach, and pairs that already have a
        // transform, even a weakly measured one. Chains run over direct edges only, so filling a
        // cell does not disturb the chains still to come in this pass.
        if (hops < 2 || hops == Route::kNone || hasTransform(graph.cell(from, to))) continue;
        qmSetLinkPair(graph, from, to, qmChainTransforms(graph, routes, from, to));
      }
    }
  }
}

void qmClusterViews(qmViewGraph_t& graph) {
  ViewSet numbered{};
  // Doubles as the next id to hand out, so it has to restart at zero.
  graph.clusterCount = 0;
  const auto numberClusterOf = [&](int32_t view) { numberCluster(graph, view, numbered, hasTransform); };
  std::for_each_n(graph.order, graph.viewCount, numberClusterOf);
  // A view added since the last rebuild is not in the order yet.
  for (int32_t view = 0; view < graph.viewCount; ++view) numberClusterOf(view);
}

}  // namespace

// Has to list the same blocks as makeViewGraph takes.
int32_t viewGraphSize(int32_t capacity) {
  return footprint<qmViewGraph_t>() + footprint<uint8_t>(capacity) + footprint<qmViewInfo_t>(capacity) +
         footprint<qmViewLink_t>(square(capacity));
}

int32_t rebuildScratchSize(int32_t capacity) { return footprint<Route>(square(capacity)); }

qmViewGraph_t* makeViewGraph(qmArena_t& arena, int32_t capacity) {
  auto* graph = take<qmViewGraph_t>(arena);
  auto* order = take<uint8_t>(arena, capacity);
  auto* views = take<qmViewInfo_t>(arena, capacity);
  auto* cells = take<qmViewLink_t>(arena, square(capacity));
  // One check covers all four blocks, and nothing is written before it.
  if (exhausted(arena)) return nullptr;
  std::fill_n(order, capacity, 0);
  std::fill_n(views, capacity, qmViewInfo_t{});
  std::fill_n(cells, square(capacity), qmViewLink_t{});
  *graph = {capacity, 0, 0, order, views, cells};
  return graph;
}

void linkViews(const qmViewGraph_t& graph, int32_t from, int32_t to, const qmViewLink_t& link) {
  graph.cell(from, to) = link;
  graph.cell(to, from) = link;
  // Comes after both copies, as it replaces the opposite transform with the inverse. The inverse
  // of the identity is the identity, so an unmeasured link stays unknown both ways.
  qmSetLinkPair(graph, from, to, link.transform);
}

void visitConnected(const qmViewGraph_t& graph, int32_t view, ViewSet& visited, bool (*isEdge)(const qmViewLink_t&)) {
  // Marked before the recursion, so cycles end and the depth is at most the number of views.
  visited[static_cast<size_t>(view)] = true;
  for (int32_t other = 0; other < graph.viewCount; ++other) {
    if (!visited[static_cast<size_t>(other)] && isEdge(graph.cell(view, other))) {
      visitConnected(graph, other, visited, isEdge);
    }
  }
}

void numberCluster(qmViewGraph_t& graph, int32_t start, ViewSet& numbered, bool (*isEdge)(const qmViewLink_t&)) {
  // The order may hold entries past the view count or repeat a view; both are passed over here.
  if (start >= graph.viewCount || numbered[static_cast<size_t>(start)]) return;
  // Tells the views reached now from those of earlier clusters, which keep their ids.
  const ViewSet before = numbered;
  visitConnected(graph, start, numbered, isEdge);
  for (size_t view = 0; view < static_cast<size_t>(graph.viewCount); ++view) {
    if (numbered[view] && !before[view]) graph.views[view].cluster = static_cast<uint8_t>(graph.clusterCount);
  }
  ++graph.clusterCount;
}

bool isValidViewGraph(const qmChunkCursor_t& chunk, int32_t views, int32_t capacity) {
  // The length comes first, as the reads below rely on it.
  if (lengthOf(chunk) != chunkLength(capacity)) return false;
  if (std::any_of(chunk.data, chunk.data + capacity, [views](uint8_t view) { return view >= views; })) return false;

  qmChunkCursor_t in = chunk;
  // Skips the order and the view records, four bytes per view of the capacity.
  in.position = static_cast<uint32_t>(capacity) * (1 + uint32_t{sizeof(qmViewInfo_t)});
  if (qmGetByte(&in) != views || qmGetByte(&in) > views) return false;
  for (int32_t pair = 0; pair < views * (views - 1) / 2; ++pair) {
    if (!isRotation(getLink(&in).transform)) return false;
  }
  return true;
}

}  // namespace qm

using namespace qm;

bool qmRebuildViewGraph(qmViewGraph_t* graph, qmArena_t arena) {
  auto* routes = take<Route>(arena, square(graph->viewCount));
  if (routes == nullptr) return false;
  qmCompleteViewGraph(*graph, routes);
  qmClusterViews(*graph);
  // Set only after the clusters are numbered, so it takes effect at the next rebuild: three views
  // leave 2, 1, 0.
  for (int32_t i = 0; i < graph->viewCount; ++i) graph->order[i] = static_cast<uint8_t>(graph->viewCount - 1 - i);
  return true;
}

bool qmWriteViewGraph(qmViewGraph_t* graph, int32_t viewCount, qmContainer_t tpl, qmArena_t arena) {
  graph->viewCount = viewCount;
  // Done before the chunk is reserved, so that a failure leaves the template alone.
  if (!qmRebuildViewGraph(graph, arena)) return false;

  const uint32_t length = chunkLength(graph->capacity);
  qmChunkCursor_t chunk = qmChunkReserve(tpl, kTagViewGraph, length);
  // Clears the space of absent links too, so the bytes depend on the graph alone.
  std::fill_n(chunk.data, length, 0);
  qmPutBytes(&chunk, graph->order, static_cast<uint32_t>(graph->capacity));
  for (int32_t view = 0; view < graph->capacity; ++view) {
    const qmViewInfo_t& info = graph->views[view];
    for (const uint8_t byte : {info.cluster, info.attempts, info.goodMatches}) qmPutByte(&chunk, byte);
  }
  qmPutByte(&chunk, static_cast<uint8_t>(viewCount));
  qmPutByte(&chunk, static_cast<uint8_t>(graph->clusterCount));
  for (int32_t from = 0; from < viewCount; ++from) {
    for (int32_t to = from + 1; to < viewCount; ++to) putLink(&chunk, graph->cell(from, to));
  }
  setLength(chunk, length);
  return true;
}

void qmReadViewGraph(qmContainer_t tpl, qmViewGraph_t* graph) {
  qmChunkCursor_t chunk;
  // Without a chunk the graph stays as the caller made it.
  if (!qmChunkFind(tpl, kTagViewGraph, &chunk) || lengthOf(chunk) == 0) return;
  qmGetBytes(&chunk, graph->order, static_cast<uint32_t>(graph->capacity));
  for (int32_t view = 0; view < graph->capacity; ++view) {
    graph->views[view] = {qmGetByte(&chunk), qmGetByte(&chunk), qmGetByte(&chunk)};
  }
  // Needed before the links, whose number follows from it: three views have 0-1, 0-2 and 1-2.
  // linkViews restores the opposite cells.
  graph->viewCount = qmGetByte(&chunk);
  graph->clusterCount = qmGetByte(&chunk);
  for (int32_t from = 0; from < graph->viewCount; ++from) {
    for (int32_t to = from + 1; to < graph->viewCount; ++to) linkViews(*graph, from, to, getLink(&chunk));
  }
}
