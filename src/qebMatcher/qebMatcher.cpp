// Opening and closing a matcher, and the calls that only pass through to it.
#include <cstring>

#include "pal/os/palString.h"
#include "qebMatcher/mssMatcher.h"
#include "qebMatcher/qebmRidgeMatcher/matcherRm.h"

using namespace qebMatcher;

namespace {

constexpr uint32_t kDefaultMatcherId = 102;
constexpr qebResult_t kNull = QEB_RESULT_GEN_NULL_POINTER;

bool isKnownMatcherId(uint32_t id) {
  return id == 0 || (id >= 101 && id <= 103) || id == 201 || id == QEB_MATCHER_ID_RIDGE ||
         qebMatcherIsSelfUpdating(id) || id == 501;
}

qebResult_t checkExtractArguments(pal::Trace& trace, const mssMatcher* matcher, const qebImage_t* image,
                                  qebTemplate_t** tpl) {
  if (!isMatcher(matcher)) return trace.warn(kNull, kNullMatcher);
  if (tpl == nullptr) return trace.warn(kNull, "Invalid pointer to template handle\n");
  if (!qebObjects::isImage(image)) return trace.warn(kNull, "Invalid FingerprintImage handle\n");
  return QEB_RESULT_OK;
}

}  // namespace

uint32_t _qebGetActualMatcherId() { return kDefaultMatcherId; }

qebResult_t mssLoadMatcher(uint32_t matcherId, mssMatcher* pMatcher) {
  pal::Trace trace{kSystemMatcher};
  if (matcherId == QEB_MATCHER_ID_RIDGE) return trace.leave(mssRmOpen(pMatcher));
  return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid Matcher Id (0x%x).\n", matcherId);
}

qebResult_t qebMatcherOpen(uint32_t matcherId, void* openArg, mssMatcher** phMatcher) {
  pal::initDebugModule(kSystemMatcher, "mss");
  pal::Trace trace{kSystemMatcher};
  if (phMatcher == nullptr) return trace.error(kNull, "Invalid pointer to sensor handle\n");
  if (!isKnownMatcherId(matcherId)) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid MatcherId=%d\n", matcherId);
  if (matcherId == 0) matcherId = _qebGetActualMatcherId();
  trace.status("MatcherID selected is %d\n", matcherId);

  auto matcher = pal::make<mssMatcher>();
  if (!matcher) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  pal::setKind(matcher.get(), pal::BlockKind::kMatcher);
  QEB_TRY_OR(trace, warn, mssLoadMatcher(matcherId, matcher.get()), "mssLoadMatcher failed\n");
  QEB_TRY_OR(trace, warn, matcher->entries.open(matcher.get(), openArg), "Matcher open failed\n");
  trace.status("Matcher Version selected is %s\n", matcher->sMatcherIDString);
  matcher->entries.setFAR(matcher.get(), QEB_FAR_REGULAR);
  *phMatcher = matcher.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherClose(mssMatcher* hMatcher, void* closeArg) {
  pal::Trace trace{kSystemMatcher};
  // Retired in the step that checks it, so that of two closes only one runs; one that fails leaves the matcher open.
  if (!pal::retire(hMatcher, pal::BlockKind::kMatcher)) return trace.warn(kNull, kNullMatcher);
  pal::ScopeExit staysOpen{[hMatcher] { pal::setKind(hMatcher, pal::BlockKind::kMatcher); }};
  QEB_TRY_OR(trace, warn, hMatcher->entries.close(hMatcher, closeArg), "Matcher Close failed: %s\n");
  QEB_TRY_OR(trace, warn, hMatcher->entries.shutdown(hMatcher), "Matcher Shutdown failed: %s\n");
  staysOpen.dismiss();
  pal::destroy(hMatcher);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherGetId(mssMatcher* hMatcher, uint32_t* pMatcherId) {
  pal::Trace trace{kSystemMatcher};
  if (pMatcherId == nullptr) return trace.error(kNull, "Invalid matcher ID pointer.\n");
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  *pMatcherId = hMatcher->matcherId;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherGetTemplateType(mssMatcher* hMatcher, uint32_t* pType) {
  pal::Trace trace{kSystemMatcher};
  if (pType == nullptr) return trace.error(kNull, "Invalid template type pointer.\n");
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  *pType = hMatcher->templateType;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherGetIdStringSize(mssMatcher* hMatcher, uint32_t* pSize) {
  pal::Trace trace{kSystemMatcher};
  if (pSize == nullptr) return trace.error(kNull, "Invalid size pointer.\n");
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  *pSize = sizeof hMatcher->sMatcherIDString;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherGetIdStringW(mssMatcher* hMatcher, uint16_t* buffer, uint32_t count) {
  pal::Trace trace{kSystemMatcher};
  if (!isMatcher(hMatcher)) return trace.error(kNull, kNullMatcher);
  if (buffer == nullptr) return trace.error(kNull, "Invalid sMatcherIDString pointer\n");
  const char* text = hMatcher->sMatcherIDString;
  if (count <= std::strlen(text)) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid string size\n");
  palAsciiToUnicodeString(text, buffer, count);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherGetIdStringA(mssMatcher* hMatcher, char* buffer, uint32_t size) {
  pal::Trace trace{kSystemMatcher};
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  if (buffer == nullptr) return trace.warn(kNull, "Invalid sMatcherIDString pointer\n");
  const char* text = hMatcher->sMatcherIDString;
  if (size <= std::strlen(text)) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid string size\n");
  palStrcpy(buffer, size, text);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherSetParameter(mssMatcher* hMatcher, uint32_t id, uint32_t value) {
  pal::Trace trace{kSystemMatcher};
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  if (id == QEB_PARAM_FAR) return trace.leave(hMatcher->entries.setFAR(hMatcher, knownFarLevel(trace, value)));
  return trace.leave(hMatcher->entries.setParameter(hMatcher, id, value));
}

qebResult_t qebMatcherGetParameter(mssMatcher* hMatcher, uint32_t id, uint32_t* pValue) {
  pal::Trace trace{kSystemMatcher};
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  if (pValue == nullptr) return trace.warn(kNull, "Invalid value pointer.\n");
  return trace.leave(hMatcher->entries.getParameter(hMatcher, id, pValue));
}

qebResult_t qebMatcherExtractTemplate(mssMatcher* hMatcher, qebImage_t* hImage, qebTemplate_t** phTemplate) {
  pal::Trace trace{kSystemMatcher};
  QEB_CHECK(checkExtractArguments(trace, hMatcher, hImage, phTemplate));
  qebTemplate_t* tpl = nullptr;
  QEB_TRY_OR(trace, warn, hMatcher->entries.extract(hMatcher, hImage, &tpl), "matcher Extract failed\n");
  *phTemplate = tpl;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherExtractTemplateEx(mssMatcher* hMatcher, qebImage_t* hImage, void* extractArg,
                                        qebTemplate_t** phTemplate) {
  pal::Trace trace{kSystemMatcher};
  QEB_CHECK(checkExtractArguments(trace, hMatcher, hImage, phTemplate));
  qebTemplate_t* tpl = nullptr;
  QEB_TRY_OR(trace, warn, hMatcher->entries.extractEx(hMatcher, hImage, extractArg, &tpl), "matcher Extract failed\n");
  *phTemplate = tpl;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherMatchTemplates(mssMatcher* hMatcher, qebTemplate_t* hFirst, qebTemplate_t* hSecond,
                                     qebMatchResults_t** phResult) {
  pal::Trace trace{kSystemMatcher, "qebMatcherMatchTemplatets"};
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  if (!qebObjects::isTemplate(hFirst)) return trace.warn(kNull, "First template handle is invalid\n");
  if (!qebObjects::isTemplate(hSecond)) return trace.warn(kNull, "Second template handle is invalid\n");
  if (phResult == nullptr) return trace.warn(kNull, "Invalid pointer to MatcherResult handle\n");

  pal::Owned<qebMatchResults_t> record{makeResults()};
  if (!record) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY_OR(trace, warn, hMatcher->entries.match(hMatcher, hFirst, hSecond, record.get()), "matcherMatch failed\n");
  *phResult = record.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherCheckImageQuality(mssMatcher* hMatcher, qebImage_t* hImage, uint32_t* pQuality) {
  pal::Trace trace{kSystemMatcher};
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  if (pQuality == nullptr) return trace.warn(kNull, "Invalid image quality handle\n");
  if (!qebObjects::isImage(hImage)) return trace.warn(kNull, "Invalid fingerprint image handle\n");
  uint32_t quality = 0;
  QEB_TRY_OR(trace, warn, hMatcher->entries.checkQuality(hMatcher, hImage, &quality), "Matcher check quality failed\n");
  *pQuality = quality;
  return trace.leave(QEB_RESULT_OK);
}
