#include "joxSensorTest/executionEngine/qebSnsrTestSetupInfo.h"

#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"

using namespace snsrTest;

namespace {

using Field = qebSnsrTestSetupField_t;

constexpr Field kCollGpFields[] = {
    {offsetof(qebSnsrTestCollGpDesc_t, linesPerFrame), Field::kU16, 0, "Lines"},
    {offsetof(qebSnsrTestCollGpDesc_t, lineLength), Field::kU16, 0, "Width"},
    {offsetof(qebSnsrTestCollGpDesc_t, colOffset), Field::kU8, 0, "Header Bytes"},
    {offsetof(qebSnsrTestCollGpDesc_t, cmdLength), Field::kU16, 0, "Command Length"},
    {0, Field::kEnd, 0, nullptr},
};

constexpr Field kGpFields[] = {
    {offsetof(qebSnsrTestGpDesc_t, linesPerFrame), Field::kU16, 0, "Lines"},
    {offsetof(qebSnsrTestGpDesc_t, lineLength), Field::kU16, 0, "Width"},
    {offsetof(qebSnsrTestGpDesc_t, colOffset), Field::kU8, 0, "Header Bytes"},
    {offsetof(qebSnsrTestGpDesc_t, headerLength), Field::kU8, 0, "Parameter Start Byte"},
    {offsetof(qebSnsrTestGpDesc_t, rxGroup), Field::kU8, 0, "Rx LnUp Grp"},
    {offsetof(qebSnsrTestGpDesc_t, lnaLeftGroup), Field::kU8, 0, "LNA Off Left LnUp Grp"},
    {offsetof(qebSnsrTestGpDesc_t, lnaRightGroup), Field::kU8, 0, "LNA Off Right LnUp Grp"},
    {offsetof(qebSnsrTestGpDesc_t, pgaLeftGroup), Field::kU8, 0, "PGA Off Left LnUp Grp"},
    {offsetof(qebSnsrTestGpDesc_t, pgaRightGroup), Field::kU8, 0, "PGA Off Right LnUp Grp"},
    {offsetof(qebSnsrTestGpDesc_t, firstPerPixelGroup), Field::kU8, 0, "Per-Pixel LnUp Start Grp"},
    {offsetof(qebSnsrTestGpDesc_t, cmdLength), Field::kU16, 0, "Command Length"},
    {0, Field::kEnd, 0, nullptr},
};

qebResult_t documentGetPrint(const auto* pGpDesc, const Field* pFields, qebSnsrTestCtx_t* pCtx) {
  if (pGpDesc == nullptr) return QEB_RESULT_OK;
  QEB_CHECK(qebSnsrTestProcessSetupData(pGpDesc, pFields, "Get Print Parameters", pCtx));
  print(*pCtx, "    Get Print CRC =, 0x%04x\n", Crc16{}.bytes(pGpDesc->command()).value());
  return QEB_RESULT_OK;
}

void documentProjects(const qebSnsrTestCustIdSetup_t& setup, qebSnsrTestCtx_t& ctx) {
  print(ctx, "\tSupported ProjID[] = {CustId, ProdId}\n");
  for (const auto [custId, projId] : setup.pairs) {
    print(ctx, "\t\t0x%08x,\t0x%08x\t(%08d,\t%08d)\n", custId, projId, custId, projId);
  }
}

void documentByType(const qebSnsrTestSectHdr_t* section, qebSnsrTestCtx_t& ctx) {
  switch (section->type) {
    case QEB_SNSR_TEST_OTP_TYPE: qebSnsrTestDocPatchInfo(setupOf<qebSnsrTestOtpSetup_t>(section).patchId, &ctx); break;
    case QEB_SNSR_TEST_ROM_CHCKSUM_TYPE:
      qebSnsrTestDocPatchInfo(setupOf<qebSnsrTestRomChcksumSetup_t>(section).patchId, &ctx);
      break;
    case QEB_SNSR_TEST_ATE_PATCH_TYPE:
      qebSnsrTestDocPatchInfo(setupOf<qebSnsrTestAtePatchSetup_t>(section).patchId, &ctx);
      break;
    case QEB_SNSR_TEST_AUTO_RUN_PATCH_TYPE:
      qebSnsrTestDocPatchInfo(setupOf<qebSnsrTestAutoRunPatchSetup_t>(section).patchId, &ctx);
      break;
    case QEB_SNSR_TEST_COLL_FRMS_TYPE:
      qebSnsrTestDocGpInfo(setupOf<qebSnsrTestCollFrmsSetup_t>(section).pGpDesc, &ctx);
      break;
    case QEB_SNSR_TEST_PXL_PXL_GP_TYPE:
      qebSnsrTestDocGp2Info(setupOf<qebSnsrTestPxlPxlGpSetup_t>(section).pGpDesc, &ctx);
      break;
    case QEB_SNSR_TEST_CUST_ID_TYPE: documentProjects(setupOf<qebSnsrTestCustIdSetup_t>(section), ctx); break;
    default: break;
  }
}

bool isGenericCommand(uint8_t type) {
  return type == QEB_SNSR_TEST_CLEAR_CTX_TYPE || type == QEB_SNSR_TEST_CTX_VALUE_TYPE ||
         type == QEB_SNSR_TEST_RESET_CTX_VALUE_TYPE || type == QEB_SNSR_TEST_SENSOR_INFO_TYPE ||
         type == QEB_SNSR_TEST_CHCK_SW_BASELINE_VALID_TYPE;
}

}  // namespace

qebResult_t qebSnsrTestOutputSectSetupInfo(const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (hTestInfo == nullptr || pCtx == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  if (isGenericCommand(hTestInfo->type)) return trace.leave(QEB_RESULT_OK);

  print(*pCtx, "\nStart of %s Setup Information\n", hTestInfo->name);
  qebSnsrTestWriteInsertSetupToBinary(pCtx);
  documentByType(hTestInfo, *pCtx);
  print(*pCtx, "End of %s Setup Information\n\n", hTestInfo->name);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestDocPatchInfo(uint32_t patchId, qebSnsrTestCtx_t* pCtx) {
  if (pCtx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  print(*pCtx, "    PatchId =, %d\n", patchId);
  const qebSnsrTestPatch_t* patch = findPatch(patchId);
  if (patch == nullptr) {
    print(*pCtx, "      Patch Id Not Found in DB\n");
    return QEB_RESULT_OK;
  }

  for (const auto kind : {QEB_SNSR_TEST_PATCH_XE, QEB_SNSR_TEST_PATCH_XP}) {
    const auto& [label, data] = patch->image[kind];
    if (data.empty()) continue;
    print(*pCtx, "      Entry =, %d (%s)\n", kind, kind == QEB_SNSR_TEST_PATCH_XE ? "xe" : "xp");
    print(*pCtx, "        Label =, %s\n", label != nullptr ? label : "No Label");
    print(*pCtx, "        Length =, %d\n", static_cast<int>(data.size()));
    print(*pCtx, "        CRC =, 0x%04x\n", Crc16{}.bytes(data).value());
  }
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestDocGpInfo(const qebSnsrTestCollGpDesc_t* pGpDesc, qebSnsrTestCtx_t* pCtx) {
  return documentGetPrint(pGpDesc, kCollGpFields, pCtx);
}

qebResult_t qebSnsrTestDocGp2Info(const qebSnsrTestGpDesc_t* pGpDesc, qebSnsrTestCtx_t* pCtx) {
  return documentGetPrint(pGpDesc, kGpFields, pCtx);
}

qebResult_t qebSnsrTestDocFDetScrPatchInfo(const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestCtx_t* pCtx) {
  if (hTestInfo == nullptr || pCtx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  print(*pCtx, "Flags =, 0x%02x\n", setupOf<qebSnsrTestFDetScrPatchSetup_t>(hTestInfo).flags);
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestProcessSetupData(const void* pRecord, const qebSnsrTestSetupField_t* pFields, const char* pTitle,
                                        qebSnsrTestCtx_t* pCtx) {
  if (pRecord == nullptr || pFields == nullptr || pCtx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (pTitle != nullptr) print(*pCtx, "  %s\n", pTitle);

  for (const Field* field = pFields; field->size != Field::kEnd; ++field) {
    const uint8_t* value = static_cast<const uint8_t*>(pRecord) + field->offset;
    print(*pCtx, "    %s =, ", field->label);
    if (field->size == Field::kU8) {
      print(*pCtx, "%d\n", *value);
    } else if (field->size == Field::kU16) {
      print(*pCtx, "%d\n", pal::ByteReader{{value, sizeof(uint16_t)}}.u16());
    } else {
      print(*pCtx, "Unknown Type\n");
    }
  }
  return QEB_RESULT_OK;
}
