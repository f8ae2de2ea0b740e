#include "pal/os/palTime.h"
#include "qebMatcher/qebmRidgeMatcher/rmContext.h"

using namespace qebMatcher;

namespace {

constexpr uint32_t kSpareSwipes = 6;  // images that an enrollment may lose to rejection
constexpr uint32_t kComplete = 100;

// One call of matcherRmAddImageToTemplate.
class EnrollStep {
 public:
  EnrollStep(pal::Trace& trace, mssRmContext_t& context, qebImage_t& image, qebTemplateCreationStatus_t& status)
      : trace_{trace}, context_{context}, engine_{context.pLibContext.get()}, image_{image}, status_{status} {}

  qebResult_t start(qebObjects::Template& tpl) {
    if (abandonEnrollment(trace_, context_) != QEB_RESULT_OK) return QEB_RESULT_MATCHER_ENROLL_FAILED;
    const auto [rows, cols] = ImageSize::of(image_);
    if (const uint32_t status = qm_initialize_enroll(engine_, rows, cols, 0); status != QM_OK) {
      return trace_.error(QEB_RESULT_MATCHER_ENROLL_FAILED,
                          "qm_initialize_enroll() encountered an error (rmStatus = 0x%8x).\n", status);
    }
    context_.enrollInitialized = true;
    context_.curEnrollTries = 0;
    QEB_CHECK(applySettings());
    QEB_CHECK(makeTemplate(tpl));
    context_.enrollActive = true;
    return QEB_RESULT_OK;
  }

  qebResult_t addImage(qebTemplate_t& tpl) {
    ++context_.curEnrollTries;
    if (!context_.enrollActive) return QEB_RESULT_OK;
    uint8_t* enginePart = enginePartOf(&tpl, engine_);
    if (!context_.enrollInitialized || enginePart == nullptr) {
      return trace_.error(QEB_RESULT_MATCHER_ENROLL_FAILED, "The template is not that of an open enrollment.\n");
    }

    QEB_CHECK(offerImage(enginePart));
    tpl.progressMask = stats_.progressMask;
    status_.progress = stats_.progressPercent;
    const qebResult_t result = verdict();
    return hasEnded() ? finish(enginePart) : result;
  }

 private:
  qebResult_t read(qmParam_t parameter, uint32_t& value) {
    int32_t found = 0;
    const uint32_t status = qm_get_param(engine_, parameter, &found);
    if (status != QM_OK) return trace_.error(QEB_RESULT_MATCHER_PARAMETER_FAILED, kGetParamFailed, status);
    value = static_cast<uint32_t>(found);
    return QEB_RESULT_OK;
  }

  qebResult_t writeIfSet(qmParam_t parameter, uint32_t value, const char* failure) {
    const uint32_t status = value == kUnset ? QM_OK : qm_set_param(engine_, parameter, static_cast<int32_t>(value));
    return status == QM_OK ? QEB_RESULT_OK : trace_.error(QEB_RESULT_MATCHER_PARAMETER_FAILED, failure, status);
  }

  qebResult_t applySettings() {
    if (context_.maxEnrollSwipes == kUnset) {
      uint32_t views = context_.maxEnrollAttempts;
      if (views == kUnset) QEB_CHECK(read(QM_PARAM_ENROLL_VIEWS, views));
      context_.maxEnrollSwipes = views + kSpareSwipes;
    }
    if (context_.minEnrollAttempts == kUnset) context_.minEnrollAttempts = 1;
    QEB_CHECK(writeIfSet(QM_PARAM_REDUNDANCY_LEVEL, context_.redundancyLevel,
                         "qm_set_param REDUNDANCY_LEVEL encountered an error(rmStatus = 0x%8x).\n"));
    return writeIfSet(QM_PARAM_ENROLL_VIEWS, context_.maxEnrollAttempts,
                      "qm_set_param MAX_NUM_ENROLL encountered an error(rmStatus = 0x%8x).\n");
  }

  qebResult_t makeTemplate(qebObjects::Template& tpl) {
    uint32_t engineSize = 0;
    QEB_CHECK(read(QM_PARAM_TEMPLATE_SIZE, engineSize));
    tpl = qebObjects::makeTemplate(TemplateStatistics::kSize + engineSize);
    if (!tpl) return trace_.outOfMemory();
    tpl->type = kRidgeTemplateType;
    tpl->version = 1;
    tpl->revision = 1;
    TemplateStatistics{.creationTime = palGetSecondsSinceEpoch()}.writeTo(*tpl);
    return QEB_RESULT_OK;
  }

  qebResult_t offerImage(uint8_t* enginePart) {
    Extraction extraction{};
    const qebResult_t result = extraction.run(trace_, engine_, image_);
    if (result == QEB_RESULT_MATCHER_EXTRACT_FAILED) {
      status_.imageStatus = QEB_ENROLL_IMAGE_EXTRACT_FAILED;
      return MSS_RESULT_IMAGE_REJECTED;
    }
    QEB_CHECK(result);
    if (extraction.status != QM_OK) {
      return trace_.error(MSS_RESULT_IMAGE_REJECTED, "qm_extract encountered an error (rmStatus = 0x%8x).\n",
                          extraction.status);
    }
    status_.imageCoverage = extraction.stats.coverage;
    status_.imageQuality = static_cast<uint32_t>(extraction.stats.quality);

    const auto [rows, cols] = ImageSize::of(image_);
    const uint32_t status =
        qm_enroll(engine_, enginePart, &stats_, extraction.features.data(), rows, cols, kResolution);
    if (status != QM_OK) {
      return trace_.error(MSS_RESULT_IMAGE_REJECTED, "qm_enroll() encountered an error (rmStatus = 0x%8x).\n", status);
    }
    trace_.status(
        "Enroll stats: progress-%d score-%d, overlap-%d, tx-%d, ty-%d, redundancy-%d quality- %d rejected-%d\n",
        stats_.progressPercent, stats_.score, stats_.overlap, stats_.alignmentX, stats_.alignmentY, stats_.redundant,
        stats_.quality, stats_.rejected);
    return QEB_RESULT_OK;
  }

  qebResult_t verdict() {
    if (stats_.rejected == 0) return QEB_RESULT_OK;
    if (stats_.redundant == 1) {
      status_.imageStatus = QEB_ENROLL_IMAGE_REDUNDANT;
      trace_.status("Current image seems similar to one of the previous images...\n");
      return MSS_RESULT_IMAGE_REDUNDANT;
    }
    status_.imageStatus = QEB_ENROLL_IMAGE_LOW_QUALITY;
    trace_.status("Image rejected by the matcher due to bad quality %d...\n", stats_.quality);
    return MSS_RESULT_IMAGE_REJECTED;
  }

  // A template without views could never match, so it is not complete whatever the minimum is.
  bool hasEnded() const {
    trace_.status("progress: %d, curEnrollTries: %d, maxEnrollTries :%d, template_count: %d \n", stats_.progressPercent,
                  context_.curEnrollTries, context_.maxEnrollSwipes, stats_.views);
    const bool enoughViews =
        stats_.views > 0 && static_cast<int32_t>(stats_.views) >= static_cast<int32_t>(context_.minEnrollAttempts);
    return stats_.progressPercent == kComplete || (context_.curEnrollTries >= context_.maxEnrollSwipes && enoughViews);
  }

  qebResult_t finish(uint8_t* enginePart) {
    if (const uint32_t status = qm_finalize_enrollment(engine_, enginePart, &stats_); status != QM_OK) {
      return trace_.error(MSS_RESULT_IMAGE_REJECTED,
                          " qm_finalize_enrollment() encountered an error (rmStatus = 0x%8x).\n", status);
    }
    context_.enrollInitialized = false;
    if (stats_.failed != 0) {
      trace_.status(" Enrollment is failed by matcher after adding %d views.\n", stats_.views);
      return QEB_RESULT_MATCHER_ENROLL_FAILED;
    }
    context_.enrollActive = false;
    status_.creationStatus = MSS_TEMPLATE_FINISHED;
    status_.progress = kComplete;
    trace_.status(" Enrollment is successfull.\n");
    return QEB_RESULT_OK;
  }

  pal::Trace& trace_;
  mssRmContext_t& context_;
  qmContext_t* engine_;
  qebImage_t& image_;
  qebTemplateCreationStatus_t& status_;
  qmEnrollStats_t stats_{};
};

}  // namespace

qebResult_t matcherRmAddImageToTemplate(mssMatcher* pMatcher, qebImage_t* pImage, qebTemplate_t** phTemplate,
                                        qebTemplateCreationStatus_t* pStatus) {
  pal::Trace trace{kSystemMatcher};
  QEB_CHECK(checkContexts(trace, pMatcher));
  if (pImage == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid Image pointer.\n");
  if (phTemplate == nullptr || pStatus == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (!hasItsPixels(*pImage)) return trace.error(MSS_RESULT_IMAGE_REJECTED, "pImage is not valid.\n");
  trace.status("matcherRmAddImageToTemplate\n");
  pStatus->imageStatus = QEB_ENROLL_IMAGE_ACCEPTED;

  EnrollStep step{trace, *pMatcher->pRmContext, *pImage, *pStatus};
  if (*phTemplate != nullptr) return trace.leave(step.addImage(**phTemplate));

  // The framework passes a new template on only when the enrollment can continue.
  qebObjects::Template tpl;
  QEB_TRY(trace, step.start(tpl));
  const qebResult_t result = step.addImage(*tpl);
  if (result == QEB_RESULT_OK || result == MSS_RESULT_IMAGE_REJECTED) *phTemplate = tpl.release();
  return trace.leave(result);
}
