#include "jox/joxContext.h"

namespace jox {

qebResult_t warnOnFailure(pal::Log& log, qebResult_t result, const char* format) {
  if (result == QEB_RESULT_OK) return log.leave(result);
  return pal::wantsResultName(format) ? log.warn(result, format, DbgQebResult(result))
                                      : log.warn(result, format, result);
}

qebResult_t errorOnFailure(pal::Log& log, qebResult_t result, const char* format) {
  if (result == QEB_RESULT_OK) return log.leave(result);
  return pal::wantsResultName(format) ? log.error(result, format, DbgQebResult(result))
                                      : log.error(result, format, result);
}

qebResult_t badParameter(pal::Log& log) {
  return warnOnFailure(log, QEB_RESULT_GEN_BAD_PARAM, "Bad parameter was passed %s\n");
}

qebResult_t askForRoom(pal::Log& log, qebBlobData_s& blob, uint32_t needed) {
  blob.length = needed;
  return log.error(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Provided buffer too small.\n");
}

}  // namespace jox
