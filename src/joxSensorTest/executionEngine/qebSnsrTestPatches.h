// Test patches: sensor programs that the library carries enciphered and sends unchanged.
#pragma once

#include <jox/joxDevice.h>

#include "pal/os/palBytes.h"

struct qebSnsrTestPatchImage_t {
  const char* label;  // may be null
  pal::Bytes data;    // empty if the patch has no image of this kind
};

struct qebSnsrTestPatch_t {
  uint32_t id;
  qebSnsrTestPatchImage_t image[2];  // by qebSnsrTestPatchKind_t
};

// With `unloadFirst` 1 removes the resident patch; then, unless the id is 0, loads this one. An id that is not in the
// list gives OBJECT_DOESNT_EXIST, and a patch without an image of that kind NOT_IMPLEMENTED.
JOX_API qebResult_t qebSnsrTestLoadInternalPatch(uint32_t patchId, uint32_t kind, uint32_t unloadFirst,
                                                 joxDevice_t* hDevice);

// The image that the function above would send.
JOX_API qebResult_t qebSnsrTestGetPatchData(uint32_t patchId, uint32_t kind, const uint8_t** pData, uint32_t* pSize,
                                            joxDevice_t* hDevice);

// The kind of image that suits the sensor.
JOX_API qebResult_t qebSnsrTestGetPatchType(uint8_t* pKind, joxDevice_t* hDevice);

namespace snsrTest {

// The patches come with the sensor module, so this is defined in moduleData/.
std::span<const qebSnsrTestPatch_t> patchList();

// The first row with this id, or null.
const qebSnsrTestPatch_t* findPatch(uint32_t patchId);

inline qebResult_t unloadPatch(joxDevice_t* hDevice) { return qebSnsrTestLoadInternalPatch(0, 0, 1, hDevice); }

}  // namespace snsrTest
