#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"

#include <jox/joxTest.h>

#include "joxSensorTest/common/qebSnsrTestSections.h"
#include "joxSensorTest/executionEngine/qebSnsrTestContext.h"

using snsrTest::kSystemExec;

const qebSnsrTestPatch_t* snsrTest::findPatch(uint32_t patchId) {
  for (const qebSnsrTestPatch_t& patch : patchList()) {
    if (patch.id == patchId) return &patch;
  }
  return nullptr;
}

qebResult_t qebSnsrTestGetPatchType(uint8_t* pKind, joxDevice_t* hDevice) {
  pal::Trace trace{kSystemExec};
  if (pKind == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  *pKind = QEB_SNSR_TEST_PATCH_XE;

  qebDeviceInfo_s info{};
  QEB_TRY_OR(trace, warn, joxDeviceInfoGet(hDevice, &info), "joxDeviceInfoGet failed\n");
  if (info.production != 0) *pKind = QEB_SNSR_TEST_PATCH_XP;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestGetPatchData(uint32_t patchId, uint32_t kind, const uint8_t** pData, uint32_t* pSize,
                                    joxDevice_t* hDevice) {
  pal::Trace trace{kSystemExec};
  if (pData == nullptr || pSize == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (kind == QEB_SNSR_TEST_PATCH_AUTO) {
    uint8_t sensorsKind = 0;
    QEB_TRY_OR(trace, warn, qebSnsrTestGetPatchType(&sensorsKind, hDevice), "qebSnsrTestGetPatchType failed\n");
    kind = sensorsKind;
  }
  if (kind > QEB_SNSR_TEST_PATCH_XP) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "invalid patch type \n");

  const qebSnsrTestPatch_t* patch = snsrTest::findPatch(patchId);
  if (patch == nullptr) return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, "unable to find patch\n");
  const pal::Bytes image = patch->image[kind].data;
  if (image.empty()) return trace.warn(QEB_RESULT_GEN_NOT_IMPLEMENTED, "patch not available \n");

  *pData = image.data();
  *pSize = static_cast<uint32_t>(image.size());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestLoadInternalPatch(uint32_t patchId, uint32_t kind, uint32_t unloadFirst, joxDevice_t* hDevice) {
  pal::Trace trace{kSystemExec};
  if (unloadFirst == 1) {
    // A sensor that has lost the patch which the host remembers answers "bad command", and is just as clean.
    const qebResult_t result = joxTestUnloadPatch(hDevice);
    if (result != QEB_RESULT_OK && result != QEB_RESULT_SENSOR_BAD_CMD) {
      return trace.warn(result, "joxTestUnloadPatch failed\n");
    }
  }
  if (patchId == 0) return trace.leave(QEB_RESULT_OK);

  const uint8_t* data = nullptr;
  uint32_t size = 0;
  QEB_TRY(trace, qebSnsrTestGetPatchData(patchId, kind, &data, &size, hDevice));
  const qebBlobData_s image = pal::blobOf({data, size});
  QEB_TRY_OR(trace, warn, joxTestLoadPatch(hDevice, 0, &image), "joxTestLoadPatch failed\n");
  return trace.leave(QEB_RESULT_OK);
}
