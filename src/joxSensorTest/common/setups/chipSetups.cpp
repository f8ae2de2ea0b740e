#include "joxSensorTest/common/setups/chipSetups.h"

#include "joxSensorTest/common/setups/testPatchIds.h"

namespace snsrTest::setups {

// ---- Housekeeping and identity

constinit const qebSnsrTestSectHdr_t kClearCtx{QEB_SNSR_TEST_CLEAR_CTX_TYPE, 1, "clearCtxData"};
constinit const qebSnsrTestSectHdr_t kSensorInfo{QEB_SNSR_TEST_SENSOR_INFO_TYPE, 1, "getSensorInfo"};
constinit const qebSnsrTestSectHdr_t kCtxValue{QEB_SNSR_TEST_CTX_VALUE_TYPE, 1, "ctxTestValue"};
constinit const qebSnsrTestSectHdr_t kResetCtxValue{QEB_SNSR_TEST_RESET_CTX_VALUE_TYPE, 1, "resetCtxTestValue"};
constinit const qebSnsrTestSectHdr_t kSwBaseline{QEB_SNSR_TEST_CHCK_SW_BASELINE_VALID_TYPE, 1, "getSwBaselineInfo"};

constinit const qebSnsrTestSectHdr_t kSnsrType181{QEB_SNSR_TEST_SNSR_TYPE_TYPE, 1, "snsrType_dnm_181"};
constinit const qebSnsrTestSectHdr_t kSnsrType219{QEB_SNSR_TEST_SNSR_TYPE_TYPE, 1, "snsrType_dnm_219"};
constinit const qebSnsrTestSectHdr_t kSnsrType289{QEB_SNSR_TEST_SNSR_TYPE_TYPE, 1, "snsrType_klt2_289"};
constinit const qebSnsrTestSectHdr_t kSnsrType294{QEB_SNSR_TEST_SNSR_TYPE_TYPE, 1, "snsrType_klt_294_prov"};
constinit const qebSnsrTestSectHdr_t kSnsrTypeGubrin{QEB_SNSR_TEST_SNSR_TYPE_TYPE, 1, "snsrType_gubrin"};

namespace {

constexpr qebSnsrTestLayIdSetup_t allLayers(const char* name, uint32_t flags) {
  return {.hdr = {QEB_SNSR_TEST_LAYER_ID_TYPE, 1, name}, .flags = flags, .readMask = 0xFFFF, .crcMask = 0xFFFF};
}

constexpr qebSnsrTestCustIdPair_t kProjects181[] = {
    {0, 0x4A0001}, {0, 0x4A0005}, {0, 0x4A0006}, {0, 0x4A0007}, {0, 0x4A0008}, {0, 0x4A000A},
};

}  // namespace

constinit const qebSnsrTestLayIdSetup_t kLayIdDunmorrow181 = allLayers("layId_dnm_181", 0);
constinit const qebSnsrTestLayIdSetup_t kLayIdDunmorrow219 = allLayers("layId_dnm_219", 0);
constinit const qebSnsrTestLayIdSetup_t kLayIdKelto2 =
    allLayers("layId_klt2_289", qebSnsrTestLayIdSetup_t::kUseKeltoRegisters);

constinit const qebSnsrTestCustIdSetup_t kCustId181{
    .hdr = {QEB_SNSR_TEST_CUST_ID_TYPE, 1, "valCustIdTag_dnm_181"}, .flags = 0, .pairs = kProjects181};

// ---- Memories

namespace {

using AutoRun = qebSnsrTestAutoRunPatchSetup_t;

constexpr uint32_t kWholeWord = qebSnsrTestPatchCheck_t::kWholeWord;

constexpr qebSnsrTestPatchCheck_t kExpectedAndActual[] = {{1, kWholeWord, 0}, {2, kWholeWord, 0}};

constexpr AutoRun memoryTest(const char* name, uint32_t patchId) {
  return {.hdr = {QEB_SNSR_TEST_AUTO_RUN_PATCH_TYPE, 1, name},
          .flags = AutoRun::kUnloadPatchStart | AutoRun::kUnloadPatchEnd,
          .patchId = patchId,
          .patchType = QEB_SNSR_TEST_PATCH_AUTO,
          .replyDataLength = 14,
          .statusAndMask = kWholeWord,
          .checkCount = std::size(kExpectedAndActual),
          .pChecks = kExpectedAndActual};
}

// Only their number counts: the four counters have fixed places in the reply.
constexpr qebSnsrTestPatchCheck_t kDiagnosticCounters[] = {
    {0, kWholeWord, 0}, {1, kWholeWord, 0}, {2, kWholeWord, 0}, {3, kWholeWord, 0}};

constexpr AutoRun otpDiagnostic(const char* name, uint32_t patchId) {
  AutoRun setup = memoryTest(name, patchId);
  setup.flags |= AutoRun::kOtpDiagnostic | AutoRun::kSkipFwReplyCheck;
  setup.replyDataLength = 172;
  setup.checkCount = std::size(kDiagnosticCounters);
  setup.pChecks = kDiagnosticCounters;
  return setup;
}

}  // namespace

constinit const qebSnsrTestRomChcksumSetup_t kRomChcksum607{
    .hdr = {QEB_SNSR_TEST_ROM_CHCKSUM_TYPE, 1, "romChcksum_6_07"},
    .checkCmd = qebSnsrTestRomChcksumSetup_t::kReportStatus | 1,
    .patchId = patches::kModuleTest607,
    .patchType = QEB_SNSR_TEST_PATCH_AUTO};

constinit const AutoRun kRam607 = memoryTest("dnm_6_07_ram_test", patches::kMemoryTests607);
constinit const AutoRun kDcram607 = memoryTest("dnm_6_07_dcram_test", patches::kMemoryTests607 + 1);
constinit const AutoRun kDctag607 = memoryTest("dnm_6_07_dctag_test", patches::kMemoryTests607 + 2);
constinit const AutoRun kIcram607 = memoryTest("dnm_6_07_icram_test", patches::kMemoryTests607 + 3);
constinit const AutoRun kIctag607 = memoryTest("dnm_6_07_ictag_test", patches::kMemoryTests607 + 4);
constinit const AutoRun kOtpDiag607 = otpDiagnostic("dnm_6_07_otp_diag", patches::kOtpDiagnostic607);

constinit const AutoRun kRam620 = memoryTest("klt2_6_20_ram_test", patches::kMemoryTests620);
constinit const AutoRun kDcram620 = memoryTest("klt2_6_20_dcram_test", patches::kMemoryTests620 + 1);
constinit const AutoRun kDctag620 = memoryTest("klt2_6_20_dctag_test", patches::kMemoryTests620 + 2);
constinit const AutoRun kIcram620 = memoryTest("klt2_6_20_icram_test", patches::kMemoryTests620 + 3);
constinit const AutoRun kIctag620 = memoryTest("klt2_6_20_ictag_test", patches::kMemoryTests620 + 4);
constinit const AutoRun kOtpDiag620 = otpDiagnostic("klt2_6_20_otp_diag", patches::kOtpDiagnostic620);

// ---- Measurements inside the sensor

namespace {

using Ate = qebSnsrTestAtePatchSetup_t;

constexpr qebSnsrTestPatchCheck_t kVerdictAndParameters[] = {
    {0, 0x1, 0},        {0, 0x2, 1},        {1, kWholeWord, 0}, {2, kWholeWord, 0},
    {3, kWholeWord, 0}, {4, kWholeWord, 0}, {5, kWholeWord, 0},
};

constexpr Ate atePatch(const char* name, uint32_t patchId, uint32_t runWaitMs, uint32_t replyDataLength) {
  return {.hdr = {QEB_SNSR_TEST_ATE_PATCH_TYPE, 1, name},
          .flags = Ate::kUnloadPatch,
          .patchId = patchId,
          .patchType = QEB_SNSR_TEST_PATCH_AUTO,
          .runWaitMs = runWaitMs,
          .resetWaitMs = 2000,
          .replyDataLength = replyDataLength,
          .statusAndMask = kWholeWord,
          .checkCount = std::size(kVerdictAndParameters),
          .pChecks = kVerdictAndParameters};
}

}  // namespace

constinit const Ate kOpenShort181 = atePatch("dnm_181_opsh_patch", patches::kOpenShort607, 150, 1024);
constinit const Ate kPxlUniformPatch181 = atePatch("dnm_181_pxlunf_patch", patches::kPxlUniform607, 250, 2356);
constinit const Ate kOpenShort289 = atePatch("klt2_289_opsh_patch", patches::kOpenShort620, 150, 1024);
constinit const Ate kPxlUniformPatch289 = atePatch("klt2_289_pxlunf_patch", patches::kPxlUniform620, 250, 2356);
constinit const Ate kAfeMatch289 = atePatch("klt2_289_afe_match_patch", patches::kAfeMatch620, 150, 684);

}  // namespace snsrTest::setups
