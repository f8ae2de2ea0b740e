#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "qebMatcher/qebmRidgeMatcher/rmContext.h"

using namespace qebMatcher;

namespace {

constexpr int32_t kMinProbeQuality = 10;
constexpr int32_t kFallbackThresholds[] = {1200, 1200, 2251, 2501};  // by false-accept level
constexpr qebResult_t kFailed = QEB_RESULT_MATCHER_MATCH_FAILED;

// The engine's failure. One for want of memory is no refusal of the finger, which MATCH_FAILED would read as.
qebResult_t failureOf(uint32_t status) { return status == QM_NO_MEMORY ? QEB_RESULT_SYS_OUT_OF_MEMORY : kFailed; }

// Whoever wants to know how long matching takes creates this value; each match then overwrites it.
constexpr pal::Setting<int32_t> kMatchTime{pal::kKeyMatcher, "matchTime", -1};

// One call of matcherRmMatchImageToTemplatesExt.
class Verification {
 public:
  Verification(pal::Trace& trace, mssRmContext_t& context)
      : trace_{trace}, context_{context}, engine_{context.pLibContext.get()} {}

  // The engine does one thing at a time, so this is the end of an open enrollment.
  qebResult_t begin(const qebImage_t* image) {
    if (image != nullptr) {
      trace_.status("pImage non-null, feature set will be cached.\n");
      const ImageSize size = ImageSize::of(*image);
      context_.featureRows = static_cast<uint32_t>(size.rows);
      context_.featureCols = static_cast<uint32_t>(size.cols);
    } else {
      trace_.status("pImage null, using cached feature set.\n");
    }
    if (abandonEnrollment(trace_, context_) != QEB_RESULT_OK) return kFailed;
    const uint32_t status = qm_initialize_match(engine_, static_cast<int32_t>(context_.featureRows),
                                                static_cast<int32_t>(context_.featureCols), 0);
    if (status == QM_OK) return QEB_RESULT_OK;
    return trace_.error(failureOf(status), "qm_initialize_match() encountered an error (rmStatus=0x%8x)\n", status);
  }

  qebResult_t end() {
    const uint32_t status = qm_deinitialize_match(engine_);
    if (status == QM_OK) return QEB_RESULT_OK;
    return trace_.error(kFailed, "qm_deinitialize_match() encountered an error (rmStatus = 0x%8x).\n", status);
  }

  qebResult_t cacheProbe(qebImage_t& image) {
    constexpr qebResult_t kUnusable = QEB_RESULT_MATCHER_EXTRACT_FAILED;
    Extraction extraction{};
    if (const qebResult_t result = extraction.run(trace_, engine_, image); result != QEB_RESULT_OK) {
      return result == kUnusable || result == QEB_RESULT_SYS_OUT_OF_MEMORY ? result : kFailed;
    }
    auto& [features, stats, status] = extraction;
    if (status != QM_OK) {
      return trace_.error(status == QM_NO_MEMORY ? QEB_RESULT_SYS_OUT_OF_MEMORY : kUnusable,
                          "qm_extract() encountered an error (rmStatus=0x%8x)\n", status);
    }
    if (stats.quality < kMinProbeQuality) {
      return trace_.error(kUnusable, "image is rejected by matcher due to it's quality %d\n", stats.quality);
    }
    context_.pFeatureBuffer = std::move(features);
    context_.featureQuality = static_cast<uint32_t>(stats.quality);
    context_.featureCoverage = stats.coverage;
    return QEB_RESULT_OK;
  }

  qebResult_t compareAll(std::span<qebTemplate_t*> templates, uint32_t policy, qebMatchResults_t** records) {
    configure();
    for (uint32_t index = 0; index < templates.size(); ++index) {
      qebMatchResults_t& record = *records[policy == QEB_ANY_MATCH ? 0 : index];
      QEB_CHECK(compare(templates[index], index, record));
      if (policy == QEB_ANY_MATCH && record.status != 0) {
        trace_.status("Match policy QEB_ANY_MATCH\n");
        break;
      }
    }
    return QEB_RESULT_OK;
  }

 private:
  void configure() {
    threshold_ = kFallbackThresholds[context_.farLevel];
    if (const uint32_t status = qm_get_param(engine_, QM_PARAM_MATCH_THRESHOLD, &threshold_); status != QM_OK) {
      trace_.error(kGetParamFailed, status);
    }
    trace_.status("Match Threshold got from lib is: %5d\n", threshold_);

    if (context_.templateUpdate == kUnset) return;
    const uint32_t status =
        qm_set_param(engine_, QM_PARAM_TEMPLATE_UPDATE, static_cast<int32_t>(context_.templateUpdate));
    if (status != QM_OK) trace_.error("qm_set_param encountered an error (rmStatus = 0x%8x).\n", status);
    trace_.status("Template Update Set Param is called so enable template update:\n");
  }

  qebResult_t compare(qebTemplate_t* tpl, uint32_t index, qebMatchResults_t& record) {
    uint8_t* enginePart = enginePartOf(tpl, engine_);
    if (enginePart == nullptr) return trace_.error(kFailed, "Template %u is missing or too short.\n", index);
    TemplateStatistics statistics = TemplateStatistics::of(*tpl);
    trace_.status("Header Data : numVerfies = %d,numUpdates = %d.\n", statistics.verifyCount, statistics.updateCount);

    qmMatchResult_t result;
    if (const uint32_t status = qm_match(engine_, &result, enginePart, context_.pFeatureBuffer.data());
        status != QM_OK) {
      return trace_.error(failureOf(status), "qm_match() encountered an error (rmStatus=0x%8x)\n", status);
    }
    record = {.index = index,
              .score = static_cast<uint32_t>(result.score),
              .threshold = static_cast<uint32_t>(threshold_),
              .fingerCoverage = context_.featureCoverage,
              .verifyImgQuality = context_.featureQuality};

    if (result.updated != 0) {
      record.enrollUpdate = 1;
      trace_.status("Template Updated by RM matcher, Score=%d, Template Updated Count=%d,Replaced View=%d\n",
                    result.score, result.updateCount, result.updatedView);
      ++statistics.updateCount;
      trace_.status(" Incrmenting Header Data : numUpdates = %d.\n", statistics.updateCount);
    }
    if (result.score > threshold_) {
      record.status = 1;
      trace_.status("Match image to template OK:RM, i=%d, score=%d, threshold = %d\n", index, result.score, threshold_);
      ++statistics.verifyCount;
      trace_.status(" Incrmenting Header Data : numVerifies = %d.\n", statistics.verifyCount);
      statistics.writeTo(*tpl);
    }
    return QEB_RESULT_OK;
  }

  pal::Trace& trace_;
  mssRmContext_t& context_;
  qmContext_t* engine_;
  int32_t threshold_ = 0;
};

}  // namespace

qebResult_t matcherRmMatchImageToTemplatesExt(mssMatcher* pMatcher, qebImage_t* pImage, qebTemplate_t** phTemplates,
                                              uint32_t count, uint32_t policy, qebMatchResults_t** ppTopMatchResults) {
  pal::Trace trace{kSystemMatcher};
  if (pMatcher == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNullObject);
  QEB_CHECK(checkContexts(trace, pMatcher));
  mssRmContext_t& context = *pMatcher->pRmContext;
  if (pImage != nullptr) {
    // Even if the new image turns out unusable, the previous finger must not answer for it.
    context.pFeatureBuffer.reset();
    if (!hasItsPixels(*pImage)) return trace.error(MSS_RESULT_IMAGE_REJECTED, "pImage is not valid.\n");
  } else if (!context.pFeatureBuffer) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid image pointer.\n");
  }
  if (ppTopMatchResults == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid ppTopMatchResults pointer.\n");
  if (phTemplates == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);

  Verification verification{trace, context};
  QEB_TRY(trace, verification.begin(pImage));
  pal::ScopeExit endEarly{[&] { verification.end(); }};
  if (pImage != nullptr) QEB_TRY(trace, verification.cacheProbe(*pImage));

  const uint32_t startTime = palGetAccurateTickCount();
  QEB_TRY(trace, verification.compareAll({phTemplates, count}, policy, ppTopMatchResults));
  endEarly.dismiss();
  QEB_TRY(trace, verification.end());
  const auto elapsed = static_cast<int32_t>(palGetAccurateTickCount() - startTime);
  if (kMatchTime.read() != kMatchTime.fallback) kMatchTime.write(elapsed);
  return trace.leave(QEB_RESULT_OK);
}
