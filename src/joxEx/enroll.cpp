// Enrollment: image after image of one finger, from the sensor or from the client, until the template is complete.
#include "joxEx/capture.h"
#include "joxEx/database.h"
#include "joxEx/matching.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palSettings.h"

namespace joxEx {
namespace {

// This matcher has the library judge its images, and count them.
constexpr uint32_t kMatcherIdJudged = 101;
constexpr uint32_t kStrictlyJudgedSwipes = 5;
constexpr uint32_t kMaxBadSwipesAtFirst = 6;
constexpr uint32_t kMatcherIdManyViews = 102;

// Quality flags that say that there was no finger. A client's image may be an empty touch.
constexpr uint32_t kNotAFingerImage = 0x00200020;
constexpr uint32_t kNotAFingerCapture = kNotAFingerImage | QEB_IMAGE_QUALITY_EMPTY_TOUCH;

constexpr uint32_t kComplete = 100;  // percent

enum class Source { kSensor, kClient };

// A setting of 0 counts as absent.
uint32_t limit(const char* name, uint32_t fallback) {
  const uint32_t value = pal::Setting{pal::kKeyMatcher, name, 0}.read();
  return value != 0 ? value : fallback;
}

joxEnrollParams_t enrollParamsFor(const Context& ctx, Source source) {
  const uint32_t matcherId = ctx.matcherId;
  const bool manyViews = matcherId == kMatcherIdManyViews;
  const bool oneView = matcherId == QEB_MATCHER_ID_RIDGE && source == Source::kSensor;
  // The two calls have a window setting each, told apart by a blank.
  const char* windowSetting = source == Source::kSensor ? "swipesInWindow" : "swipesInWindow ";
  return {.reserved = 0,
          .farLevel = ctx.farLevel,
          .maxEnrollSwipes = limit("maxEnrollSwipes", manyViews ? 16 : 12),
          .maxEnrollAttempts = limit("maxEnrollAttempts", oneView ? 1 : 12),
          .minEnrollAttempts = limit("minEnrollAttempts", manyViews ? 12 : 2),
          .swipesInWindow = limit(windowSetting, manyViews ? 0 : 8),
          .matcherId = matcherId};
}

// The limits come from the settings, so a matcher that refuses them is told of in the settings' terms: the one who
// mends the file needs the values' names.
qebResult_t beginEnrollment(const pal::Log& log, Context& ctx, const joxEnrollParams_t& params) {
  const qebResult_t result = SENSOR_CALL(ctx, joxEnrollBegin, &params);
  if (result != QEB_RESULT_MATCHER_PARAMETER_FAILED) return result;
  log.error(
      "The matcher refuses the enrollment's limits in [%s] of %s: maxEnrollAttempts %u, maxEnrollSwipes %u, "
      "minEnrollAttempts %u\n",
      pal::kKeyMatcher, pal::kSettingsFile, params.maxEnrollAttempts, params.maxEnrollSwipes, params.minEnrollAttempts);
  return result;
}

uint32_t differenceOrZero(uint32_t from, uint32_t taken) { return from > taken ? from - taken : 0; }

// Feeds the core's open enrollment, and keeps the client informed.
class Enroller {
 public:
  // `accepted` counts the images that the core took in earlier calls of the same enrollment.
  Enroller(Context& ctx, const joxEnrollParams_t& params, Listener listener, Source source, pal::Log& log,
           uint32_t accepted = 0)
      : ctx_{ctx}, params_{params}, listener_{listener}, source_{source}, log_{log}, accepted_{accepted} {}

  bool isComplete() const { return status_.outcome == JOX_ENROLL_COMPLETE; }
  uint32_t accepted() const { return accepted_; }
  bool hasCountedImage() const { return progress_.swipeCount != 0; }
  pal::Bytes templateId() const { return templateId_; }

  qebResult_t checkSwipeLimit() {
    if (params_.matcherId != kMatcherIdJudged || progress_.swipeCount < params_.maxEnrollSwipes) return QEB_RESULT_OK;
    return log_.error(QEB_RESULT_MATCHER_ENROLL_FAILED, "Max enroll limit crossed\n");
  }

  // Offers the image that the core holds. Refusing it is no failure.
  qebResult_t offer(uint32_t quality, const joxExCaptureResult_t& capture = {}) {
    const bool hasImage = capture.kind != JOXEX_CAPTURE_QUALITY;
    progress_.capture = capture;
    if (params_.matcherId == kMatcherIdJudged) {
      ++progress_.swipeCount;
      const bool strict = progress_.swipeCount <= kStrictlyJudgedSwipes;
      if (!hasImage || !_joxImageCheckUsability(quality, strict)) return refuseSwipe();
      progress_.badImageCount = 0;
      sawGoodImage_ = true;
      return addImage(quality);
    }

    if (!hasImage || (quality & (source_ == Source::kSensor ? kNotAFingerCapture : kNotAFingerImage)) != 0) {
      log_.status("Ignoring NOT_A_FINGER_SWIPE in enroll\n");
      listener_.send(JOXEX_EVENT_IMAGE_UNUSABLE, quality);
      return QEB_RESULT_OK;
    }
    ++progress_.swipeCount;
    return addImage(quality);
  }

  qebResult_t store(const qebBlobData_s& userId, const qebBlobData_s& subId) {
    pal::Buffer<> packed;
    const auto getTemplate = [&](qebBlobData_s* blob) {
      return SENSOR_CALL(ctx_, joxGetTemplate, &subId, &userId, blob);
    };
    QEB_TRY_OR(log_, error, readSized(packed, getTemplate), "joxGetTemplate failed with result=%d\n");

    const qebBlobData_s data = packed.blob();
    const qebBlobData_s templateId = pal::blobOf(templateId_);
    return withDatabase(ctx_,
                        [&] { return CORE_CALL(ctx_, joxStgAddEnrollment, &userId, &subId, &data, &templateId); });
  }

 private:
  uint32_t remainingSamples() const { return differenceOrZero(params_.maxEnrollAttempts, accepted_); }

  qebResult_t refuseSwipe() {
    ++progress_.badImageCount;
    progress_.stepStatus = QEB_RESULT_GEN_BAD_PARAM;
    progress_.progressPercent =
        differenceOrZero(accepted_, progress_.badImageCount) * kComplete / params_.maxEnrollAttempts;
    progress_.remainingSamples = remainingSamples();
    listener_.send(JOXEX_EVENT_ENROLL_PROGRESS, progress_);
    log_.status("Bad finger swipe. \n");
    if (sawGoodImage_ || progress_.badImageCount < kMaxBadSwipesAtFirst) return QEB_RESULT_OK;
    return log_.error(QEB_RESULT_MATCHER_ENROLL_FAILED, "Too many bad swipes without good swipe\n");
  }

  qebResult_t addImage(uint32_t quality) {
    qebBlobData_s templateId = pal::blobOf(templateId_);
    const qebResult_t result = SENSOR_CALL(ctx_, joxEnrollAddImage, &status_, &templateId);
    const bool refused = result == QEB_RESULT_MATCHER_ADD_IMAGE_FAILED;
    if (result != QEB_RESULT_OK && !refused) return log_.error(result, "Enrollment failed with result = %d\n", result);

    if (!refused) {
      log_.status("nEnrollImages = %d\n", ++accepted_);
    } else if (countsRefusals()) {
      ++progress_.badImageCount;
      // Nothing is wrong with an image that only shows what the template has already.
      if (status_.creation.imageStatus != QEB_ENROLL_IMAGE_REDUNDANT) {
        listener_.send(JOXEX_EVENT_IMAGE_UNUSABLE, quality);
      }
    }
    reportProgress(refused);
    return QEB_RESULT_OK;
  }

  bool countsRefusals() const {
    return params_.matcherId != kMatcherIdJudged && !qebMatcherIsSelfUpdating(params_.matcherId);
  }

  void reportProgress(bool refused) {
    const qebTemplateCreationStatus_t& creation = status_.creation;
    log_.status("Finger Coverage  = %d\n", creation.imageCoverage);
    log_.status("Image Quality = %d\n", creation.imageQuality);

    const bool stepFailed = creation.creationStatus == QEB_TEMPLATE_STEP_FAILED ||
                            (refused && creation.creationStatus == QEB_TEMPLATE_MORE_IMAGES);
    progress_.stepStatus = stepFailed ? QEB_RESULT_GEN_BAD_PARAM : QEB_RESULT_OK;
    progress_.imageStatus = creation.imageStatus;
    if (creation.creationStatus == QEB_TEMPLATE_COMPLETE) {
      progress_.progressPercent = kComplete;
      progress_.remainingSamples = 0;
    } else {
      progress_.progressPercent = creation.progress;
      progress_.remainingSamples = remainingSamples();
      copyMatcherWords(creation.matcherWords);
    }
    log_.status("remaingSamples = %d\n", progress_.remainingSamples);
    listener_.send(JOXEX_EVENT_ENROLL_PROGRESS, progress_);
  }

  // The matcher's own words begin at word 5 of its record.
  void copyMatcherWords(const uint32_t* words) {
    for (uint32_t* field :
         {&progress_.matcherWord5, &progress_.matcherWord6, &progress_.matcherWord7, &progress_.matcherWord8,
          &progress_.matcherWord9, &progress_.matcherWord10, &progress_.matcherWord11}) {
      *field = *words++;
    }
  }

  Context& ctx_;
  const joxEnrollParams_t params_;
  const Listener listener_;
  const Source source_;
  pal::Log& log_;
  joxEnrollStatus_t status_{};
  joxExEnrollProgress_t progress_{};
  std::array<uint8_t, JOX_TEMPLATE_ID_SIZE> templateId_{};
  uint32_t accepted_;
  bool sawGoodImage_ = false;
};

// Needs no sensor, so that a failed one cannot leave the enrollment open.
void finishEnrollment(Context& ctx) {
  CORE_CALL(ctx, joxEnrollFinish, 0);
  ctx.enrollImage = {};
}

qebResult_t lookUpUser(pal::Log& log, Context& ctx, const qebBlobData_s& userId, bool& enrolled) {
  const qebResult_t result = _joxExUserExists(ctx, userId);
  enrolled = result == QEB_RESULT_OK;
  if (enrolled) log.status("Additional finger enrollment.\n");
  if (enrolled || result == QEB_RESULT_GEN_NO_MATCH) return QEB_RESULT_OK;
  return log.error(result, "_joxExUserExists failed with %d return value\n", result);
}

// Whoever could add a finger to another's account would own it, be it from the sensor or from images.
qebResult_t checkJustRecognised(pal::Log& log, Context& ctx, const qebBlobData_s& userId) {
  pal::Secret<kDigestSize> digest;
  QEB_CHECK(digestOf(pal::bytesOf(userId), digest));
  const bool recognised = [&] {
    const pal::StaticLock lock{ctx.identityLock};
    return pal::equalInConstantTime(digest, ctx.lastUserIdDigest);
  }();
  if (recognised) return QEB_RESULT_OK;
  return log.error(QEB_RESULT_GEN_USER_NOT_CACHED, "The userId wasn't cached.\n");
}

// ---- From the sensor

struct Finger {
  const qebBlobData_s& userId;
  const qebBlobData_s& subId;
};

qebResult_t captureUntilComplete(const pal::Log& log, Context& ctx, const Finger& finger, Listener listener,
                                 Enroller& enroller) {
  CaptureRequest request{listener, Purpose::kEnroll, {}, 0};
  QEB_CHECK(prepareForCaptures(ctx, request.fdetectMode));

  while (!enroller.isComplete()) {
    QEB_CHECK(enroller.checkSwipeLimit());
    // Each further view needs a new touch.
    if (enroller.hasCountedImage()) request.flags = JOXEX_CAPTURE_FINGER_UP_BEFORE;
    Captured captured;
    const qebResult_t result = _joxExCaptureImage(ctx, request, captured);
    if (result != QEB_RESULT_OK && result != QEB_RESULT_CAPTURE_TIMEOUT) {
      logCaptureFailure(log, result);
      return result;
    }
    renameDiagnosticFiles(ctx, pal::bytesOf(finger.userId), pal::bytesOf(finger.subId));
    QEB_CHECK(enroller.offer(captured.quality, captured.view()));
  }
  return QEB_RESULT_OK;
}

qebResult_t enrollFromSensor(pal::Log& log, Context& ctx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                             Listener listener, joxExAuthResult_t* result) {
  if (!pal::hasBytes(userId)) return log.error(QEB_RESULT_GEN_NULL_POINTER, "pUserId is null.\n");
  QEB_CHECK(refuseOverlong(log, userId));
  if (!pal::hasBytes(subId)) return log.error(QEB_RESULT_GEN_NULL_POINTER, "pSubId or pSubId->pData is null.\n");
  QEB_CHECK(refuseOverlongSubId(log, subId));
  if (result == nullptr) return log.error(QEB_RESULT_GEN_NULL_POINTER, "Null pointer received.\n");
  forgetStop(ctx);

  bool enrolled = false;
  QEB_CHECK(lookUpUser(log, ctx, *userId, enrolled));
  if (enrolled) QEB_CHECK(checkJustRecognised(log, ctx, *userId));

  const joxEnrollParams_t params = enrollParamsFor(ctx, Source::kSensor);
  log.status("\nStart enrollment...\n");
  QEB_CHECK(beginEnrollment(log, ctx, params));
  Enroller enroller{ctx, params, listener, Source::kSensor, log};
  QEB_CHECK(captureUntilComplete(log, ctx, {*userId, *subId}, listener, enroller));

  // Whatever else can fail comes first, so that a failure never leaves a finger enrolled.
  pal::Buffer<> templateId;
  if (templateId.assign(enroller.templateId()) != QEB_RESULT_OK) return log.outOfMemory();
  QEB_CHECK(rememberUser(ctx, pal::bytesOf(*userId)));
  QEB_CHECK(enroller.store(*userId, *subId));
  result->templateId = templateId.releaseBlob();
  pal::handOut(result->templateId.pData);
  log.status("The enrollment template is stored.\n");
  log.status("\nEnrollment Succeeded\n");
  return QEB_RESULT_OK;
}

// ---- From the client

qebResult_t openOrContinue(pal::Log& log, Context& ctx, const Finger& finger) {
  ImageEnrollment& open = ctx.enrollImage;
  const pal::Bytes userId = pal::bytesOf(finger.userId);
  const pal::Bytes subId = pal::bytesOf(finger.subId);
  if (open.active && !(sameId(open.userId, userId) && sameId(open.subId, subId))) {
    log.warn("The cached userId or subId does not match. \n");
    finishEnrollment(ctx);
  }
  log.status("\nStart enrollment...\n");
  if (open.active) return QEB_RESULT_OK;

  if (open.userId.assign(userId) != QEB_RESULT_OK || open.subId.assign(subId) != QEB_RESULT_OK) {
    return log.outOfMemory();
  }
  open.params = enrollParamsFor(ctx, Source::kClient);
  QEB_CHECK(beginEnrollment(log, ctx, open.params));
  open.active = true;
  return QEB_RESULT_OK;
}

qebResult_t enrollFromClient(pal::Log& log, Context& ctx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                             qebImage_t* image, Listener listener) {
  if (!pal::hasBytes(userId)) return log.error(QEB_RESULT_GEN_NULL_POINTER, "pUserId or pUserId->pData is null.\n");
  QEB_CHECK(refuseOverlong(log, userId));
  if (!pal::hasBytes(subId)) return log.error(QEB_RESULT_GEN_NULL_POINTER, "pSubId or pSubId->pData is null.\n");
  QEB_CHECK(refuseOverlongSubId(log, subId));
  if (image == nullptr) return log.error(QEB_RESULT_GEN_NULL_POINTER, "hImage is null.\n");
  if (ctx.eivMode != JOX_EIV_MODE_HOST) {
    return log.error(QEB_RESULT_GEN_INVALID_VALUE, "Not supported enrollment mode.\n");
  }

  bool enrolled = false;
  QEB_CHECK(lookUpUser(log, ctx, *userId, enrolled));
  if (enrolled) QEB_CHECK(checkJustRecognised(log, ctx, *userId));
  QEB_CHECK(requireKeys(ctx, log));
  QEB_CHECK(openOrContinue(log, ctx, {*userId, *subId}));
  QEB_CHECK(injectImage(ctx, image));

  ImageEnrollment& open = ctx.enrollImage;
  Enroller enroller{ctx, open.params, listener, Source::kClient, log, open.accepted};
  QEB_CHECK(enroller.offer(image->quality));
  open.accepted = enroller.accepted();
  if (!enroller.isComplete()) return QEB_RESULT_OK;

  QEB_CHECK(rememberUser(ctx, pal::bytesOf(*userId)));
  QEB_CHECK(enroller.store(*userId, *subId));
  log.status(enrolled ? "Additional enrollment template is stored. \n" : "The enrollment template is stored.\n");
  log.status("\nEnrollment Succeeded\n");
  finishEnrollment(ctx);
  return QEB_RESULT_OK;
}

}  // namespace
}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExEnroll(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                        joxExCallback_t callback, void* callbackCtx, joxExAuthResult_t* result) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  const ShortageWatch shortage;
  const qebResult_t outcome =
      shortage.answer(enrollFromSensor(call, *hJoxEx, userId, subId, {callback, callbackCtx}, result));
  if (outcome != QEB_RESULT_OK) {
    if (const qebResult_t failure = _joxExInvalidateAuthSession(*hJoxEx)) {
      call.error("_joxExInvalidateAuthSession failed with %d return value\n", failure);
    }
  }
  finishEnrollment(*hJoxEx);
  return call.leave(outcome);
}

qebResult_t joxExEnrollImage(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                             qebImage_t* image, joxExCallback_t callback, void* callbackCtx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  const qebResult_t outcome = enrollFromClient(call, *hJoxEx, userId, subId, image, {callback, callbackCtx});
  if (outcome != QEB_RESULT_OK) finishEnrollment(*hJoxEx);
  return call.leave(endTurnUnlessDone(*hJoxEx, outcome));
}
