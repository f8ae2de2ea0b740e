// The entry points for extraction and matching.
#include <algorithm>

#include "qebMatcher/engine/qmExtract.h"
#include "qebMatcher/engine/qmState.h"
#include "qebMatcher/engine/qmTemplate.h"

using namespace qm;

namespace {

void qmOrientHook(const qmFeatureList_t& list, qmOrientExport_t& out) {
  out = {};
  std::ranges::transform(list, out.orientations, &qmFeature_t::orientation);
  out.count = list.count;
}

}  // namespace

uint32_t qm::compareWithTemplate(const qmContext_t& context, uint8_t* features, qmContainer_t tpl, bool enrolling,
                                 qmArena_t& arena, qmViewMatch_t*& records, qmMatchResult_t& result) {
  const qmState_t& state = *context.state;
  records = take<qmViewMatch_t>(arena, state.capacity);
  if (records == nullptr) return QM_NO_MEMORY;

  qmChunkCursor_t chunk = qmChunkCursorInit(features);
  qmDeserializeFeatureSet(&chunk, state.features);
  state.features->rows = state.rows;
  state.features->cols = state.cols;

  const bool exporting = context.viewExport != nullptr && context.probeExport != nullptr;
  const qmMatchOptions_t options{
      .enrolling = enrolling,
      .update = context.parameters->templateUpdate != 0,
      .compareAllViews = context.parameters->compareAllViews != 0,
      .staleThreshold = context.parameters->staleThreshold,
      .net = &state.net,
      .scoreOutputs = {context.scoreFeatures, context.scoreDoubles},
      .exports = exporting ? qmPairExports_t{context.viewExport, context.probeExport} : qmPairExports_t{}};
  return qmMatchViews(records, &result, state.features, tpl, &options, arena);
}

uint32_t qm_extract_required_memory(qmContext_t* /*context*/, uint32_t* size, int32_t rows, int32_t cols) {
  if (size == nullptr) return QM_NOTHING_DONE;
  *size = uint32_t{static_cast<uint16_t>(rows)} * static_cast<uint16_t>(cols);
  return QM_OK;
}

uint32_t qm_extract(qmContext_t* context, uint8_t* features, const uint8_t* image, int32_t rows, int32_t cols,
                    int32_t /*resolution*/, qmExtractStats_t* stats) {
  if (const uint32_t status = checkWorking(context); status != QM_OK) return status;
  rows = std::min(rows, kMaxSide);
  if (features == nullptr || image == nullptr || stats == nullptr || !isValidImageSize(rows, cols)) {
    return QM_BAD_ARGUMENT;
  }

  qmFeatureSet_t* set = context->state->features;
  if (const uint32_t status = qmExtractFeatures(set, image, rows, cols, *context->arena); status != QM_OK)
    return status;
  const int32_t coverage = qmFeatureGridCoverage(&set->list, rows, cols, *context->arena);
  if (coverage < 0) return QM_NO_MEMORY;
  *stats = {set->quality, static_cast<uint8_t>(coverage)};

  qmChunkCursor_t chunk = qmChunkBegin(features, kTagFirstView);
  qmSerializeFeatureSet(set, &chunk);
  if (context->orientHook != nullptr) qmOrientHook(set->list, *context->orientHook);
  return QM_OK;
}

uint32_t qm_initialize_match(qmContext_t* context, int32_t rows, int32_t cols, int32_t capacity) {
  const uint32_t status = beginWork(context, rows, cols, capacity == 0 ? kDefaultCapacity : capacity);
  if (status == QM_OK) resetParameters(*context->parameters, kDefaultCapacity);
  return status;
}

uint32_t qm_match(qmContext_t* context, qmMatchResult_t* result, uint8_t* tpl, uint8_t* features) {
  if (result != nullptr) *result = {0, {0, kMissing, 0}, 0, 0, kOne, 0, 0, 0, -1};
  if (const uint32_t status = checkWorking(context); status != QM_OK) return status;
  if (result == nullptr || !isValidFeatureBuffer(features) || !isValidTemplate(tpl, context->state->capacity)) {
    return QM_BAD_ARGUMENT;
  }

  const qmContainer_t container = qmContainerOpen(tpl, false);
  const bool hasViews = qmGetViewCount(container) > 0;
  qmArena_t arena = *context->arena;
  qmViewMatch_t* records = nullptr;
  const uint32_t status = compareWithTemplate(*context, features, container, false, arena, records, *result);
  if (status != QM_OK) {
    result->score = 0;
  } else if (hasViews) {
    const qmTransform_t& alignment = records[0].alignment;
    result->tx = alignment.tx;
    result->ty = alignment.ty;
    result->cos = alignment.cos;
    result->sin = alignment.sin;
  }
  return status;
}

uint32_t qm_deinitialize_match(qmContext_t* context) {
  const uint32_t status = checkContext(context);
  if (status == QM_OK) endWork(context);
  return status;
}
