#include <algorithm>
#include <span>

#include "qebMatcher/mssMatcher.h"

using namespace qebMatcher;

namespace {

constexpr qebResult_t kNull = QEB_RESULT_GEN_NULL_POINTER;

// Keeps a copy of the matched template when there is something in it to store.
qebResult_t cacheUpdatedTemplate(pal::Trace& trace, mssMatcher& matcher, qebMatchResults_t* record,
                                 qebTemplate_t** templates) {
  uint32_t matched = 0;
  uint32_t updated = 0;
  QEB_TRY_OR(trace, warn, qebMatchResultsGetStatus(record, &matched), "Matcher result get status failed\n");
  QEB_TRY_OR(trace, warn, qebMatchResultsGetEnrollUpdate(record, &updated),
             "Matcher result get update status failed\n");
  if (matched == 0 || (updated == 0 && !qebMatcherIsSelfUpdating(matcher.matcherId))) return QEB_RESULT_OK;

  uint32_t index = 0;
  QEB_TRY_OR(trace, warn, qebMatchResultsGetIndex(record, &index), "Matcher result get index failed\n");
  const qebResult_t result = qebTemplateClone(templates[index], matcher.hUpdatedTemplate.out());
  if (result != QEB_RESULT_OK) trace.status("template clone failure\n");
  return result;
}

}  // namespace

qebResult_t qebMatcherMatchImageToTemplatesEx(mssMatcher* hMatcher, qebImage_t* hImage, qebTemplate_t** phTemplates,
                                              uint32_t count, uint32_t policy, qebMatchResults_t** phResults) {
  pal::Trace trace{kSystemMatcher};
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  // A template left from an earlier match would be taken for this one's, and stored under the wrong user.
  hMatcher->hUpdatedTemplate.reset();
  if (count == 0) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid NumTemplates value ,equals to 0\n");
  if (phTemplates == nullptr) return trace.warn(kNull, "Invalid template array pointer\n");
  if (phResults == nullptr) return trace.warn(kNull, "Invalid pointer to matchResult handle\n");
  // A null image or entry is the matcher's to judge; anything else must be a live object of its kind.
  if (hImage != nullptr && !qebObjects::isImage(hImage)) return trace.warn(kNull, "Invalid FingerprintImage handle\n");
  const auto liveOrNull = [](const qebTemplate_t* tpl) { return tpl == nullptr || qebObjects::isTemplate(tpl); };
  if (!std::ranges::all_of(std::span{phTemplates, count}, liveOrNull)) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "A template of the list is no live one.\n");
  }

  const uint32_t recordCount = policy == QEB_ANY_MATCH ? 1 : count;
  std::fill_n(phResults, recordCount, nullptr);
  pal::Buffer<qebMatchResults_t*> records;
  if (records.allocate(recordCount) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  pal::ScopeExit releaseRecords{[&] { std::ranges::for_each(records, qebMatchResultsDestroyHandle); }};
  for (qebMatchResults_t*& record : records) {
    record = makeResults();
    if (record == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }

  QEB_TRY_OR(trace, warn,
             hMatcher->entries.matchImageToTemplatesExt(hMatcher, hImage, phTemplates, count, policy, records.data()),
             "Matcher match image failed\n");
  if (policy == QEB_ANY_MATCH) QEB_TRY(trace, cacheUpdatedTemplate(trace, *hMatcher, records[0], phTemplates));
  std::ranges::copy(records, phResults);
  releaseRecords.dismiss();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebMatcherGetUpdatedTemplate(mssMatcher* hMatcher, qebTemplate_t** phTemplate) {
  pal::Trace trace{kSystemMatcher};
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  if (phTemplate == nullptr) return trace.warn(kNull, "Invalid template array pointer\n");

  qebObjects::Template& cached = hMatcher->hUpdatedTemplate;
  const bool matcherDecides = qebMatcherIsSelfUpdating(hMatcher->matcherId);
  if (!cached) {
    if (matcherDecides) return trace.warn(kNull, "No cached template found\n");
    trace.status("No updated template found\n");
    return trace.leave(QEB_RESULT_OK);
  }
  if (matcherDecides) {
    *phTemplate = nullptr;
    uint32_t handOver = 0;
    QEB_TRY_OR(trace, warn, hMatcher->entries.getUpdatedTemplate(hMatcher, cached.get(), &handOver),
               "Matcher getUpdatedTemplate failed\n");
    if (handOver == 0) cached.reset();
  }
  *phTemplate = cached.release();
  return trace.leave(QEB_RESULT_OK);
}
