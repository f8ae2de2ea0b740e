// The execution engine's share of a setup's printout: what only it knows, the patches and the GET_PRINT commands.
#pragma once

#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"

// A row of a field table: where a value lies in a setup record, and how wide it is.
struct qebSnsrTestSetupField_t {
  enum Size : uint16_t { kU8 = 1, kU16 = 3, kEnd = 0xFFFF };

  uint16_t offset;
  uint16_t size;
  uint32_t reserved;  // 0; keeps the label where tools that build their own tables put it
  const char* label;
};
JOX_ASSERT_ARM_SIZE(qebSnsrTestSetupField_t, 12);

// Brackets the script engine's printout of the running setup, and adds what follows below. Generic commands have none.
JOX_API qebResult_t qebSnsrTestOutputSectSetupInfo(const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestCtx_t* pCtx);

// Label, length and CRC of each image of a patch.
JOX_API qebResult_t qebSnsrTestDocPatchInfo(uint32_t patchId, qebSnsrTestCtx_t* pCtx);

// The fields of a descriptor, which may be null, and the CRC of its command.
JOX_API qebResult_t qebSnsrTestDocGpInfo(const qebSnsrTestCollGpDesc_t* pGpDesc, qebSnsrTestCtx_t* pCtx);
JOX_API qebResult_t qebSnsrTestDocGp2Info(const qebSnsrTestGpDesc_t* pGpDesc, qebSnsrTestCtx_t* pCtx);

// The flags of a finger-detect score setup.
JOX_API qebResult_t qebSnsrTestDocFDetScrPatchInfo(const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestCtx_t* pCtx);

// One line for each field of the table, which ends with kEnd. The title is optional.
JOX_API qebResult_t qebSnsrTestProcessSetupData(const void* pRecord, const qebSnsrTestSetupField_t* pFields,
                                                const char* pTitle, qebSnsrTestCtx_t* pCtx);
