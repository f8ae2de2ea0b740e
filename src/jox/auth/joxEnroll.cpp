/*
 * Takes an enrollment from its start to sealed data. joxEnrollBegin() installs an enrollment
 * context, joxEnrollAddImage() feeds captured images into its template and makes a template id
 * once that is complete, joxGetTemplate() seals the template for a sub id and a user id, and
 * joxEnrollFinish() drops the context. The sealed data are not copied to the caller but left in
 * the storage context as the pending enrollment. The enrollment context hangs on the capture
 * context, so a device has at most one at a time.
 */
#include <algorithm>

#include "jox/auth/authData.h"
#include "jox/auth/enrollmentData.h"
#include "jox/capture/captureSession.h"
#include "pal/crypto/palCrypto.h"
#include "pal/crypto/palKeyGen.h"
#include "qebStg/qebStg.h"

using namespace jox;
using pal::Bytes;
using pal::Trace;

namespace {

constexpr char kNoEnrollment[] = "Enroll context is null.\n";

qebResult_t setEnrollLimits(Trace& trace, mssMatcher* matcher, const joxEnrollParams_t& params) {
  const bool selfUpdating = qebMatcherIsSelfUpdating(params.matcherId);
  // The ridge matcher is given the number of attempts even when it is 0. For a self-updating
  // matcher 0 means that the parameter is not set, so the matcher keeps the value it has.
  if (params.matcherId == QEB_MATCHER_ID_RIDGE || (selfUpdating && params.maxEnrollAttempts != 0)) {
    QEB_TRY_OR(trace, warn, qebMatcherSetParameter(matcher, QEB_PARAM_MAX_ENROLL_ATTEMPTS, params.maxEnrollAttempts),
               "set QEB_PARAM_MAX_ENROLL_ATTEMPTS parameter failed with status: %s\n");
  }
  if (selfUpdating && params.maxEnrollSwipes != 0) {
    QEB_TRY_OR(trace, warn, qebMatcherSetParameter(matcher, QEB_PARAM_MAX_ENROLL_SWIPES, params.maxEnrollSwipes),
               "set QEB_PARAM_MAX_ENROLL_SWIPES parameter failed with status: %s\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t addImage(joxEnrollCtx_t& enrollment, qebImage_t* image, qebTemplateCreationStatus_t& creation) {
  // The matcher may put another object in place of the template, so ownership is given up for the
  // call. Whatever pointer comes back is taken again, after a failure too, or the template would
  // leak.
  qebTemplate_t* tpl = enrollment.tpl.release();
  const qebResult_t result = qebMatcherAddImageToTemplate(enrollment.matcher.get(), image, &creation, &tpl);
  enrollment.tpl.reset(tpl);
  return result;
}

// The derivation draws a random seed, so even equal templates get ids of their own.
qebResult_t makeTemplateId(Trace& trace, joxEnrollCtx_t& enrollment) {
  pal::Buffer<> id;
  if (id.allocate(JOX_TEMPLATE_ID_SIZE) != QEB_RESULT_OK) return trace.outOfMemory();
  pal::Secret<PAL_SHA256_SIZE> digest;
  QEB_CHECK(qebTemplateGetDataSHA256(enrollment.tpl.get(), digest.size(), digest.data()));
  const qebBlobData_s secret = pal::blobOf(digest);
  QEB_TRY_OR(trace, warn, palSymKeyGen(&secret, "Template ID", nullptr, id.size(), id.data()),
             "Failed to generate template id\n");
  // Stored only once the derivation has succeeded, so a failure leaves the previous id and its
  // packed data as they were.
  enrollment.templateId = std::move(id);
  // Data sealed for the former id must go, because isPackedFor() does not compare template ids and
  // would offer them again.
  enrollment.packedData.reset();
  return QEB_RESULT_OK;
}

// The ids are the enrollment's own, not those of the auth data: a match that waits for its post-processing must keep
// the user that it found.
qebResult_t packFor(Trace& trace, joxEnrollCtx_t& enrollment, Bytes subId, Bytes userId) {
  // Dropped first: if a step below fails, the ids may already be new, and old data next to them
  // would pass isPackedFor().
  enrollment.packedData.reset();
  if (enrollment.subId.assign(subId) != QEB_RESULT_OK) return trace.outOfMemory();
  if (enrollment.userId.assign(userId) != QEB_RESULT_OK) return trace.outOfMemory();
  return packEnrollment(trace, {subId, userId, enrollment.templateId}, enrollment.tpl.get(), enrollment.packedData);
}

// Spares a second sealing when a caller asks for the size first and then calls again with room for
// it. Empty packed data never match, whatever the ids are.
bool isPackedFor(const joxEnrollCtx_t& enrollment, Bytes subId, Bytes userId) {
  return enrollment.packedData && std::ranges::equal(enrollment.subId, subId) &&
         std::ranges::equal(enrollment.userId, userId);
}

}  // namespace

qebResult_t joxEnrollBegin(joxDevice_t* hDevice, const joxEnrollParams_t* params) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  // Done before the parameters are looked at, so even a begin that fails leaves no data of an
  // earlier enrollment waiting to be stored.
  hDevice->storageCtx->pendingEnrollment.reset();
  if (!establishAuthData(ctx)) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  if (params == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Null enroll param is received!\n");
  // A running enrollment is kept, not replaced. The caller has to end it with joxEnrollFinish()
  // before beginning another.
  if (ctx.enrollCtx) return trace.leave(QEB_RESULT_GEN_INVALID_VALUE);

  // Built in a local, so that if the matcher cannot be opened or set up, all of it is released and
  // the device stays without an enrollment.
  auto enrollment = pal::make<joxEnrollCtx_t>();
  if (!enrollment) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  const bool onHost = ctx.eivMode == JOX_EIV_MODE_HOST || ctx.eivMode == JOX_EIV_MODE_HOST_SECURE;
  if (onHost) {
    QEB_TRY(trace, openMatcher(params->matcherId, enrollment->matcher));
    QEB_TRY(trace, setEnrollLimits(trace, enrollment->matcher.get(), *params));
  }
  // Installed in any mode, since callers finish whatever they began.
  ctx.enrollCtx = std::move(enrollment);
  // In other modes the caller gets an error and yet has an enrollment, one without a matcher,
  // which joxEnrollFinish() removes.
  return trace.leave(onHost ? QEB_RESULT_OK : QEB_RESULT_GEN_INVALID);
}

qebResult_t joxEnrollAddImage(joxDevice_t* hDevice, joxEnrollStatus_t* status, qebBlobData_s* templateId) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  const joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  if (status == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Enrollment status parameter is null\n");
  if (templateId == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Template uid is null.\n");
  if (!ctx.enrollCtx) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Enrollment context is null\n");
  if (!ctx.authData) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Auth session is not established.\n");
  qebImage_t* image = imageOf(ctx);
  if (image == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Capture context or image handle is null\n");

  joxEnrollCtx_t& enrollment = *ctx.enrollCtx;
  // The matcher fills status->creation itself, while the outcome is decided below from the result
  // and the creation status.
  const qebResult_t result = addImage(enrollment, image, status->creation);
  // A rejected image does not end the enrollment. The caller gets the error together with the
  // request for more images, and the template stays in the context for the next one. Other
  // failures return without setting an outcome.
  if (result == QEB_RESULT_MATCHER_ADD_IMAGE_FAILED) {
    status->outcome = JOX_ENROLL_MORE_IMAGES;
    return trace.warn(result, "Add Image Failed.\n");
  }
  QEB_TRY(trace, result);
  if (status->creation.creationStatus != QEB_TEMPLATE_COMPLETE) {
    status->outcome = JOX_ENROLL_MORE_IMAGES;
    trace.status("More Images Needed.\n");
    return trace.leave(QEB_RESULT_OK);
  }

  status->outcome = JOX_ENROLL_COMPLETE;
  // Runs each time the matcher reports the template complete, so a further image that leaves it
  // complete also gives it a new id. The id is kept in the enrollment before the caller's room is
  // checked, so joxGetTemplate() has it even if that room is too small.
  QEB_TRY(trace, makeTemplateId(trace, enrollment));
  const pal::MutableBytes room = pal::bytesOf(*templateId);
  if (room.size() < JOX_TEMPLATE_ID_SIZE) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid parameter.\n");
  // Only the bytes are copied and the caller's length is not changed. In a larger buffer the id is
  // the first JOX_TEMPLATE_ID_SIZE bytes.
  pal::copyBytes(room, enrollment.templateId);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxGetTemplate(joxDevice_t* hDevice, const qebBlobData_s* subId, const qebBlobData_s* userId,
                           qebBlobData_s* pEncryptedTemplate) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  const joxCaptureCtx_t& ctx = *hDevice->captureCtx;
  if (!pal::hasBytes(subId)) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Null sub id data is received!\n");
  if (!pal::hasBytes(userId)) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Null user id data is received!\n");
  // The storage takes no longer ids, and a length that runs past the caller's bytes must not be copied.
  if (subId->length > QEB_STG_MAX_ID_SIZE || userId->length > QEB_STG_MAX_ID_SIZE) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "An id is longer than the %u bytes that one may have.\n",
                      QEB_STG_MAX_ID_SIZE);
  }
  if (pEncryptedTemplate == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Null pEncryptedTemplate is received!\n");
  }
  if (!ctx.authData) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Auth session context is null.\n");
  if (!ctx.enrollCtx) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoEnrollment);
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));

  joxEnrollCtx_t& enrollment = *ctx.enrollCtx;
  pal::Buffer<>& pending = hDevice->storageCtx->pendingEnrollment;
  if (!isPackedFor(enrollment, pal::bytesOf(*subId), pal::bytesOf(*userId))) {
    // Stored under the new ids, the old data would make a row that fails every batch it is in.
    pending.reset();
    // Before an image has completed the template there is no template id, and requireIds() refuses
    // an empty one, so an unfinished enrollment is not sealed.
    QEB_TRY(trace, packFor(trace, enrollment, pal::bytesOf(*subId), pal::bytesOf(*userId)));
  }
  if (pEncryptedTemplate->length < enrollment.packedData.size()) {
    // A call with length 0 thus learns the size. The next one with the same ids finds the data
    // already packed, passes this test and makes them pending.
    pEncryptedTemplate->length = enrollment.packedData.size();
    return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  }
  // A copy, so the enrollment keeps its own and the call can be repeated. On success neither the
  // bytes nor the length of pEncryptedTemplate are written.
  return pending.assign(enrollment.packedData) == QEB_RESULT_OK ? trace.leave(QEB_RESULT_OK) : trace.outOfMemory();
}

qebResult_t joxEnrollFinish(joxDevice_t* hDevice, uint32_t /*reserved*/) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkCaptureCtx(trace, hDevice));
  if (!hDevice->captureCtx->enrollCtx) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoEnrollment);
  // Releases what the enrollment owns, such as its matcher and template. The pending enrollment
  // belongs to the storage context and is still there afterwards.
  hDevice->captureCtx->enrollCtx.reset();
  return trace.leave(QEB_RESULT_OK);
}
