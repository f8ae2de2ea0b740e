// The enrollment database as the session uses it: opened, used and closed again under one hold of the device lock.
#pragma once

#include <jox/joxStorage.h>

#include "joxEx/device.h"

namespace joxEx {

qebResult_t closeDatabase(Context& ctx);

// Runs `work` on the open database. A failure to close it replaces the result.
template <typename Work>
qebResult_t withDatabase(Context& ctx, const char* path, Work work) {
  const pal::Lock lock{ctx.deviceLock};
  qebResult_t result = CORE_CALL(ctx, joxStgOpen, path);
  if (result == QEB_RESULT_OK) result = work();
  // Also after a failed open, which may be due to an earlier close that failed.
  return firstFailure(closeDatabase(ctx), result);
}

template <typename Work>
qebResult_t withDatabase(Context& ctx, Work work) {
  return withDatabase(ctx, ctx.activeDbPath, work);
}

// ---- Enrollments

// One row. In a walk over one user, userId stays empty.
struct Enrollment {
  pal::Buffer<> userId;
  pal::Buffer<> subId;
  pal::Buffer<> templateId;
  pal::Buffer<> data;
};

struct Walk {
  const qebBlobData_s* userId = nullptr;  // null: all users
  bool withData = false;                  // the data are large, and only matching needs them
};

// These need an open database, and answer QEB_RESULT_GEN_NO_MORE_ENTRIES at the end.
qebResult_t _joxExGetFirstEnrollment(Context& ctx, const Walk& walk, Enrollment& enrollment);
qebResult_t _joxExGetNextEnrollment(Context& ctx, const Walk& walk, Enrollment& enrollment);

// Hands each row to visit(Enrollment&), which may take its buffers, until that or the storage fails.
template <typename Visit>
qebResult_t forEachEnrollment(Context& ctx, const Walk& walk, Visit visit) {
  Enrollment enrollment;
  qebResult_t result = _joxExGetFirstEnrollment(ctx, walk, enrollment);
  for (; result == QEB_RESULT_OK; result = _joxExGetNextEnrollment(ctx, walk, enrollment)) QEB_CHECK(visit(enrollment));
  return result == QEB_RESULT_GEN_NO_MORE_ENTRIES ? QEB_RESULT_OK : result;
}

// QEB_RESULT_OK if the user has an enrollment, QEB_RESULT_GEN_NO_MATCH if not.
qebResult_t _joxExUserExists(Context& ctx, const qebBlobData_s& userId);

// ---- The library's own properties

inline constexpr uint8_t kCalibrationBackupId[] = {0x10, 0, 0, 0};
inline constexpr uint8_t kPairingDataId[] = {0x12, 0, 0, 0};

qebResult_t _joxExStorageSetCommonProperty(Context& ctx, pal::Bytes id, const qebBlobData_s& data);
qebResult_t _joxExStorageGetCommonProperty(Context& ctx, pal::Bytes id, pal::Buffer<>& value);
qebResult_t _joxExDeleteCommonProperty(Context& ctx, pal::Bytes id);

}  // namespace joxEx
