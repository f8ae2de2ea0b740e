// Matching the captured image against a batch of enrollments.
//
// A match lasts from the batch that found it to its post-processing. For that long the auth data keep the matcher,
// which holds the updated template, and the platform keeps the wrapping keys in memory.
#include "jox/auth/authData.h"
#include "jox/auth/enrollmentData.h"
#include "jox/capture/captureSession.h"
#include "pal/crypto/palSecureContext.h"

using namespace jox;
using pal::bytesOf;
using pal::Trace;

namespace {

using Batch = std::span<const joxMatchEnrollment_t>;

constexpr uint32_t kRenderedIdSize = 512;  // what DbgDataToHexString writes at most

// A template object reports a failed allocation as either.
bool lacksMemory(qebResult_t result) {
  return result == QEB_RESULT_SYS_OUT_OF_MEMORY || result == QEB_RESULT_GEN_INVALID;
}

// What a match reports for a damaged row: ids that do not fit its data, or data that cannot be trusted.
qebResult_t damageOf(qebResult_t result) {
  return result == QEB_RESULT_GEN_BAD_PARAM ? result : QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED;
}

// `damaged` where the failure is the row's own. Any other failure is the call's, with lack of memory named as such.
qebResult_t unpackRow(Trace& trace, const joxMatchEnrollment_t& row, qebTemplate_t*& tpl, bool& damaged) {
  const EnrollmentIds ids{bytesOf(row.subId), bytesOf(row.userId), bytesOf(row.templateId)};
  pal::SecretBuffer packed;
  QEB_TRY_OR(trace, warn, _joxEnrollmentDataUnPack(bytesOf(row.enrollmentData), ids, packed, damaged),
             "_joxEnrollmentDataUnPack Failed\n");
  const qebBlobData_s blob = packed.blob();
  const qebResult_t unpacked = qebTemplateUnPack(&blob, &tpl);
  if (unpacked == QEB_RESULT_OK) return QEB_RESULT_OK;
  damaged = !lacksMemory(unpacked);
  return trace.warn(damaged ? unpacked : QEB_RESULT_SYS_OUT_OF_MEMORY, "qebTemplateUnPack Failed\n");
}

// The integrator finds the row by these, to remove it. The file is not checked again for it: the open's check, which
// recovers a row whose ids damage changed, weighed every row's seal when it found the file sound, and finds the same
// while the file is unchanged. Checking it again at each match would read every page once more, and the row stays.
void reportDamage(Trace& trace, const joxMatchEnrollment_t& row, qebResult_t result) {
  char user[kRenderedIdSize];
  char finger[kRenderedIdSize];
  char templateId[kRenderedIdSize];
  trace.error("Enrollment of user %s, sub id %s, template id %s is damaged (%s), and is not matched.\n",
              DbgDataToHexString(row.userId.pData, 0, row.userId.length, user),
              DbgDataToHexString(row.subId.pData, 0, row.subId.length, finger),
              DbgDataToHexString(row.templateId.pData, 0, row.templateId.length, templateId), DbgQebResult(result));
}

// The matcher wants its templates as an array of plain handles. A damaged row is left out, so that it locks out
// nobody else.
class Templates {
 public:
  ~Templates() {
    for (qebTemplate_t* tpl : handles_) qebTemplateDestroy(tpl);
  }

  qebResult_t unpack(Trace& trace, Batch batch) {
    if (handles_.allocate(batch.size()) != QEB_RESULT_OK || rows_.allocate(batch.size()) != QEB_RESULT_OK) {
      return trace.outOfMemory();
    }
    for (uint32_t row = 0; row < batch.size(); ++row) {
      bool damaged = false;
      const qebResult_t result = unpackRow(trace, batch[row], handles_.data()[count_], damaged);
      if (result == QEB_RESULT_OK) {
        rows_.data()[count_++] = row;
        continue;
      }
      // A row that could not be read now may match at the next try: the match fails, and nobody is refused for it.
      if (!damaged) return lacksMemory(result) ? QEB_RESULT_SYS_OUT_OF_MEMORY : result;
      reportDamage(trace, batch[row], result);
      if (damage_ == QEB_RESULT_OK) damage_ = damageOf(result);
    }
    return QEB_RESULT_OK;
  }

  uint32_t count() const { return count_; }
  qebTemplate_t** handles() const { return handles_.data(); }
  // The place in the batch of the template at `index`.
  uint32_t rowOf(uint32_t index) const { return rows_.data()[index]; }
  // What the first damaged row gave, else QEB_RESULT_OK.
  qebResult_t damage() const { return damage_; }

 private:
  pal::Buffer<qebTemplate_t*> handles_;
  pal::Buffer<uint32_t> rows_;
  uint32_t count_ = 0;
  qebResult_t damage_ = QEB_RESULT_OK;
};

void endMatch(joxAuthData_t& auth) {
  auth.matcher.reset();
  palSecureCtxRelease();
}

qebResult_t compare(Trace& trace, mssMatcher* matcher, qebImage_t* image, const Templates& templates,
                    qebMatcher::MatchResults& results, uint32_t& matched) {
  const uint32_t count = templates.count();
  if (count == 0) return QEB_RESULT_OK;
  trace.status("Number of templates = %d\n", count);
  QEB_TRY_OR(
      trace, warn,
      qebMatcherMatchImageToTemplatesEx(matcher, image, templates.handles(), count, QEB_ANY_MATCH, results.out()),
      "qebMatcherMatchImageToTemplatesEx Failed\n");
  return warnOnFailure(trace, qebMatchResultsGetStatus(results.get(), &matched), "qebMatchResultsGetStatus Failed\n");
}

// A failure leaves no identity at all rather than parts of two.
qebResult_t keepIdentity(Trace& trace, qebMatchResults_t* results, Batch batch, const Templates& templates,
                         joxAuthData_t& auth, joxMatchImageResult_t& result) {
  auth = {};
  uint32_t index = 0;
  QEB_TRY_OR(trace, warn, qebMatchResultsGetIndex(results, &index), "qebMatchResultsGetIndex Failed\n");
  QEB_TRY_OR(trace, warn, qebMatchResultsGetScore(results, &result.matchScore), "qebMatchResultsGetScore Failed\n");
  QEB_ASSERT(index < templates.count());
  result.matchIndex = templates.rowOf(index);
  trace.status("matchScore = %d\n", result.matchScore);

  const joxMatchEnrollment_t& matched = batch[result.matchIndex];
  joxAuthData_t identity{};
  identity.score = result.matchScore;
  if (identity.userId.assign(bytesOf(matched.userId)) != QEB_RESULT_OK ||
      identity.templateId.assign(bytesOf(matched.templateId)) != QEB_RESULT_OK ||
      identity.subId.assign(bytesOf(matched.subId)) != QEB_RESULT_OK) {
    return trace.outOfMemory();
  }
  auth = std::move(identity);
  return QEB_RESULT_OK;
}

void describeProbe(Trace& trace, qebMatchResults_t* results, joxMatchImageResult_t& result) {
  warnOnFailure(trace, qebMatchResultsGetFingerCoverage(results, &result.fingerCoverage),
                "qebMatchResultsGetFingerCoverage Failed (%d)\n");
  warnOnFailure(trace, qebMatchResultsGetVerifyImgQuality(results, &result.imageQuality),
                "qebMatchResultsGetVerifyImgQuality Failed (%d)\n");
}

qebResult_t packUpdatedTemplate(Trace& trace, const joxAuthData_t& auth, pal::Buffer<>& enrollmentData) {
  qebObjects::Template updated;
  QEB_TRY_OR(trace, error, qebMatcherGetUpdatedTemplate(auth.matcher.get(), updated.out()),
             "qebMatcherGetUpdatedTemplate failed with return value %s\n");
  if (!updated) return trace.error(QEB_RESULT_OK, "qebMatcherGetUpdatedTemplate no updated template \n");
  return packEnrollment(trace, {auth.subId, auth.userId, auth.templateId}, updated.get(), enrollmentData);
}

qebResult_t copyMatchResult(Trace& trace, const joxAuthData_t* auth, joxMatchResult_t* out) {
  if (out == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "pMatchResult is null.\n");
  if (auth == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid auth session context\n");
  if (auth->score == 0) return trace.error(QEB_RESULT_GEN_INVALID_VALUE, "Matching result aren't set.\n");

  const std::pair<const pal::Buffer<>&, qebBlobData_s&> ids[] = {
      {auth->subId, out->subId}, {auth->userId, out->userId}, {auth->templateId, out->templateId}};
  bool fits = true;
  for (const auto& [held, blob] : ids) {
    if (blob.length >= held.size()) continue;
    blob.length = held.size();
    fits = false;
  }
  if (!fits) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;

  for (const auto& [held, blob] : ids) {
    if (blob.pData != nullptr) blob.length = pal::copyBytes(bytesOf(blob), held);
  }
  out->score = auth->score;
  return QEB_RESULT_OK;
}

qebResult_t _joxAuthDataInvalidate(joxCaptureCtx_t* ctx) {
  Trace trace{kSystemCore};
  if (ctx == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Remote device pointer is null\n");
  if (ctx->authData) forgetMatch(*ctx->authData);
  ctx->authData.reset();
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace

namespace jox {

bool establishAuthData(joxCaptureCtx_t& ctx) {
  if (!ctx.authData) ctx.authData = pal::make<joxAuthData_t>();
  return static_cast<bool>(ctx.authData);
}

void forgetMatch(joxAuthData_t& auth) {
  endMatch(auth);
  auth = {};
}

qebResult_t openMatcher(uint32_t matcherId, qebMatcher::Matcher& matcher) {
  uint32_t noArgument[2] = {};
  return qebMatcherOpen(matcherId, noArgument, matcher.out());
}

qebResult_t _joxMatchImageToTemplates(joxCaptureCtx_t& ctx, const joxMatchParams_t& params, Batch batch,
                                      joxMatchImageResult_t& result) {
  Trace trace{kSystemCore};
  if (params.mode == JOX_MATCH_MODE_BEST) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  if (!establishAuthData(ctx)) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  joxAuthData_t& auth = *ctx.authData;
  pal::ScopeExit endUnlessMatched{[&] { endMatch(auth); }};
  if (params.firstBatch == 1) forgetMatch(auth);
  qebImage_t* image = imageOf(ctx);
  if (image == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Capture context or image is null\n");
  gCurrentTime = params.time;

  // Always a new matcher: matching would end an enrollment on a shared one, and a kept one may hold the updated
  // template of somebody else.
  qebMatcher::Matcher matcher;
  QEB_TRY(trace, openMatcher(params.matcherId, matcher));
  QEB_TRY_OR(trace, warn, qebMatcherSetParameter(matcher.get(), QEB_PARAM_FAR, params.farLevel),
             "setFAR() failed with status: %s\n");
  // Keys that are there and cannot be read leave every row unreadable, and say nothing of the rows: the match fails
  // with their failure, rather than report all rows as damaged. Only the first batch may make keys that are missing.
  QEB_TRY_OR(trace, warn, palSecureCtxKeyGet(PAL_SECURE_KEY_ENCRYPTION, params.firstBatch == 1 ? 1 : 0, nullptr),
             "palSecureCtxKeyGet failed with %d error\n");

  Templates templates;
  QEB_TRY(trace, templates.unpack(trace, batch));
  qebMatcher::MatchResults results;
  uint32_t matched = 0;
  QEB_TRY(trace, compare(trace, matcher.get(), image, templates, results, matched));
  if (matched == 1) QEB_TRY(trace, keepIdentity(trace, results.get(), batch, templates, auth, result));
  describeProbe(trace, results.get(), result);
  // A damaged row is passed over, named in the log. It stands in for the plain failure to match only where no row of
  // the batch could be read, so that nothing could have matched.
  if (matched != 1) {
    const qebResult_t damage = templates.damage();
    const bool noneRead = templates.count() == 0 && damage != QEB_RESULT_OK;
    return trace.leave(noneRead ? damage : QEB_RESULT_MATCHER_MATCH_FAILED);
  }

  auth.matcher = std::move(matcher);
  endUnlessMatched.dismiss();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _joxMatchPostProcess(joxCaptureCtx_t& ctx, qebBlobData_s& updatedTemplate) {
  Trace trace{kSystemCore};
  const pal::ScopeExit end{[&] {
    if (ctx.authData) endMatch(*ctx.authData);
  }};
  if (updatedTemplate.length == 0) return trace.leave(QEB_RESULT_OK);
  if (!ctx.authData || !ctx.authData->matcher) {
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "The Matcher or Matcher Result parameter is NULL\n");
  }

  pal::Buffer<> enrollmentData;
  QEB_TRY(trace, packUpdatedTemplate(trace, *ctx.authData, enrollmentData));
  const pal::MutableBytes room = bytesOf(updatedTemplate);
  if (enrollmentData.size() > room.size()) {
    trace.status("Template updated by matcher but no room to save!\n");
    enrollmentData.reset();
  }
  updatedTemplate.length = pal::copyBytes(room, enrollmentData);
  if (enrollmentData) trace.status("Template updated!\n");
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace jox

qebResult_t joxMatchImageToTemplates(joxDevice_t* hDevice, const joxMatchParams_t* params, uint32_t count,
                                     const joxMatchEnrollment_t* enrollments, joxMatchImageResult_t* pMatchResult) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (params == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Matcher parameter is null.\n");
  if (params->mode == JOX_MATCH_MODE_BEST) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  if (pMatchResult == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "The pMatchResult parameter is NULL\n");
  if (enrollments == nullptr && count != 0) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  return trace.leave(_joxMatchImageToTemplates(*hDevice->captureCtx, *params, {enrollments, count}, *pMatchResult));
}

qebResult_t joxGetMatchResults(joxDevice_t* hDevice, const void* /*reserved*/, joxMatchResult_t* pMatchResult) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  const qebResult_t result = copyMatchResult(trace, ctx.authData.get(), pMatchResult);
  if (result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) ctx.mohCtx.reset();
  return trace.leave(result);
}

qebResult_t joxMatchPostProcess(joxDevice_t* hDevice, qebBlobData_s* pUpdatedTemplate) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (pUpdatedTemplate == nullptr) {
    palSecureCtxRelease();
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "The pUpdatedTemplate parameter is NULL\n");
  }
  return trace.leave(_joxMatchPostProcess(*hDevice->captureCtx, *pUpdatedTemplate));
}

qebResult_t joxAuthDataInvalidate(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  return trace.leave(_joxAuthDataInvalidate(hDevice->captureCtx.get()));
}
