#include "qebMatcher/engine/extras/qmGraphTools.h"

#include "qebMatcher/engine/qmSort.h"

using namespace qm;

namespace {

float squaredDifference(const qmTransform_t& a, const qmTransform_t& b) {
  float sum = 0;
  for (const int32_t difference : {a.cos - b.cos, a.sin - b.sin, a.tx - b.tx, a.ty - b.ty}) {
    const float real = static_cast<float>(difference) / kOne;
    sum += real * real;
  }
  return sum;
}

template <typename T>
int32_t compareAt(const void* a, const void* b, size_t index) {
  return ascending(static_cast<const T*>(a)[index], static_cast<const T*>(b)[index]);
}

int32_t thenBy(int32_t first, int32_t second) { return first != 0 ? first : second; }

}  // namespace

void qmComposeInto(const qmViewGraph_t* graph, int32_t from, int32_t to, qmTransform_t* placements) {
  qmComposeTransform(&placements[to], &placements[from], &graph->cell(to, from).transform);
}

float qmGraphCycleError(const qmViewGraph_t* graph) {
  float sum = 0;
  int32_t triples = 0;
  for (int32_t first = 0; first < graph->viewCount; ++first) {
    for (int32_t middle = first + 1; middle < graph->viewCount; ++middle) {
      for (int32_t last = middle + 1; last < graph->viewCount; ++last) {
        const qmViewLink_t& there = graph->cell(first, middle);
        const qmViewLink_t& onward = graph->cell(middle, last);
        const qmViewLink_t& direct = graph->cell(first, last);
        if (!hasTransform(there) || !hasTransform(onward) || !hasTransform(direct)) continue;
        qmTransform_t detour;
        qmComposeTransform(&detour, &onward.transform, &there.transform);
        sum += squaredDifference(detour, direct.transform);
        ++triples;
      }
    }
  }
  return triples == 0 ? 0 : sum / static_cast<float>(triples);
}

int32_t qmGraphHasLinks(const qmViewGraph_t* graph) { return graph->viewCount < 2 ? -1 : 0; }

void qmClusterByUnion(qmViewGraph_t* graph) {
  ViewSet numbered{};
  graph->clusterCount = 0;
  for (int32_t view = 0; view < graph->viewCount; ++view) numberCluster(*graph, view, numbered, qmIsStrongCell);
}

void qmVisitStrong(const qmViewGraph_t* graph, int32_t view, ViewSet* visited) {
  *visited = {};
  qmVisitStrongFrom(graph, view, visited);
}

void qmVisitStrongFrom(const qmViewGraph_t* graph, int32_t view, ViewSet* visited) {
  visitConnected(*graph, view, *visited, qmIsStrongCell);
}

int32_t qmCountComponents(const qmViewGraph_t* graph) {
  ViewSet visited{};
  int32_t components = 0;
  for (int32_t view = 0; view < graph->viewCount; ++view) {
    if (visited[static_cast<size_t>(view)]) continue;
    visitConnected(*graph, view, visited, hasTransform);
    ++components;
  }
  return components;
}

bool qmClusterSearch(qmViewGraph_t* graph, bool (*again)(const qmViewGraph_t*),
                     int32_t (*key)(const qmViewGraph_t*, int32_t view), qmArena_t arena) {
  while (again(graph)) {
    if (!qmRebuildViewGraph(graph, arena)) return false;
    sort(graph->order, graph->viewCount, [=](uint8_t a, uint8_t b) { return ascending(key(graph, a), key(graph, b)); });
  }
  return true;
}

int32_t qmLinkViewsByRecords(const qmViewGraph_t* graph, const qmViewMatch_t* records) {
  const auto isFirm = [records](int32_t view) {
    return records[view].direct.count >= 800 && records[view].direct.meanDistance < 150;
  };
  int32_t linked = 0;
  for (int32_t from = 0; from < graph->viewCount; ++from) {
    for (int32_t to = from + 1; to < graph->viewCount; ++to) {
      if (graph->views[from].cluster == graph->views[to].cluster || !isFirm(from) || !isFirm(to)) continue;
      qmViewLink_t link;
      qmInvertTransform(&link.transform, &records[to].alignment);
      qmComposeTransform(&link.transform, &link.transform, &records[from].alignment);
      linkViews(*graph, from, to, link);
      ++linked;
    }
  }
  return linked;
}

int32_t qmIntCompare(const void* a, const void* b) { return compareAt<int32_t>(a, b, 0); }
int32_t qmIntCompareAlias(const void* a, const void* b) { return qmIntCompare(a, b); }

int32_t qmPairCompare(const void* a, const void* b) { return thenBy(qmIntCompare(a, b), compareAt<int32_t>(a, b, 1)); }

int32_t qmPairCompareDescending(const void* a, const void* b) {
  return thenBy(qmIntCompare(b, a), compareAt<int32_t>(a, b, 1));
}

int32_t qmViewOrderCompareAscending(const void* a, const void* b) {
  return thenBy(compareAt<uint8_t>(a, b, 0), compareAt<uint8_t>(a, b, 1));
}
