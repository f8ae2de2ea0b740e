#include <algorithm>
#include <optional>

#include "qebMatcher/engine/qmState.h"
#include "qebMatcher/engine/qmTemplate.h"

using namespace qm;

namespace {

constexpr int32_t kDefaultEnrollViews = 16;
constexpr int32_t kDefaultMinQuality = 30;
constexpr uint32_t kMaxStaleThreshold = 254;  // the attempts it is compared with are counted in a byte

std::optional<int32_t> valueOf(const qmParameters_t& parameters, int32_t id) {
  switch (id) {
    case QM_PARAM_TEMPLATE_UPDATE: return parameters.templateUpdate;
    case QM_PARAM_SPARE: return parameters.spare;
    case QM_PARAM_ENROLL_VIEWS: return parameters.enrollViews;
    case QM_PARAM_REDUNDANCY_LEVEL: return parameters.redundancyLevel;
    case QM_PARAM_CAPACITY: return parameters.capacity;
    case QM_PARAM_COMPARE_ALL_VIEWS: return parameters.compareAllViews;
    case QM_PARAM_TEMPLATE_SIZE: return templateSize(parameters.capacity);
    case QM_PARAM_FEATURE_BUFFER_SIZE: return kFeatureBufferSize;
    case QM_PARAM_COPY_RECORDS: return parameters.copyRecords;
    case QM_PARAM_SENSOR_TYPE: return QM_SENSOR_PIRWEN_10X4;
    case QM_PARAM_REJECT_LIMIT: return parameters.rejectLimit;
    case QM_PARAM_STALE_THRESHOLD: return parameters.staleThreshold;
    case QM_PARAM_KEEP_REDUNDANT: return parameters.keepRedundant;
    case QM_PARAM_MATCH_THRESHOLD: return kMatchThreshold;
    case QM_PARAM_MIN_QUALITY: return kDefaultMinQuality;
    case QM_PARAM_ERROR_LIMIT: return parameters.errorLimit;
    case QM_PARAM_SCORE_FEATURE_COUNT: return kScoreFeatureCount;
    default: return std::nullopt;
  }
}

// False when the parameter cannot be set, or not to this value.
bool assign(qmParameters_t& parameters, int32_t id, int32_t value) {
  const auto set = [](int32_t& parameter, int32_t to) {
    parameter = to;
    return true;
  };
  switch (id) {
    case QM_PARAM_TEMPLATE_UPDATE: return set(parameters.templateUpdate, value);
    case QM_PARAM_SPARE: return set(parameters.spare, value);
    case QM_PARAM_ENROLL_VIEWS:
      if (value < 0 || value > parameters.capacity) return false;
      return set(parameters.enrollViews, value == 0 ? std::min(kDefaultEnrollViews, parameters.capacity) : value);
    case QM_PARAM_REDUNDANCY_LEVEL: return set(parameters.redundancyLevel, value);
    case QM_PARAM_REJECT_LIMIT: return set(parameters.rejectLimit, value);
    case QM_PARAM_STALE_THRESHOLD:  // kept even when it is refused
      return set(parameters.staleThreshold, value) && static_cast<uint32_t>(value) <= kMaxStaleThreshold;
    case QM_PARAM_KEEP_REDUNDANT: return set(parameters.keepRedundant, value != 0 ? 1 : 0);
    case QM_PARAM_MIN_QUALITY: return set(parameters.minQuality, std::max(value, 0));
    case QM_PARAM_ERROR_LIMIT: return set(parameters.errorLimit, value);
    default: return false;
  }
}

}  // namespace

void qm::resetParameters(qmParameters_t& parameters, int32_t capacity) {
  parameters = {.templateUpdate = 1,
                .spare = parameters.spare,
                .enrollViews = std::min(kDefaultEnrollViews, capacity),
                .capacity = capacity,
                .rejectLimit = 6,
                .redundancyLevel = 2,
                .copyRecords = 0,
                .compareAllViews = 0,
                .staleThreshold = 0,
                .keepRedundant = 0,
                .minQuality = kDefaultMinQuality,
                .errorLimit = 4};
}

uint32_t qm_set_param(qmContext_t* context, int32_t id, int32_t value) {
  if (id == QM_PARAM_COMPARE_ALL_VIEWS || id == QM_PARAM_COPY_RECORDS) return QM_OK;
  if (context == nullptr) return QM_NO_CONTEXT;
  if (context->parameters == nullptr) return QM_BAD_ARGUMENT;
  return assign(*context->parameters, id, value) ? QM_OK : QM_BAD_PARAMETER;
}

uint32_t qm_get_param(qmContext_t* context, int32_t id, int32_t* value) {
  if (value == nullptr) return QM_NOTHING_DONE;
  if (const uint32_t status = checkContext(context); status != QM_OK) return status;
  const std::optional<int32_t> found = valueOf(*context->parameters, id);
  if (!found) return QM_BAD_PARAMETER;
  *value = *found;
  return QM_OK;
}

uint32_t qm_set_pointer_param(qmContext_t* context, int32_t id, void* pointer) {
  if (context == nullptr) return QM_NO_CONTEXT;
  if (id != QM_PARAM_SCORE_FEATURES) return QM_BAD_PARAMETER;
  context->scoreFeatures = static_cast<int32_t*>(pointer);
  return QM_OK;
}
