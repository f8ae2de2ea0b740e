// Identify and verify: capture until an image is usable, and match it.
#include <algorithm>

#include "jox/auth/enrollmentData.h"
#include "joxEx/capture.h"
#include "joxEx/database.h"
#include "joxEx/matching.h"
#include "pal/crypto/palSecureContext.h"
#include "pal/os/palSettings.h"

namespace joxEx {
namespace {

constexpr pal::Setting<bool> kVerifyErrors{pal::kKeyMatcher, "verifyErrors", false};

constexpr uint32_t kToleratedInEnrollment = 0x03490FC0;
constexpr uint32_t kEmptyTouch = QEB_IMAGE_QUALITY_EMPTY_TOUCH | QEB_IMAGE_QUALITY_TOO_FAST;
constexpr uint32_t kMaxFarLevel = 3;

void refuseImage(const pal::Log& log, const Listener& listener, uint32_t quality) {
  log.warn("Image is not usable for verification\n");
  listener.send(JOXEX_EVENT_IMAGE_UNUSABLE, quality);
}

// Keys are the phone's if a stored enrollment opens under them, bound to its row's ids: its MAC proves the one key,
// and the ids that the other decrypts prove that one. One row is enough: a damaged row opens under no keys. A row that
// could not be tried, for memory or the cipher, ends the walk with that failure: none opening is proof only if each
// was tried.
class EnrollmentWitness final : public pal::KeyWitness {
 public:
  explicit EnrollmentWitness(Context& ctx) : ctx_{ctx} {}

  qebResult_t tryKeys(pal::Bytes encryption, pal::Bytes mac, bool& opens) override {
    opens = false;
    constexpr qebResult_t kFound = QEB_RESULT_GEN_NO_MORE_ENTRIES;  // ends the walk
    const qebResult_t walked = withDatabase(ctx_, [&] {
      return forEachEnrollment(ctx_, {.withData = true}, [&](const Enrollment& row) {
        const jox::EnrollmentIds ids{row.subId.span(), row.userId.span(), row.templateId.span()};
        QEB_CHECK(jox::opensUnder(log_, row.data.span(), ids, encryption, mac, opens));
        return opens ? kFound : QEB_RESULT_OK;
      });
    });
    return walked == kFound ? QEB_RESULT_OK : walked;
  }

 private:
  Context& ctx_;
  pal::Log log_{kSystem};
};

// Only a failure or a stop ends the search.
qebResult_t captureUsableImage(const pal::Log& log, Context& ctx, const CaptureRequest& request, Captured& captured) {
  for (;;) {
    const qebResult_t result = _joxExCaptureImage(ctx, request, captured);
    if (result != QEB_RESULT_OK) logCaptureFailure(log, result);
    if (result != QEB_RESULT_OK && result != QEB_RESULT_CAPTURE_TIMEOUT) {
      request.listener.send(JOXEX_EVENT_IMAGE, captured.quality, result);
      return result;
    }
    // Without a new image the core might still hold somebody's old one.
    if (captured.image && _joxImageCheckUsability(captured.quality, false)) break;
    refuseImage(log, request.listener, captured.quality);
  }
  request.listener.raise(JOXEX_EVENT_IMAGE, QEB_RESULT_OK, captured.image.get(),
                         qebImageHeaderSize() + captured.image->dataSize);
  return QEB_RESULT_OK;
}

struct Authentication {
  MatchRequest match;
  Listener listener;
  uint32_t captureFlags;
  joxExAuthResult_t* result;
  joxExCaptureResult_t* captureOut;
};

// What the call's end would have told, had there been a match to try.
qebResult_t failBeforeMatch(Context& ctx, const Authentication& request, qebResult_t failure) {
  forgetUser(ctx);
  ctx.listener.send(request.match.eventId(), *request.result, failure);
  return failure;
}

qebResult_t obtainImage(const pal::Log& log, Context& ctx, const Authentication& request, Captured& captured) {
  const bool verifies = request.match.userId != nullptr;
  joxExFdetectMode_t fdetectMode{};
  QEB_CHECK(prepareForCaptures(ctx, fdetectMode));
  log.status("\nStart %s...\n", verifies ? "verify" : "identify");
  const Purpose purpose = verifies ? Purpose::kVerify : Purpose::kIdentify;
  return captureUsableImage(log, ctx, {request.listener, purpose, fdetectMode, request.captureFlags}, captured);
}

qebResult_t _joxExAuthenticateUser(Context& ctx, const Authentication& request) {
  pal::Trace trace{kSystem};
  if (request.result == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Null pointer received.\n");
  if (const qebResult_t refused = checkAppRequest(request.match.appRequest)) {
    return trace.leave(failBeforeMatch(ctx, request, refused));
  }
  forgetStop(ctx);

  Captured captured;
  const ShortageWatch shortage;
  if (const qebResult_t failure = obtainImage(trace, ctx, request, captured)) {
    return trace.leave(failBeforeMatch(ctx, request, shortage.answer(failure)));
  }
  if (request.captureOut != nullptr) *request.captureOut = captured.release();

  Identity identity;
  const qebResult_t result = _joxExMatchImageToTemplates(ctx, request.match, *request.result, identity);
  if (result != QEB_RESULT_OK) trace.error("_joxExMatchImageToTemplates is failed with value %d.\n", result);
  renameDiagnosticFiles(ctx, identity.userId, identity.subId);
  return trace.leave(result);
}

qebResult_t identifyImage(pal::Log& log, Context& ctx, qebImage_t* image, const Listener& listener,
                          joxExAuthResult_t* result) {
  if (image == nullptr) return log.error(QEB_RESULT_GEN_NULL_POINTER, "hImage is null.\n");
  if (result == nullptr) return log.error(QEB_RESULT_GEN_NULL_POINTER, "Null pointer received.\n");
  if (ctx.eivMode != JOX_EIV_MODE_HOST)
    return log.error(QEB_RESULT_GEN_INVALID_VALUE, "Not supported enrollment mode.\n");

  uint32_t quality = 0;
  QEB_TRY_OR(log, error, qebImageGetQuality(image, &quality), "qebImageGetQuality(%d)\n");
  if (!_joxImageCheckUsability(quality, false)) {
    refuseImage(log, listener, quality);
    return QEB_RESULT_GEN_NO_MATCH;
  }
  QEB_CHECK(injectImage(ctx, image));
  Identity identity;
  return _joxExMatchImageToTemplates(ctx, {}, *result, identity);
}

}  // namespace

bool _joxImageCheckUsability(uint32_t quality, bool forEnroll) {
  const pal::Log log{kSystem};
  if (forEnroll) return (quality & ~kToleratedInEnrollment) == 0;
  // Nothing lay on the sensor; the capture takes such an image for a false trigger, and no setting matches it.
  if (isFalseTrigger(quality)) return false;
  if ((quality & QEB_IMAGE_QUALITY_PROCESS_FAILED) == 0) return (quality & kQualityTimedOut) == 0;

  if (!kVerifyErrors.read()) {
    log.status("not verifying error image\n");
    return false;
  }
  if ((quality & kEmptyTouch) != 0) {
    log.status("QEB_IMAGE_QUALITY_EMPTY_TOUCH is set\n");
    return false;
  }
  log.status("verifying error image %X\n", quality);
  return true;
}

qebResult_t requireKeys(Context& ctx, pal::Log& log) {
  pal::Secret<PAL_SECURE_KEY_SIZE> key;
  qebBlobData_s blob = pal::blobOf(key);
  qebResult_t result = palSecureCtxKeyGet(PAL_SECURE_KEY_ENCRYPTION, /*create=*/1, &blob);
  if (result == QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED) {
    EnrollmentWitness witness{ctx};
    result = pal::settleInvalidKeys(log, witness);
    if (result == QEB_RESULT_OK) result = palSecureCtxKeyGet(PAL_SECURE_KEY_ENCRYPTION, /*create=*/1, &blob);
  }
  QEB_TRY_OR(log, error, result,
             "The phone's keys cannot be read (%d): the enrollments are kept, and none can be matched or stored.\n");
  return QEB_RESULT_OK;
}

qebResult_t prepareForCaptures(Context& ctx, joxExFdetectMode_t& fdetectMode) {
  pal::Log log{kSystem};
  QEB_CHECK(requireKeys(ctx, log));
  qebDeviceInfo_s info{};
  QEB_TRY_OR(log, error, _joxExGetDeviceInfo(ctx, info), "_joxExGetDeviceInfo(%d).\n");
  fdetectMode = _joxExGetFdetectMode(ctx);
  log.status("Using fdetectMode - %d\n", fdetectMode);
  ctx.matcherIsNot4xx = ctx.matcherId / 100 != 4;
  return QEB_RESULT_OK;
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExMatcherSetAccuracy(joxExContext_t* hJoxEx, uint32_t level) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (level > kMaxFarLevel) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid accuracy\n");
  hJoxEx->farLevel = level;
  return call.leave(QEB_RESULT_OK);
}

qebResult_t joxExVerify(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const joxExAppRequestData_t* appRequest,
                        joxExCallback_t callback, void* callbackCtx, joxExAuthResult_t* result,
                        joxExCaptureResult_t* captureOut, uint32_t fingerUpWait) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  // To the storage, no user means every user.
  if (!pal::hasBytes(userId)) {
    return call.error(endTurnUnlessDone(*hJoxEx, QEB_RESULT_GEN_NULL_POINTER), "pUserId is Null.\n");
  }
  // A user id longer than a new one may have names a user that an earlier build stored, or is refused before any touch.
  if (isOverlong(userId)) {
    if (const qebResult_t stored = _joxExUserExists(*hJoxEx, *userId);
        stored != QEB_RESULT_OK && stored != QEB_RESULT_GEN_NO_MATCH) {
      return call.leave(endTurnUnlessDone(*hJoxEx, stored));
    }
  }
  const MatchRequest match{.userId = userId, .appRequest = appRequest};
  return call.leave(endTurnUnlessDone(
      *hJoxEx, _joxExAuthenticateUser(*hJoxEx, {match, {callback, callbackCtx}, fingerUpWait, result, captureOut})));
}

qebResult_t joxExIdentify(joxExContext_t* hJoxEx, joxExCallback_t callback, void* callbackCtx,
                          const joxExAppRequestData_t* appRequest, joxExAuthResult_t* result,
                          joxExCaptureResult_t* captureOut, uint32_t fingerUpWait) {
  return joxExIdentifyEx(hJoxEx, nullptr, 0, appRequest, callback, callbackCtx, result, captureOut, fingerUpWait);
}

qebResult_t joxExIdentifyEx(joxExContext_t* hJoxEx, const qebBlobData_s* tuidList, uint32_t tuidCount,
                            const joxExAppRequestData_t* appRequest, joxExCallback_t callback, void* callbackCtx,
                            joxExAuthResult_t* result, joxExCaptureResult_t* captureOut, uint32_t fingerUpWait) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (tuidCount > JOXEX_MAX_TUID_COUNT) {
    return call.error(endTurnUnlessDone(*hJoxEx, QEB_RESULT_GEN_BAD_PARAM),
                      "A template id list of %u ids is longer than the %u that one may have.\n", tuidCount,
                      JOXEX_MAX_TUID_COUNT);
  }
  // A list that is not there, or an entry that is not, would match more templates than the caller meant; one that
  // names more than it holds would be read past its end.
  if (!holdsWhatItNames(tuidList, uint64_t{tuidCount} * sizeof(qebBlobData_s))) {
    return call.error(endTurnUnlessDone(*hJoxEx, QEB_RESULT_GEN_NULL_POINTER),
                      "The template id list holds fewer ids than it names.\n");
  }
  const std::span<const qebBlobData_s> among{tuidList, tuidList != nullptr ? tuidCount : 0};
  const auto lacksData = [](const qebBlobData_s& entry) {
    return (entry.length != 0 && entry.pData == nullptr) || !holdsWhatItNames(entry.pData, entry.length);
  };
  if (among.size() != tuidCount || std::ranges::any_of(among, lacksData)) {
    return call.error(endTurnUnlessDone(*hJoxEx, QEB_RESULT_GEN_NULL_POINTER),
                      "The template id list holds fewer ids than it names.\n");
  }
  const MatchRequest match{.tuidList = among, .appRequest = appRequest};
  return call.leave(endTurnUnlessDone(
      *hJoxEx, _joxExAuthenticateUser(*hJoxEx, {match, {callback, callbackCtx}, fingerUpWait, result, captureOut})));
}

qebResult_t joxExIdentifyImage(joxExContext_t* hJoxEx, qebImage_t* image, joxExCallback_t callback, void* callbackCtx,
                               joxExAuthResult_t* result) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return call.leave(endTurnUnlessDone(*hJoxEx, identifyImage(call, *hJoxEx, image, {callback, callbackCtx}, result)));
}
