// Enrollment and matching on the host, both with the image of the device's last capture.
//
// A template leaves the library only as enrollment data: wrapped under the phone's keys and bound to its user id, sub
// id and template id. A changed byte gives QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED, other ids give
// QEB_RESULT_GEN_BAD_PARAM.
#pragma once

#include <jox/joxDevice.h>
#include <jox/qebMatcher.h>

#define JOX_TEMPLATE_ID_SIZE UINT32_C(32)

// ---- Enrollment

// Only maxEnrollSwipes, maxEnrollAttempts and matcherId are read.
typedef struct joxEnrollParams_t {
  uint32_t reserved;
  uint32_t farLevel;
  uint32_t maxEnrollSwipes;
  uint32_t maxEnrollAttempts;
  uint32_t minEnrollAttempts;
  uint32_t swipesInWindow;
  uint32_t matcherId;
} joxEnrollParams_t;
JOX_STATIC_ASSERT(sizeof(joxEnrollParams_t) == 28);

typedef enum JOX_ENUM(joxEnrollOutcome_t, uint32_t) {
  JOX_ENROLL_COMPLETE = 1,
  JOX_ENROLL_MORE_IMAGES = 2,
} joxEnrollOutcome_t;

typedef struct joxEnrollStatus_t {
  uint32_t outcome;  // a joxEnrollOutcome_t
  qebTemplateCreationStatus_t creation;
} joxEnrollStatus_t;
JOX_STATIC_ASSERT(sizeof(joxEnrollStatus_t) == 64);

// Opens an enrollment; QEB_RESULT_GEN_INVALID_VALUE while one is open. Call joxEnrollFinish also after a failure.
JOX_API qebResult_t joxEnrollBegin(joxDevice_t* hDevice, const joxEnrollParams_t* params);

// Adds the image. On completion `templateId` receives JOX_TEMPLATE_ID_SIZE bytes, and keeps its length.
// QEB_RESULT_MATCHER_ADD_IMAGE_FAILED only asks for another image.
JOX_API qebResult_t joxEnrollAddImage(joxDevice_t* hDevice, joxEnrollStatus_t* status, qebBlobData_s* templateId);

// Makes the enrollment data and leaves them for the next joxStgAddEnrollment. `pEncryptedTemplate` only negotiates the
// size: too small a length receives the one needed, and the buffer is never written. Either id of more than 64 bytes
// is QEB_RESULT_GEN_BAD_PARAM.
JOX_API qebResult_t joxGetTemplate(joxDevice_t* hDevice, const qebBlobData_s* subId, const qebBlobData_s* userId,
                                   qebBlobData_s* pEncryptedTemplate);

// Ends the enrollment, complete or not.
JOX_API qebResult_t joxEnrollFinish(joxDevice_t* hDevice, uint32_t reserved);

// ---- Matching

typedef enum JOX_ENUM(joxMatchMode_t, uint32_t) {
  JOX_MATCH_MODE_ALL = 0,   // joxMatchImageToTemplates2 goes through all batches and keeps the last match
  JOX_MATCH_MODE_BEST = 1,  // not implemented
  JOX_MATCH_MODE_FIRST = 2,
} joxMatchMode_t;

typedef struct joxMatchParams_t {
  uint32_t mode;        // a joxMatchMode_t
  uint32_t farLevel;    // a qebFarLevel_t
  uint32_t time;        // seconds since the epoch
  uint32_t firstBatch;  // 1 forgets the previous match
  uint32_t reserved;
  uint32_t matcherId;
} joxMatchParams_t;
JOX_STATIC_ASSERT(sizeof(joxMatchParams_t) == 24);

// One stored enrollment.
typedef struct joxMatchEnrollment_t {
  qebBlobData_s templateId;
  qebBlobData_s userId;
  qebBlobData_s subId;
  qebBlobData_s enrollmentData;
} joxMatchEnrollment_t;
JOX_ASSERT_ARM_SIZE(joxMatchEnrollment_t, 32);

typedef struct joxMatchImageResult_t {
  uint32_t reserved1[2];
  uint32_t matchIndex;  // within the batch; this and the score are written only for a match
  uint32_t matchScore;
  uint32_t reserved2[8];
  uint32_t imageQuality;
  uint32_t fingerCoverage;
} joxMatchImageResult_t;
JOX_STATIC_ASSERT(sizeof(joxMatchImageResult_t) == 56);

// The caller brings the buffers.
typedef struct joxMatchResult_t {
  qebBlobData_s subId;
  uint32_t reserved;
  uint32_t score;
  qebBlobData_s templateId;
  qebBlobData_s userId;
} joxMatchResult_t;
JOX_ASSERT_ARM_SIZE(joxMatchResult_t, 32);

// Matches the image against a batch, up to the first match; QEB_RESULT_MATCHER_MATCH_FAILED when there is none. An
// enrollment that does not unpack is logged with its user id and sub id and left out, and never matches. When every
// enrollment of the batch is left out so, the result is that of a damaged enrollment instead (joxIsDamagedEnrollment).
// Follow a match with joxMatchPostProcess.
JOX_API qebResult_t joxMatchImageToTemplates(joxDevice_t* hDevice, const joxMatchParams_t* params, uint32_t count,
                                             const joxMatchEnrollment_t* enrollments,
                                             joxMatchImageResult_t* pMatchResult);

// Whether a failure to match says that a batch held a damaged enrollment: one whose ids do not fit its data, or whose
// data cannot be trusted.
static inline bool joxIsDamagedEnrollment(qebResult_t result) {
  return result == QEB_RESULT_GEN_BAD_PARAM || result == QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED;
}

// Copies out who matched; QEB_RESULT_GEN_INVALID_VALUE if nobody did. If a blob is too small, each such receives the
// length needed and nothing is copied.
JOX_API qebResult_t joxGetMatchResults(joxDevice_t* hDevice, const void* reserved, joxMatchResult_t* pMatchResult);

// Ends a match and gives the enrollment data of the template that it improved, to be stored in place of the matched
// ones. The length becomes 0 when there are none or they do not fit; a length of 0 asks for none.
JOX_API qebResult_t joxMatchPostProcess(joxDevice_t* hDevice, qebBlobData_s* pUpdatedTemplate);

// Forgets who matched.
JOX_API qebResult_t joxAuthDataInvalidate(joxDevice_t* hDevice);

typedef enum JOX_ENUM(joxAsyncStatus_t, uint32_t) {
  JOX_ASYNC_START = 0,
  JOX_ASYNC_IN_PROGRESS = 1,
  JOX_ASYNC_DONE = 3,
} joxAsyncStatus_t;

typedef enum JOX_ENUM(joxAsyncOperation_t, uint32_t) {
  JOX_ASYNC_OP_RUN = 0,  // like any value but the two below
  JOX_ASYNC_OP_CANCEL = 2,
  JOX_ASYNC_OP_ABORT = 3,
} joxAsyncOperation_t;

// Matches against the open database, or one user's part of it, one batch per call. Set *pAsyncCtx to JOX_ASYNC_START
// and call, with the same arguments and no other use of the database, until it is JOX_ASYNC_DONE. The result is then
// QEB_RESULT_GEN_NO_MATCH, a failure, or success with the identity waiting in joxGetMatchResults.
JOX_API qebResult_t joxMatchImageToTemplates2(joxDevice_t* hDevice, uint32_t operation, const qebBlobData_s* userId,
                                              const joxMatchParams_t* params, const void* reserved1,
                                              const void* reserved2, uint32_t* pAsyncCtx);

// ---- Work on the sensor, which no supported firmware does: all give QEB_RESULT_GEN_NOT_IMPLEMENTED.

JOX_API qebResult_t joxAppRequest(joxDevice_t* hDevice, uint32_t type, const qebBlobData_s* request,
                                  qebBlobData_s* response);
JOX_API qebResult_t joxProcessEoc(joxDevice_t* hDevice);
JOX_API qebResult_t joxInitMatch(joxDevice_t* hDevice);
JOX_API qebResult_t joxAutonomousModeBegin(joxDevice_t* hDevice);
JOX_API qebResult_t joxAutonomousModeEnd(joxDevice_t* hDevice);
JOX_API qebResult_t joxAutonomousModeStateGet(joxDevice_t* hDevice);
JOX_API qebResult_t joxAuthDataGet(joxDevice_t* hDevice);
JOX_API qebResult_t joxAuthDataRestore(joxDevice_t* hDevice);
JOX_API qebResult_t joxMatcherInitDataSet(joxDevice_t* hDevice);
JOX_API qebResult_t joxMatcherInitDataGet(joxDevice_t* hDevice);
JOX_API qebResult_t joxAuthnrDataSet(joxDevice_t* hDevice);
