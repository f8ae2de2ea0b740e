// Enrollment and matching of fingerprint images. No sensor is needed.
//
// A matcher serves one caller at a time, and a match abandons an enrollment that is open on the same matcher. A null
// handle or output is QEB_RESULT_GEN_NULL_POINTER.
#pragma once

#include <jox/qebImage.h>
#include <jox/qebTemplate.h>
#include <jox/qebTypes.h>

typedef struct mssMatcher mssMatcher;
typedef struct qebMatchResults_t qebMatchResults_t;

// The one matcher that is built in. The ids of other products (0, 101 to 103, 201, 501 and the self-updating family)
// are known, but do not load.
#define QEB_MATCHER_ID_RIDGE UINT32_C(202)

// These matchers decide for themselves whether a matched template is worth storing again.
static inline bool qebMatcherIsSelfUpdating(uint32_t matcherId) { return matcherId >= 401 && matcherId <= 445; }

typedef enum JOX_ENUM(qebMatcherParam_t, uint32_t) {
  QEB_PARAM_MAX_ENROLL_ATTEMPTS = 6,   // views that an enrollment collects: 1 to 18, by default 16
  QEB_PARAM_SWIPES_WINDOW = 8,         // 0 switches template update off
  QEB_PARAM_MAX_ENROLL_SWIPES = 12,    // images after which an enrollment ends early; by default the views + 6
  QEB_PARAM_MIN_ENROLL_ATTEMPTS = 19,  // views it needs to end that way; by default 1
  QEB_PARAM_REDUNDANCY_LEVEL = 49,     // 0 takes images however alike they are
  QEB_PARAM_TEMPLATE_UPDATE = 50,      // on by default
  QEB_PARAM_FAR = 52,                  // a qebFarLevel_t
} qebMatcherParam_t;

// The ridge matcher accepts the level, but matches above a score of 1000 at every one.
typedef enum JOX_ENUM(qebFarLevel_t, uint32_t) {
  QEB_FAR_LOW = 0,
  QEB_FAR_REGULAR = 1,
  QEB_FAR_HIGH = 2,
  QEB_FAR_HIGHEST = 3,
} qebFarLevel_t;

// Match policies. Any value but QEB_ANY_MATCH acts as QEB_MATCH_EACH.
#define QEB_MATCH_EACH UINT32_C(0)  // a record per template
#define QEB_ANY_MATCH UINT32_C(2)   // one record: of the first template that matches, else of the last

typedef enum JOX_ENUM(qebCreationStatus_t, uint32_t) {
  QEB_TEMPLATE_COMPLETE = 400,
  QEB_TEMPLATE_STEP_FAILED = 401,
  QEB_TEMPLATE_MORE_IMAGES = 402,
} qebCreationStatus_t;

typedef enum JOX_ENUM(qebEnrollImageStatus_t, uint32_t) {
  QEB_ENROLL_IMAGE_ACCEPTED = 0,
  QEB_ENROLL_IMAGE_EXTRACT_FAILED = 67,
  QEB_ENROLL_IMAGE_REDUNDANT = 68,
  QEB_ENROLL_IMAGE_LOW_QUALITY = 69,
} qebEnrollImageStatus_t;

// The progress of an enrollment. Zero it before the first image.
typedef struct qebTemplateCreationStatus_t {
  uint32_t creationStatus;    // qebCreationStatus_t
  uint32_t progress;          // percent
  uint32_t imageStatus;       // qebEnrollImageStatus_t
  uint32_t imageCoverage;     // 0 to 100
  uint32_t imageQuality;      // 0 to 100
  uint32_t matcherWords[10];  // 0 with the ridge matcher
} qebTemplateCreationStatus_t;
JOX_STATIC_ASSERT(sizeof(qebTemplateCreationStatus_t) == 60);

// Opens a matcher; QEB_RESULT_GEN_BAD_PARAM for any id but QEB_MATCHER_ID_RIDGE, which ignores the argument.
JOX_API qebResult_t qebMatcherOpen(uint32_t matcherId, void* openArg, mssMatcher** phMatcher);

// Frees the matcher, with an open enrollment and an updated template that was not fetched.
JOX_API qebResult_t qebMatcherClose(mssMatcher* hMatcher, void* closeArg);

JOX_API qebResult_t qebMatcherGetId(mssMatcher* hMatcher, uint32_t* pMatcherId);
JOX_API qebResult_t qebMatcherGetTemplateType(mssMatcher* hMatcher, uint32_t* pType);

// The version text, and a size in characters that always holds it.
JOX_API qebResult_t qebMatcherGetIdStringSize(mssMatcher* hMatcher, uint32_t* pSize);
JOX_API qebResult_t qebMatcherGetIdStringA(mssMatcher* hMatcher, char* buffer, uint32_t size);
JOX_API qebResult_t qebMatcherGetIdStringW(mssMatcher* hMatcher, uint16_t* buffer, uint32_t count);

// `id` is a qebMatcherParam_t; others are ignored. The ridge matcher's getter succeeds and writes nothing.
JOX_API qebResult_t qebMatcherSetParameter(mssMatcher* hMatcher, uint32_t id, uint32_t value);
JOX_API qebResult_t qebMatcherGetParameter(mssMatcher* hMatcher, uint32_t id, uint32_t* pValue);

// One step of an enrollment. A null *phTemplate starts one and receives the template, which the caller owns from then
// on and hands back with each image until the status is QEB_TEMPLATE_COMPLETE. QEB_RESULT_MATCHER_ADD_IMAGE_FAILED
// only asks for another image.
JOX_API qebResult_t qebMatcherAddImageToTemplate(mssMatcher* hMatcher, qebImage_t* hImage,
                                                 qebTemplateCreationStatus_t* pStatus, qebTemplate_t** phTemplate);

// Compares an image, or with null the previous one again, with the templates. The caller destroys the records that
// `phResults` receives. A template that matches is changed in place: its counters always, its views after a strong
// match. QEB_RESULT_MATCHER_EXTRACT_FAILED for an image that shows too little, QEB_RESULT_MATCHER_MATCH_FAILED for a
// damaged template or an impossible image size.
JOX_API qebResult_t qebMatcherMatchImageToTemplatesEx(mssMatcher* hMatcher, qebImage_t* hImage,
                                                      qebTemplate_t** phTemplates, uint32_t count, uint32_t policy,
                                                      qebMatchResults_t** phResults);

// Hands over a copy of the template that the latest match updated, if its policy was QEB_ANY_MATCH. Without one it
// succeeds and leaves *phTemplate as it is.
JOX_API qebResult_t qebMatcherGetUpdatedTemplate(mssMatcher* hMatcher, qebTemplate_t** phTemplate);

// The ridge matcher answers these with QEB_RESULT_GEN_NOT_IMPLEMENTED.
JOX_API qebResult_t qebMatcherExtractTemplate(mssMatcher* hMatcher, qebImage_t* hImage, qebTemplate_t** phTemplate);
JOX_API qebResult_t qebMatcherExtractTemplateEx(mssMatcher* hMatcher, qebImage_t* hImage, void* extractArg,
                                                qebTemplate_t** phTemplate);
JOX_API qebResult_t qebMatcherMatchTemplates(mssMatcher* hMatcher, qebTemplate_t* hFirst, qebTemplate_t* hSecond,
                                             qebMatchResults_t** phResult);
JOX_API qebResult_t qebMatcherCheckImageQuality(mssMatcher* hMatcher, qebImage_t* hImage, uint32_t* pQuality);

// The template's position in the array that was matched.
JOX_API qebResult_t qebMatchResultsGetIndex(qebMatchResults_t* hResults, uint32_t* pIndex);
// 0 to 3000.
JOX_API qebResult_t qebMatchResultsGetScore(qebMatchResults_t* hResults, uint32_t* pScore);
// 1 for a match, else 0.
JOX_API qebResult_t qebMatchResultsGetStatus(qebMatchResults_t* hResults, uint32_t* pStatus);
// 1 when the template's views were updated.
JOX_API qebResult_t qebMatchResultsGetEnrollUpdate(qebMatchResults_t* hResults, uint32_t* pUpdated);
// Of the probe image, 0 to 100.
JOX_API qebResult_t qebMatchResultsGetFingerCoverage(qebMatchResults_t* hResults, uint32_t* pCoverage);
JOX_API qebResult_t qebMatchResultsGetVerifyImgQuality(qebMatchResults_t* hResults, uint32_t* pQuality);
// Always 1: nothing tests for a living finger.
JOX_API qebResult_t qebMatchResultsGetLive(qebMatchResults_t* hResults, uint32_t* pLive);
// 0 with the ridge matcher.
JOX_API qebResult_t qebMatchResultsGetMatchStrength(qebMatchResults_t* hResults, uint8_t* pStrength);
JOX_API qebResult_t qebMatchResultsGetEnrollTemplateStatus(qebMatchResults_t* hResults, uint32_t* pStatus);
// Always QEB_RESULT_GEN_NOT_IMPLEMENTED.
JOX_API qebResult_t qebMatchResultsGetMatchDetails(void);

// Frees the record; null is accepted. The result is QEB_RESULT_GEN_INVALID even then, and means nothing.
JOX_API qebResult_t qebMatchResultsDestroyHandle(qebMatchResults_t* hResults);
