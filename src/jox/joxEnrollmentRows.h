// The enrollments of a device's open database, row by row. The end is QEB_RESULT_GEN_NO_MORE_ENTRIES.
#pragma once

#include "jox/joxContext.h"

namespace jox {

// A `userId` with data restricts the iteration to that user, and this first record then comes without its user id.
// Without `withData`, the iteration reads the ids alone, and its records come without enrollment data.
qebResult_t _joxStgGetFirstEnrollment(const joxStorageCtx_t& storage, const qebBlobData_s* userId, bool withData,
                                      joxEnrollmentRecord_t& record);
qebResult_t _joxStgGetNextEnrollment(const joxStorageCtx_t& storage, joxEnrollmentRecord_t& record);

}  // namespace jox
