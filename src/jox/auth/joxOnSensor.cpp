// Enrollment, matching and applications on the sensor itself, which no supported firmware offers.
#include "jox/joxContext.h"

namespace {

qebResult_t notImplemented(const char* function = __builtin_FUNCTION()) {
  return pal::Trace{jox::kSystemApi, function}.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

}  // namespace

qebResult_t joxAppRequest(joxDevice_t*, uint32_t, const qebBlobData_s*, qebBlobData_s*) { return notImplemented(); }
qebResult_t joxProcessEoc(joxDevice_t*) { return notImplemented(); }
qebResult_t joxInitMatch(joxDevice_t*) { return notImplemented(); }
qebResult_t joxAutonomousModeBegin(joxDevice_t*) { return notImplemented(); }
qebResult_t joxAutonomousModeEnd(joxDevice_t*) { return notImplemented(); }
qebResult_t joxAutonomousModeStateGet(joxDevice_t*) { return notImplemented(); }
qebResult_t joxAuthDataGet(joxDevice_t*) { return notImplemented(); }
qebResult_t joxAuthDataRestore(joxDevice_t*) { return notImplemented(); }
qebResult_t joxMatcherInitDataSet(joxDevice_t*) { return notImplemented(); }
qebResult_t joxMatcherInitDataGet(joxDevice_t*) { return notImplemented(); }
qebResult_t joxAuthnrDataSet(joxDevice_t*) { return notImplemented(); }
