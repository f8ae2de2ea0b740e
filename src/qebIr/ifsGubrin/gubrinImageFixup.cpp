#include "qebIr/ifsGubrin/gubrinImageFixup.h"

#include <algorithm>
#include <cstring>

#include "qebIr/ifsGubrin/ifsGubrinFrame.h"

namespace {

constexpr int32_t kDefaultMode = 0;
constexpr uint32_t kReportedFlags =
    TORV_IMG_REGION_SMALL | TORV_IMG_REGION_PATCHY | TORV_IMG_REGION_LOW_COVERAGE | TORV_IMG_REGION_UNUSABLE;

}  // namespace

qebResult_t gubrinImageFixup_init(ifsGubrinCtx_t* pCtx) {
  pal::Trace trace{ifsGubrin::kSystemImager};
  if (pCtx->enhancerMemory.allocate(torv_img_context_memsize()) != QEB_RESULT_OK) return trace.outOfMemory();
  torv_img_context_t* enhancer = torv_img_context_init(kDefaultMode, pCtx->enhancerMemory.data());
  pCtx->enhancer = enhancer;

  const auto rows = static_cast<int32_t>(pCtx->rows);
  const auto columns = static_cast<int32_t>(pCtx->columns);
  const uint32_t workSize = std::max(torv_img_process_16bit_memsize(enhancer, rows, columns),
                                     torv_img_process_16bit_memsize(enhancer, columns, rows));
  if (pCtx->workMemory.allocate(workSize) != QEB_RESULT_OK) return trace.outOfMemory();
  torv_img_context_mem(enhancer, pCtx->workMemory.data());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t gubrinImageFixup_cleanup(ifsGubrinCtx_t* pCtx) {
  pCtx->enhancer = nullptr;
  pCtx->enhancerMemory.reset();
  pCtx->workMemory.reset();
  return QEB_RESULT_OK;
}

qebResult_t gubrinImageFixup_do(ifsGubrinCtx_t* pCtx, int16_t* source, uint8_t* destination, uint32_t rows,
                                uint32_t columns, int32_t* score, uint32_t* flags) {
  const auto height = static_cast<int32_t>(rows);
  const auto width = static_cast<int32_t>(columns);
  ifsGubrin::flattenBareBlocks(source, rows, columns);
  // The quality flags describe the frame with its bare blocks flattened, before the pipeline overwrites it.
  const uint32_t regions =
      torv_img_get_property_16bit(pCtx->enhancer, source, height, width, TORV_IMG_PROPERTY_REGIONS);
  const int32_t coverage = torv_img_process_16bit(pCtx->enhancer, source, height, width);
  std::memmove(destination, source, size_t{rows} * columns);
  if (score != nullptr) *score = coverage;
  if (flags != nullptr) *flags = regions & kReportedFlags;
  return QEB_RESULT_OK;
}

void gubrinImageRotate(const int16_t* source, int16_t* destination, uint32_t rows, uint32_t columns) {
  for (size_t row = 0; row < rows; ++row) {
    for (size_t column = 0; column < columns; ++column) destination[column * rows + row] = *source++;
  }
}
