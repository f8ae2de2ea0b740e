// Enrollment data (joxPackedEnrollment_t), the only form in which a template leaves the library: the wrapped form of
//
//   u32 length | tag-value container {1: packed template, 2: bound data} | zeros up to a whole cipher block
//
// The bound data are SHA-256(sub id | user id | template id), which ties the template to its row of the database. The
// storage's own header of the layout, qebStg/boundIds.h, is what the recovery of a damaged file reads it by.
#pragma once

#include <jox/qebTemplate.h>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"

namespace jox {

struct EnrollmentIds {
  pal::Bytes subId;
  pal::Bytes userId;
  pal::Bytes templateId;
};

// No input of these may be empty, the template id has JOX_TEMPLATE_ID_SIZE bytes, and a failure leaves the output as
// it was.
qebResult_t _joxEnrollmentDataPack(const EnrollmentIds& ids, pal::Bytes packedTemplate, pal::Buffer<>& enrollmentData);
// Unpacks under the phone's keys. `refused` says whether a failure proves the row's own fault: its ids or data are
// missing, its MAC was computed and differs, or what opened is no enrollment data of these ids. Any other failure
// (memory, the keys, the cipher) says nothing of the row.
qebResult_t _joxEnrollmentDataUnPack(pal::Bytes enrollmentData, const EnrollmentIds& ids, pal::Buffer<>& packedTemplate,
                                     bool& refused);

// Whether the data open under these keys and are bound to these ids, as they are under the keys that sealed them. Under
// any other keys, or with ids that are not theirs, they do not. Fails where that cannot be told, for memory or the
// cipher: no answer.
qebResult_t opensUnder(pal::Log& log, pal::Bytes enrollmentData, const EnrollmentIds& ids, pal::Bytes encryption,
                       pal::Bytes mac, bool& opens);

// The first of them for a template object.
qebResult_t packEnrollment(pal::Log& log, const EnrollmentIds& ids, qebTemplate_t* tpl, pal::Buffer<>& enrollmentData);

}  // namespace jox
