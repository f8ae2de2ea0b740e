// The life of a context, and its memory.
#include <algorithm>

#include "qebMatcher/engine/qmState.h"
#include "qebMatcher/engine/qmTemplate.h"
#include "qebMatcher/engine/qmTile.h"

using namespace qm;

namespace {

constexpr qmVersion_t kVersion{4, 5, 0, 0};

template <typename T>
T* allocateZeroed(const qmContext_t& context, uint32_t size = sizeof(T)) {
  void* block = context.malloc(size);
  if (block != nullptr) context.memset(block, 0, size);
  return static_cast<T*>(block);
}

template <typename T>
void release(const qmContext_t& context, T*& block) {
  if (block != nullptr) context.free(block);
  block = nullptr;
}

}  // namespace

uint32_t qm::checkContext(const qmContext_t* context) {
  if (context == nullptr) return QM_NO_CONTEXT;
  return context->state == nullptr || context->parameters == nullptr ? QM_NOT_INITIALIZED : QM_OK;
}

uint32_t qm::checkWorking(const qmContext_t* context) {
  if (const uint32_t status = checkContext(context); status != QM_OK) return status;
  return context->state->features == nullptr ? QM_NOT_INITIALIZED : QM_OK;
}

uint32_t qm::beginWork(qmContext_t* context, int32_t rows, int32_t cols, int32_t capacity) {
  if (const uint32_t status = checkContext(context); status != QM_OK) return status;
  rows = std::min(rows, kMaxSide);
  if (!isValidImageSize(rows, cols) || capacity < 1 || capacity > kMaxCapacity) return QM_BAD_ARGUMENT;

  endWork(context);
  qmState_t& state = *context->state;
  state.rows = rows;
  state.cols = cols;
  state.capacity = capacity;
  if (qmArenaSize(context, cols, rows, capacity) == QM_OK) state.features = qmFeatureSetCreate(context);
  if (state.features != nullptr) return QM_OK;
  endWork(context);
  return QM_NO_MEMORY;
}

void qm::endWork(qmContext_t* context) {
  release(*context, context->arena);
  qmState_t& state = *context->state;
  state.graph = nullptr;
  qmFeatureSetDestroy(context, state.features);
  state.features = nullptr;
}

uint32_t qmArenaSize(qmContext_t* context, int32_t cols, int32_t rows, int32_t capacity) {
  qmNetInit(&context->state->net);

  // The swipes of one enrollment differ in height, so extraction gets room for the tallest. The enrollment's own graph
  // stays at the start of the arena.
  const int32_t extraction = tileScratchSize(kMaxSide, cols);
  const int32_t comparison = footprint<qmViewMatch_t>(capacity) + matchScratchSize(rows, cols, capacity);
  const int32_t size = viewGraphSize(capacity) + std::max(extraction, comparison);

  // The descriptor heads its own block.
  constexpr int32_t kHeader = footprint<qmArena_t>();
  release(*context, context->arena);
  context->arena = allocateZeroed<qmArena_t>(*context, static_cast<uint32_t>(kHeader + size));
  if (context->arena == nullptr) return QM_NO_MEMORY;
  qmArenaInit(context->arena, reinterpret_cast<uint8_t*>(context->arena) + kHeader, size);
  return QM_OK;
}

uint32_t qm_init(qmContext_t* context) {
  if (context == nullptr) return QM_NO_CONTEXT;
  if (context->malloc == nullptr || context->free == nullptr || context->memset == nullptr) return QM_NO_CALLBACK;

  context->state = allocateZeroed<qmState_t>(*context);
  context->parameters = allocateZeroed<qmParameters_t>(*context);
  context->arena = nullptr;
  if (checkContext(context) != QM_OK) {
    qm_deinit(context);
    return QM_NO_MEMORY;
  }
  context->scoreFeatures = nullptr;
  context->scoreDoubles = nullptr;
  context->viewExport = nullptr;
  context->probeExport = nullptr;
  context->orientHook = nullptr;
  context->version = kVersion;
  return QM_OK;
}

uint32_t qm_deinit(qmContext_t* context) {
  if (context == nullptr) return QM_NO_CONTEXT;
  if (context->state != nullptr) endWork(context);
  release(*context, context->state);
  release(*context, context->parameters);
  return QM_OK;
}
