#include "qebMatcher/qebmRidgeMatcher/rmContext.h"

#include <algorithm>

namespace qebMatcher {

TemplateStatistics TemplateStatistics::of(const qebTemplate_t& tpl) {
  pal::ByteReader in{qebObjects::dataOf(tpl)};
  return {in.u32(), in.u32(), in.u32()};
}

void TemplateStatistics::writeTo(qebTemplate_t& tpl) const {
  pal::ByteWriter{qebObjects::dataOf(tpl)}.u32(creationTime).u32(verifyCount).u32(updateCount);
}

uint8_t* enginePartOf(qebTemplate_t* tpl, qmContext_t* engine) {
  int32_t size = 0;
  if (tpl == nullptr || qm_get_param(engine, QM_PARAM_TEMPLATE_SIZE, &size) != QM_OK) return nullptr;
  if (tpl->dataSize < TemplateStatistics::kSize + static_cast<uint32_t>(size)) return nullptr;
  return qebObjects::dataOf(*tpl).data() + TemplateStatistics::kSize;
}

qebResult_t checkContexts(pal::Log& log, const mssMatcher* matcher) {
  if (matcher == nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, kNullObject);
  if (matcher->pRmContext == nullptr) return log.error(QEB_RESULT_GEN_NULL_POINTER, kNullContext);
  if (!matcher->pRmContext->pLibContext) {
    return log.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid Rm Lib Context pointer.\n");
  }
  return QEB_RESULT_OK;
}

ImageSize ImageSize::of(const qebImage_t& image) {
  return {static_cast<int32_t>(std::min<uint32_t>(image.rows, qm::kMaxSide)),
          static_cast<int32_t>(std::min<uint32_t>(image.columns, qm::kMaxSide + 1))};
}

bool hasItsPixels(const qebImage_t& image) {
  const uint64_t claimed = uint64_t{image.rows} * image.columns;
  return claimed != 0 && claimed <= image.dataSize;
}

qebResult_t Extraction::run(pal::Log& log, qmContext_t* engine, qebImage_t& image) {
  image.xResolution = kResolution;
  image.yResolution = kResolution;

  const auto [rows, cols] = ImageSize::of(image);
  uint32_t size = 0;
  if (status = qm_extract_required_memory(engine, &size, rows, cols); status != QM_OK) {
    return log.error(QEB_RESULT_MATCHER_EXTRACT_FAILED,
                     "qm_extract_required_memory encountered an error (rmStatus = 0x%8x).\n", status);
  }
  log.status("After qm_extract_required_memory:rows:%d, cols:%d TmpSize: %d\n", rows, cols, size);

  pal::Buffer<> flipped;
  if (flipped.allocate(size) != QEB_RESULT_OK || features.allocate(qm::kFeatureBufferSize) != QEB_RESULT_OK) {
    return log.outOfMemory();
  }
  const uint8_t* rowEnd = qebObjects::pixels(image).data() + size_t{image.rows} * image.columns;
  for (int32_t row = 0; row < rows; ++row, rowEnd -= image.columns) {
    std::copy_n(rowEnd - image.columns, cols, flipped.data() + row * cols);
  }
  status = qm_extract(engine, features.data(), flipped.data(), rows, cols, kResolution, &stats);
  return QEB_RESULT_OK;
}

qebResult_t abandonEnrollment(pal::Log& log, mssRmContext_t& context) {
  if (!std::exchange(context.enrollInitialized, false)) return QEB_RESULT_OK;
  const uint32_t status = qm_finalize_enrollment(context.pLibContext.get(), nullptr, nullptr);
  if (status == QM_OK) return QEB_RESULT_OK;
  return log.error(QEB_RESULT_GEN_INVALID, "initial enrollment deinit encountered an error (rmStatus = 0x%8x).\n",
                   status);
}

}  // namespace qebMatcher
