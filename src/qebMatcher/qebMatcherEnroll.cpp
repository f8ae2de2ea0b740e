#include <algorithm>

#include "qebMatcher/mssMatcher.h"

using namespace qebMatcher;

namespace {

// Positions in matcherWords.
constexpr size_t kFirstPerImageWord = 3;  // these describe one image, and must not linger when the next is refused
constexpr size_t kPerImageWords = 4;
constexpr size_t kFinalWord = 8;  // means something only once the template is complete

void copyMatcherWords(const qebTemplateCreationStatus_t& from, qebTemplateCreationStatus_t& to, bool complete) {
  for (size_t word = 0; word < std::size(to.matcherWords); ++word) {
    if (complete || word != kFinalWord) to.matcherWords[word] = from.matcherWords[word];
  }
}

}  // namespace

qebResult_t qebMatcherAddImageToTemplate(mssMatcher* hMatcher, qebImage_t* hImage, qebTemplateCreationStatus_t* pStatus,
                                         qebTemplate_t** phTemplate) {
  pal::Trace trace{kSystemMatcher};
  constexpr qebResult_t kNull = QEB_RESULT_GEN_NULL_POINTER;
  if (!isMatcher(hMatcher)) return trace.warn(kNull, kNullMatcher);
  if (pStatus == nullptr) return trace.warn(kNull, "Invalid TemplateCreationStatus pointer\n");
  if (phTemplate == nullptr) return trace.warn(kNull, "Invalid pointer to template handle\n");
  if (!qebObjects::isImage(hImage)) return trace.warn(kNull, "Invalid FingerprintImage handle\n");

  qebTemplateCreationStatus_t step{.creationStatus = QEB_TEMPLATE_MORE_IMAGES, .progress = pStatus->progress};
  std::fill_n(pStatus->matcherWords + kFirstPerImageWord, kPerImageWords, 0);
  qebTemplate_t* tpl = *phTemplate;
  const qebResult_t result = hMatcher->entries.addImageToTemplate(hMatcher, hImage, &tpl, &step);

  const bool imageRefused = result == MSS_RESULT_IMAGE_REJECTED || result == MSS_RESULT_IMAGE_REDUNDANT;
  if (result == QEB_RESULT_OK || imageRefused) {
    const bool complete = result == QEB_RESULT_OK && step.creationStatus == MSS_TEMPLATE_FINISHED;
    pStatus->creationStatus = complete ? QEB_TEMPLATE_COMPLETE : QEB_TEMPLATE_MORE_IMAGES;
    pStatus->progress = step.progress;
    if (result != MSS_RESULT_IMAGE_REJECTED) copyMatcherWords(step, *pStatus, complete);
    *phTemplate = tpl;
  } else {
    pStatus->creationStatus = QEB_TEMPLATE_STEP_FAILED;
    trace.error("Matcher add Image failed\n");
  }
  pStatus->imageStatus = step.imageStatus;
  pStatus->imageCoverage = step.imageCoverage;
  pStatus->imageQuality = step.imageQuality;
  trace.status("Enrollment percentage at exit - %d\n", pStatus->progress);
  return trace.leave(imageRefused ? QEB_RESULT_MATCHER_ADD_IMAGE_FAILED : result);
}
