// Once one view lies on the probe, the graph says where its neighbours lie, without any descriptor search. For the
// right finger they agree with the probe as well; for a chance alignment they do not.
#include <algorithm>

#include "qebMatcher/engine/qmMatchViews.h"
#include "qebMatcher/engine/qmTemplate.h"

using namespace qm;

namespace {

constexpr int32_t kRounds = 2;

void mergeInto(qmAgreement_t& combined, const qmAgreement_t& more) {
  if (more.count == 0) return;
  const int32_t total = combined.count + more.count;
  const auto mean = [&](int32_t qmAgreement_t::*field) {
    return (combined.*field * combined.count + more.*field * more.count) / total;
  };
  combined = {total, mean(&qmAgreement_t::meanDistance), mean(&qmAgreement_t::meanAngle),
              mean(&qmAgreement_t::weightedDistance)};
}

class Propagation {
 public:
  Propagation(const qmComparison_t& comparison, qmViewMatch_t& record)
      : comparison_{comparison},
        record_{record},
        strict_{qmIsStrongLink(record.direct.count, record.direct.meanDistance)} {}

  void run(int32_t start, const qmCorrespondences_t& matches) {
    qmMarkMatched(matches);
    listed_[static_cast<size_t>(start)] = true;
    reached_[reachedCount_++] = {start, record_.alignment};

    int32_t frontier = 0;
    for (int32_t round = 0; round < kRounds; ++round) {
      const int32_t frontierEnd = reachedCount_;
      for (; frontier < frontierEnd; ++frontier) qmPropagateFrontier(reached_[frontier]);
    }
  }

 private:
  struct PlacedView {
    int32_t index;
    qmTransform_t ontoProbe;
  };

  void qmPropagateFrontier(const PlacedView& source) {
    const qmViewGraph_t& graph = *comparison_.graph;
    for (int32_t index = 0; index < graph.viewCount; ++index) {
      bool& listed = listed_[static_cast<size_t>(index)];
      if (listed || !qmIsStrongCell(graph.cell(source.index, index))) continue;
      listed = true;
      PlacedView neighbour{index, {}};
      qmComposeTransform(&neighbour.ontoProbe, &source.ontoProbe, &graph.cell(index, source.index).transform);
      qmPropagateViews(neighbour);
    }
  }

  void qmPropagateViews(const PlacedView& view) {
    if (!qmLoadView(comparison_.tpl, view.index, comparison_.view)) return;
    qmCorrespondences_t matches;
    findCorrespondences(matches, *comparison_.view, comparison_.probe, view.ontoProbe);
    qmExportPairs(matches, *comparison_.view, *comparison_.probe.set, comparison_.exportsOf(view.index));

    mergeInto(record_.combined, agreementOnNewFeatures(matches));
    qmMarkMatched(matches);
    const qmViewLink_t link = linkOf(agreementOf(matches), view.ontoProbe);
    if (strict_ && qmIsStrongCell(link)) comparison_.links[view.index] = link;
    if (matches.count + matches.unmatchedCount > 0) reached_[reachedCount_++] = view;
  }

  // A probe feature is evidence only once, however many views show it.
  [[nodiscard]] qmAgreement_t agreementOnNewFeatures(const qmCorrespondences_t& matches) const {
    qmCorrespondences_t fresh;
    const auto isUsed = [this](const qmCorrespondence_t& match) { return used_[match.probeIndex]; };
    fresh.count = static_cast<int32_t>(std::ranges::remove_copy_if(matches, fresh.items, isUsed).out - fresh.items);
    return agreementOf(fresh);
  }

  void qmMarkMatched(const qmCorrespondences_t& matches) {
    for (const qmCorrespondence_t& match : matches) used_[match.probeIndex] = true;
  }

  const qmComparison_t& comparison_;
  qmViewMatch_t& record_;
  bool strict_;  // only a strong start may place other views
  ViewSet listed_{};
  std::array<bool, kMaxFeatures> used_{};
  PlacedView reached_[kMaxCapacity]{};
  int32_t reachedCount_ = 0;
};

}  // namespace

void qmPropagate(const qmComparison_t* comparison, int32_t view, qmViewMatch_t* record,
                 const qmCorrespondences_t* matches) {
  if (!qmIsLooseMatch(record->direct.count, record->direct.meanDistance)) return;
  comparison->links[view] = linkOf(record->direct, record->alignment);
  Propagation{*comparison, *record}.run(view, *matches);
  qmPropagateLinks(comparison->links, comparison->graph);
}

void qmPropagateLinks(qmViewLink_t* links, const qmViewGraph_t* graph) {
  for (int32_t anchor = 0; anchor < graph->viewCount; ++anchor) {
    if (!qmIsStrongCell(links[anchor])) continue;
    for (int32_t view = 0; view < graph->viewCount; ++view) {
      const qmTransform_t& ontoAnchor = graph->cell(view, anchor).transform;
      if (view != anchor && graph->views[view].cluster == graph->views[anchor].cluster &&
          qmIsTransformSet(ontoAnchor) && !hasTransform(links[view])) {
        qmComposeTransform(&links[view].transform, &links[anchor].transform, &ontoAnchor);
      }
    }
  }
}
