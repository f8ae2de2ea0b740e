// Application requests, names and versions, and the entry points that no supported sensor has a use for.
#include <algorithm>

#include "joxEx/device.h"
#include "joxEx/matching.h"

namespace joxEx {

// Filters the request by type, lets the core fill a temporary buffer, and passes that buffer to
// the caller. *response is written only after the core call succeeds, so after a failure it still
// holds what the caller put there.
qebResult_t _joxExAppRequest(Context& ctx, uint32_t type, const qebBlobData_s* data, qebBlobData_s* response) {
  constexpr uint32_t kReplySize = 3072;
  pal::Trace trace{kSystem};
  // Tested before the type, so a null pointer with an unknown type reports the null pointer. A
  // request without input still needs a data blob.
  if (data == nullptr || response == nullptr) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, "Null pointer received.\n");
  }
  // A type that is not in kAppRequestTypes ends here, before memory is allocated or the sensor is
  // called; a new request type must be added to that table first.
  if (std::ranges::find(kAppRequestTypes, type) == std::end(kAppRequestTypes)) {
    return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  }

  pal::Buffer<> reply;
  if (reply.allocate(kReplySize) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  qebBlobData_s blob = reply.blob();
  QEB_TRY(trace, SENSOR_CALL(ctx, joxAppRequest, type, data, &blob));
  *response = reply.releaseBlob();
  pal::handOut(response->pData);
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace joxEx

using namespace joxEx;

// The handle is dereferenced only once admission has passed, so a refused call reports that
// refusal even if its other arguments are bad too.
qebResult_t joxExAppRequest(joxExContext_t* hJoxEx, uint32_t type, const qebBlobData_s* data, qebBlobData_s* response) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return call.leave(_joxExAppRequest(*hJoxEx, type, data, response));
}

qebResult_t joxExGetDeviceFriendlyName(joxExContext_t* hJoxEx, qebBlobData_s* name) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return call.leave(SENSOR_CALL(*hJoxEx, joxDeviceFriendlyNameGet, name));
}

// The core's version is asked of the core, while the extended module's is the constant JOX_VERSION
// and needs no sensor call.
qebResult_t joxExGetModuleVersion(joxExContext_t* hJoxEx, uint32_t module, qebVersion_s* version) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if (version == nullptr) return call.error(QEB_RESULT_GEN_NULL_POINTER, "Null qebVersion_t ptr.\n");
  if (module == JOXEX_MODULE_CORE) {
    return call.leave(SENSOR_CALL(*hJoxEx, joxDeviceGetModuleVersion, JOX_MODULE_TYPE_CORE, version));
  }
  // The core module has returned above, so what is neither module is refused here with *version
  // unwritten.
  if (module != JOXEX_MODULE_EXTENDED) return call.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid module specified.\n");
  *version = JOX_VERSION;
  return call.leave(QEB_RESULT_OK);
}

namespace {
// The entry points below share this result. They open no Call and ignore their arguments, so the
// answer is the same for any handle, even a null one.
constexpr qebResult_t kNotImplemented = QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

qebResult_t joxExSetLedConfig(joxExContext_t*, void*) { return kNotImplemented; }
qebResult_t joxExGetLedConfig(joxExContext_t*, void*) { return kNotImplemented; }
qebResult_t joxExSetLedEvent(joxExContext_t*, uint32_t) { return kNotImplemented; }
qebResult_t _joxExEnrollOnChip(joxExContext_t*) { return kNotImplemented; }
qebResult_t joxExEnrollPause(joxExContext_t*) { return kNotImplemented; }
qebResult_t joxExEnrollResume(joxExContext_t*) { return kNotImplemented; }
qebResult_t joxExEnrollBegin(joxExContext_t*, void*) { return kNotImplemented; }
qebResult_t joxExEnrollEnd(joxExContext_t*, void*) { return kNotImplemented; }
qebResult_t joxExAutonomousModeBegin(joxExContext_t*) { return kNotImplemented; }
qebResult_t joxExAutonomousModeEnd(joxExContext_t*) { return kNotImplemented; }
// The state is not written, so a caller must check the result before reading it.
qebResult_t joxExAutonomousModeStateGet(joxExContext_t*, uint32_t*) { return kNotImplemented; }
qebResult_t joxExPerformNav(joxExContext_t*) { return kNotImplemented; }
qebResult_t joxExNavStop(joxExContext_t*) { return kNotImplemented; }
qebResult_t joxExNavSetConfig(joxExContext_t*, void*) { return kNotImplemented; }
qebResult_t joxExNavGetConfig(joxExContext_t*, void*) { return kNotImplemented; }
qebResult_t joxExSetUserPayload(joxExContext_t*, const qebBlobData_s*, const qebBlobData_s*) { return kNotImplemented; }
qebResult_t joxExDeleteUserPayload(joxExContext_t*, const qebBlobData_s*) { return kNotImplemented; }
qebResult_t joxExSetActiveDbPath(joxExContext_t*, const char*) { return kNotImplemented; }
