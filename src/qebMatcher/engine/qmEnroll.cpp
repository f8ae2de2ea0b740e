// The entry points for enrollment.
#include <algorithm>

#include "qebMatcher/engine/qmState.h"
#include "qebMatcher/engine/qmTemplate.h"

using namespace qm;

namespace {

// An image that shares more correspondences than this with a stored view adds nothing. No image has 500.
int32_t qmRedundancyThreshold(int32_t level) {
  if (level == 0) return 500;
  // Levels other than 0 and 1, negative ones included, get the lowest threshold.
  return level == 1 ? 200 : 150;
}

void reportTemplate(const qmContext_t& context, qmContainer_t tpl, qmEnrollStats_t& stats) {
  const int32_t errors = context.state->errors;
  // Without the first test, an errorLimit of 0 would report an error for a run that had none.
  stats.error = errors > 0 && errors >= context.parameters->errorLimit ? 1 : 0;
  stats.bytesUsed = usedLength(tpl);
  stats.views = static_cast<uint32_t>(qmGetViewCount(tpl));
}

void reportProgress(const qmParameters_t& parameters, qmContainer_t tpl, qmEnrollStats_t& stats) {
  constexpr int32_t kMaskBits = 16;
  const int32_t views = qmGetViewCount(tpl);
  stats.redundantCount = qmGetRedundantCount(tpl);
  // With keepRedundant set, redundant views are stored, so views counts them and they have to come
  // off again. redundantCount also rises for images that did not fit, so the difference can fall
  // below zero. With 10 views, 3 redundant, and enrollViews 20, useful is 7 and the progress 35
  // percent.
  const int32_t useful = std::clamp(views - (parameters.keepRedundant != 0 ? stats.redundantCount : 0), 0, views);
  // One low bit per stored view, redundant or not: 5 views give 31. With 16 bits the shift gives
  // 65536, which less 1 still fits the field.
  stats.progressMask = static_cast<uint16_t>((1 << std::min({parameters.enrollViews, views, kMaskBits})) - 1);
  stats.progressPercent = static_cast<uint8_t>(std::min(useful * 100 / parameters.enrollViews, 100));
}

uint16_t connectivityPercent(int32_t views, int32_t clusters) {
  // One cluster gives 100, and as many clusters as views give 0: 5 views in 2 clusters give 100 -
  // 100 / 4 = 75. A single view would divide by zero.
  if (views < 2 || clusters < 1 || clusters > views) return 0;
  return static_cast<uint16_t>(100 - (clusters - 1) * 100 / (views - 1));
}

// One image on its way into a template.
class EnrollStep {
 public:
  EnrollStep(const qmContext_t& context, qmContainer_t tpl, uint8_t* features, qmEnrollStats_t& stats)
      : context_{context},
        state_{*context.state},
        parameters_{*context.parameters},
        tpl_{tpl},
        features_{features},
        stats_{stats},
        arena_{*context.arena},
        views_{qmGetViewCount(tpl)} {}

  uint32_t run(int32_t rows, int32_t cols) {
    // The template already has its views: -1 marks quality and redundancy as not measured, and no
    // rejection is counted.
    if (views_ >= parameters_.enrollViews) {
      stats_.quality = -1;
      stats_.redundant = -1;
      return QM_NOTHING_DONE;
    }

    const bool poor = checkQuality();
    if (const uint32_t status = relateToViews(); status != QM_OK) return status;
    const bool redundant = checkRedundancy();
    const bool fits = usedLength(tpl_) + lengthOf(qmChunkCursorInit(features_)) <=
                      static_cast<uint32_t>(templateSize(parameters_.capacity));
    const bool rejected = poor || redundant || !fits;
    stats_.rejected = rejected ? 1 : 0;
    // A redundant image kept under keepRedundant is stored with stats_.rejected still 1. The other
    // rejections return QM_OK too, so the caller has to read the stats to learn of them.
    if (rejected && !(redundant && fits && parameters_.keepRedundant != 0)) return QM_OK;
    return storeView(rows, cols);
  }

 private:
  // True when it is too low.
  bool checkQuality() {
    qmChunkCursor_t chunk = qmChunkCursorInit(features_);
    stats_.quality = qmReadFeatureSetQuality(&chunk);
    if (stats_.quality >= parameters_.minQuality) return false;
    ++state_.rejectedImages;
    return true;
  }

  uint32_t relateToViews() {
    // records_ stays null here. checkRedundancy then searches an empty range, so a first image is
    // never redundant.
    if (views_ == 0) return QM_OK;
    qmMatchResult_t result{};
    const uint32_t status = compareWithTemplate(context_, features_, tpl_, true, arena_, records_, result);
    if (status != QM_OK) return status;
    stats_.alignmentX = records_[views_ - 1].alignment.tx >> 16;
    stats_.alignmentY = records_[views_ - 1].alignment.ty >> 16;
    return QM_OK;
  }

  // True when the image adds nothing. After enough rejections the user is no longer held up for that.
  bool checkRedundancy() {
    const int32_t threshold = qmRedundancyThreshold(parameters_.redundancyLevel);
    const auto repeats = [threshold](const qmViewMatch_t& record) { return record.direct.count > threshold; };
    // The comparison is strict: at level 1, 200 shared correspondences pass and 201 do not. With
    // rejectLimit 3 and two rejections so far, a poor image has already raised the count to 3 in
    // checkQuality and skips this test.
    if (state_.rejectedImages >= parameters_.rejectLimit || std::none_of(records_, records_ + views_, repeats)) {
      return false;
    }
    ++state_.rejectedImages;
    stats_.redundant = 1;
    qmSetRedundantCount(tpl_, qmGetRedundantCount(tpl_) + 1);
    return true;
  }

  uint32_t storeView(int32_t rows, int32_t cols) {
    // Older views run from 0 to views_ - 1, so views_ is the new one's index and views_ + 1 the
    // new count.
    for (int32_t view = 0; view < views_; ++view) {
      linkViews(*state_.graph, view, views_, linkOf(records_[view].direct, records_[view].alignment));
    }
    // This step can fail, so it precedes the writing of the features and the view count, which a
    // return here skips.
    if (!qmWriteViewGraph(state_.graph, views_ + 1, tpl_, arena_)) return QM_NO_MEMORY;
    qmStoreViewFeatures(tpl_, features_, views_ + 1);
    qmSetUpdateCount(tpl_, 0);
    qmSetViewCount(tpl_, views_ + 1);
    qmSetImageSize(tpl_, cols, rows);
    qmSetCapacity(tpl_, parameters_.capacity);
    return QM_OK;
  }

  const qmContext_t& context_;
  qmState_t& state_;
  const qmParameters_t& parameters_;
  qmContainer_t tpl_;
  uint8_t* features_;
  qmEnrollStats_t& stats_;
  qmArena_t arena_;
  int32_t views_;
  qmViewMatch_t* records_ = nullptr;
};

}  // namespace

uint32_t qm_initialize_enroll(qmContext_t* context, int32_t rows, int32_t cols, int32_t maxViews) {
  const int32_t capacity = maxViews == 0 ? kDefaultCapacity : maxViews;
  if (const uint32_t status = beginWork(context, rows, cols, capacity); status != QM_OK) return status;
  resetParameters(*context->parameters, capacity);

  qmState_t& state = *context->state;
  state.rejectedImages = 0;
  state.templateStarted = false;
  // If this fails, the graph is null and qm_enroll stops at its own null test.
  state.graph = makeViewGraph(*context->arena, capacity);
  return state.graph == nullptr ? QM_NO_MEMORY : QM_OK;
}

uint32_t qm_enroll(qmContext_t* context, uint8_t* tpl, qmEnrollStats_t* stats, uint8_t* features, int32_t rows,
                   int32_t cols, int32_t /*ignored*/) {
  if (const uint32_t status = checkContext(context); status != QM_OK) return status;
  qmState_t& state = *context->state;
  if (state.graph == nullptr) return QM_NOT_INITIALIZED;
  if (tpl == nullptr || stats == nullptr) return QM_BAD_ARGUMENT;
  *stats = {};
  // A taller image is taken as one of kMaxSide rows, which is also the height that storeView
  // records. cols is not cut.
  rows = std::min(rows, kMaxSide);
  if (!isValidFeatureBuffer(features) || !isValidImageSize(rows, cols)) return QM_BAD_ARGUMENT;

  // The second argument is true just for the first image after qm_initialize_enroll, when the
  // version is set as well. Both come before isValidTemplate looks at the buffer.
  const qmContainer_t container = qmContainerOpen(tpl, !state.templateStarted);
  if (!state.templateStarted) {
    qmContainerSetVersion(container, context->version.major, context->version.minor, context->version.patch);
    state.templateStarted = true;
  }
  // The graph in the state belongs to one template; it must not be written into another.
  if (!isValidTemplate(tpl, state.capacity) || qmGetViewCount(container) != state.graph->viewCount) {
    return QM_BAD_ARGUMENT;
  }

  // The status is held back so that the reports below fill the stats even when nothing was stored.
  const uint32_t status = EnrollStep{*context, container, features, *stats}.run(rows, cols);
  reportTemplate(*context, container, *stats);
  reportProgress(*context->parameters, container, *stats);
  return status;
}

uint32_t qm_finalize_enrollment(qmContext_t* context, uint8_t* tpl, qmEnrollStats_t* stats) {
  if (const uint32_t status = checkContext(context); status != QM_OK) return status;
  const qmState_t& state = *context->state;
  if (tpl != nullptr && stats != nullptr) {
    *stats = {};
    // A cancelled enrollment is finalised into a blank buffer, which reads as empty.
    if (state.graph != nullptr && isValidTemplate(tpl, state.capacity)) {
      reportTemplate(*context, qmContainerOpen(tpl, false), *stats);
      stats->connectivityPercent = connectivityPercent(static_cast<int32_t>(stats->views), state.graph->clusterCount);
    }
  }
  // Runs for a null tpl or stats too, so the work ends either way. It comes after the reports,
  // which still read the state and its graph.
  endWork(context);
  return QM_OK;
}
