// Opening, closing and settings.
#include <algorithm>

#include "pal/os/palString.h"
#include "qebMatcher/qebmRidgeMatcher/rmContext.h"

using namespace qebMatcher;

namespace {

constexpr const char* sensorConfig[QM_SENSOR_TYPE_COUNT] = {
    "NONE",      "KELTO",         "KELTO_SLIM", "GUBRIN",        "DUNMORROW_7x7", "DUNMORROW_ASP", "BRACKENFELL",
    "KELTO_ASP", "DUNMORROW_6x6", "Jorla",      "Gubrin_FM_167", "Pirwen_8x4",    "Pirwen_10x4"};

struct Parameter {
  uint32_t id;
  uint32_t mssRmContext_t::*field;
  const char* announcement;
};

constexpr Parameter kParameters[] = {
    {QEB_PARAM_MAX_ENROLL_ATTEMPTS, &mssRmContext_t::maxEnrollAttempts, "Setting max enroll attempts to %d.\n"},
    {QEB_PARAM_SWIPES_WINDOW, &mssRmContext_t::swipesWindow, "Setting swipes window to %d.\n"},
    {QEB_PARAM_MAX_ENROLL_SWIPES, &mssRmContext_t::maxEnrollSwipes, "Setting max enroll swipes to %d.\n"},
    {QEB_PARAM_MIN_ENROLL_ATTEMPTS, &mssRmContext_t::minEnrollAttempts, "Setting min enroll attempts to %d.\n"},
    {QEB_PARAM_REDUNDANCY_LEVEL, &mssRmContext_t::redundancyLevel, "Setting redundancyLevl to %d.\n"},
    {QEB_PARAM_TEMPLATE_UPDATE, &mssRmContext_t::templateUpdate, "Setting btemplateUpdate to %d.\n"},
};

constexpr mssMatcherEntries_t kEntries{
    .open = matcherRmOpen,
    .close = matcherRmClose,
    .setFAR = matcherRmSetFAR,
    .destroyEnrollTemplate = matcherRmDestroyEnrollTemplate,
    .addImageToTemplate = matcherRmAddImageToTemplate,
    .matchImageToTemplates = matcherRmMatchImageToTemplates,
    .matchImageToTemplatesExt = matcherRmMatchImageToTemplatesExt,
    .getUpdatedTemplate = matcherRmGetUpdatedTemplate,
    .setParameter = matcherRmSetParameter,
    .getParameter = matcherRmGetParameter,
    .shutdown = matcherRmShutdown,
    .extract = matcherRmExtract,
    .extractEx = matcherRmExtractEx,
    .match = matcherRmMatch,
    .generalize = matcherRmGeneralize,
    .checkQuality = matcherRmCheckQuality,
    .enrollMultiView = matcherRmEnrollMultiView,
    .matchMultiView = matcherRmMatchMultiView,
    .getSymmetricMatchResults = matcherRmgetSymmetricMatchResults,
    .exportTemplate = matcherRmExportTemplate,
};

void* my_malloc(uint32_t size) {
  void* block = palPrfMalloc(size, __FILE__, __LINE__, __func__);
  if (block == nullptr) pal::noteFailedAllocation();
  return block;
}
void my_free(void* block) { palPrfFree(block, __FILE__, __LINE__, __func__); }
void my_memset(void* block, int32_t value, uint32_t count) { palMemset(block, value, count); }

qebResult_t notImplemented(qebResult_t result = QEB_RESULT_GEN_NOT_IMPLEMENTED,
                           const char* function = __builtin_FUNCTION()) {
  return pal::Trace{kSystemMatcher, function}.warn(result, "Not implemented.\n");
}

qebResult_t writeVersionText(pal::Trace& trace, qmContext_t* engine, mssMatcher& matcher) {
  int32_t sensorType = QM_SENSOR_NONE;
  const uint32_t status = qm_get_param(engine, QM_PARAM_SENSOR_TYPE, &sensorType);
  if (status != QM_OK) return trace.error(QEB_RESULT_GEN_INVALID, kGetParamFailed, status);
  const qmVersion_t& version = engine->version;
  palSprintf(matcher.sMatcherIDString, sizeof matcher.sMatcherIDString, "R5 ( %2d.%d.%d.%d for %s )", version.major,
             version.minor, version.build, version.patch, sensorConfig[sensorType]);
  return QEB_RESULT_OK;
}

// An enrollment of more views than its template holds would fail at its first image, after the user's first touch.
// Enrollments are opened at the engine's default capacity.
qebResult_t checkViews(pal::Trace& trace, uint32_t views) {
  if (views == kUnset || views <= static_cast<uint32_t>(qm::kDefaultCapacity)) return QEB_RESULT_OK;
  return trace.error(QEB_RESULT_MATCHER_PARAMETER_FAILED,
                     "An enrollment of %u views is asked for, and a template holds %d at most.\n", views,
                     qm::kDefaultCapacity);
}

}  // namespace

qebResult_t getRmLibContext(qmContext_t** ppLibContext) {
  pal::Trace trace{kSystemMatcher};
  if (ppLibContext == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  *ppLibContext = nullptr;
  auto engine = pal::make<qmContext_t>();
  if (!engine) return trace.outOfMemory();
  engine->malloc = my_malloc;
  engine->free = my_free;
  engine->memset = my_memset;
  if (const uint32_t status = qm_init(engine.get()); status != QM_OK) {
    return trace.error(QEB_RESULT_GEN_ERROR, "qm_init() encountered an error (rmStatus = 0x%8x).\n", status);
  }
  *ppLibContext = engine.release();
  return trace.leave(QEB_RESULT_OK);
}

void closeRmLibContext(qmContext_t* pLibContext) {
  const pal::Trace trace{kSystemMatcher};
  if (pLibContext == nullptr) return;
  if (const uint32_t status = qm_deinit(pLibContext); status != QM_OK) {
    trace.error("qm_deinit() encountered an error (rmStatus = 0x%8x).\n", status);
  }
  pal::destroy(pLibContext);
}

qebResult_t CleanUp(mssMatcher* pMatcher, mssRmContext_t* pRmContext) {
  pal::destroy(pRmContext);  // its engine handle deinitialises the engine first, so that no engine memory is left
  if (pMatcher != nullptr) pMatcher->pRmContext = nullptr;
  return QEB_RESULT_OK;
}

qebResult_t mssRmOpen(mssMatcher* pMatcher) {
  pal::Trace trace{kSystemMatcher};
  if (pMatcher == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNullObject);
  pMatcher->matcherId = QEB_MATCHER_ID_RIDGE;
  pMatcher->templateType = kRidgeTemplateType;
  pMatcher->entries = kEntries;
  pMatcher->pRmContext = nullptr;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t matcherRmOpen(mssMatcher* pMatcher, void* /*openArg*/) {
  pal::initDebugModule(kSystemMatcher, "mss");
  pal::Trace trace{kSystemMatcher};
  if (pMatcher == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, kNullObject);
  CleanUp(pMatcher, pMatcher->pRmContext);

  auto context = pal::make<mssRmContext_t>();
  if (!context) return trace.error(QEB_RESULT_SYS_OUT_OF_MEMORY, "Error allocating Rm lib context.\n");
  if (getRmLibContext(context->pLibContext.out()) != QEB_RESULT_OK) {
    return trace.error(QEB_RESULT_SYS_OUT_OF_MEMORY, "Error allocating RM lib context struct.\n");
  }
  QEB_CHECK(writeVersionText(trace, context->pLibContext.get(), *pMatcher));
  pMatcher->pRmContext = context.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t matcherRmClose(mssMatcher* pMatcher, void* /*closeArg*/) {
  pal::Trace trace{kSystemMatcher};
  if (pMatcher == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, kNullObject);
  mssRmContext_t* context = pMatcher->pRmContext;
  if (context == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Invalid mss RmContext pointer.\n");
  const qebResult_t result = abandonEnrollment(trace, *context);
  CleanUp(pMatcher, context);
  return trace.leave(result);
}

qebResult_t matcherRmSetFAR(mssMatcher* pMatcher, uint32_t level) {
  pal::Trace trace{kSystemMatcher};
  if (pMatcher == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNullObject);
  if (pMatcher->pRmContext == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid RmContext pointer.\n");
  pMatcher->pRmContext->farLevel = knownFarLevel(trace, level);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t matcherRmSetParameter(mssMatcher* pMatcher, uint32_t id, uint32_t value) {
  pal::Trace trace{kSystemMatcher};
  QEB_CHECK(checkContexts(trace, pMatcher));
  mssRmContext_t& context = *pMatcher->pRmContext;
  if (id == QEB_PARAM_MAX_ENROLL_ATTEMPTS) QEB_TRY(trace, checkViews(trace, value));
  if (const auto* known = std::ranges::find(kParameters, id, &Parameter::id); known != std::end(kParameters)) {
    trace.status(known->announcement, value);
    context.*known->field = value;
  }
  if (id == QEB_PARAM_SWIPES_WINDOW && value == 0) context.templateUpdate = 0;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t matcherRmGetUpdatedTemplate(mssMatcher*, qebTemplate_t*, uint32_t*) { return QEB_RESULT_OK; }
qebResult_t matcherRmGetParameter(mssMatcher*, uint32_t, uint32_t*) { return notImplemented(QEB_RESULT_OK); }
qebResult_t matcherRmShutdown(mssMatcher*) { return notImplemented(QEB_RESULT_OK); }
qebResult_t matcherRmGeneralize() { return notImplemented(QEB_RESULT_OK); }

qebResult_t matcherRmExtract(mssMatcher*, qebImage_t*, qebTemplate_t**) { return notImplemented(); }
qebResult_t matcherRmExtractEx(mssMatcher*, qebImage_t*, void*, qebTemplate_t**) { return notImplemented(); }
qebResult_t matcherRmMatch(mssMatcher*, qebTemplate_t*, qebTemplate_t*, qebMatchResults_t*) { return notImplemented(); }
qebResult_t matcherRmCheckQuality(mssMatcher*, qebImage_t*, uint32_t*) { return notImplemented(); }
qebResult_t matcherRmDestroyEnrollTemplate() { return notImplemented(); }
qebResult_t matcherRmMatchImageToTemplates() { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
qebResult_t matcherRmEnrollMultiView() { return notImplemented(); }
qebResult_t matcherRmMatchMultiView() { return notImplemented(); }
qebResult_t matcherRmgetSymmetricMatchResults() { return notImplemented(); }
qebResult_t matcherRmExportTemplate() { return notImplemented(); }
