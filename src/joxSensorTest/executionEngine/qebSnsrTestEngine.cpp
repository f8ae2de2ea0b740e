#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"

#include "joxSensorTest/common/qebSnsrTestSetupTable.h"
#include "joxSensorTest/executionEngine/qebSnsrTestChipSections.h"
#include "joxSensorTest/executionEngine/qebSnsrTestFrameTests.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSensorControl.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSetupInfo.h"
#include "pal/os/palTime.h"
#include "scs/protocol/scsCommand.h"

using namespace snsrTest;

namespace {

struct qebSnsrTestExecFunc_t {
  uint8_t type;
  uint8_t version;
  qebSnsrTestSectFn_t* fn;
};

constexpr qebSnsrTestExecFunc_t qebSnsrTestExecFuncList[] = {
    {QEB_SNSR_TEST_CLEAR_CTX_TYPE, 1, qebSnsrTestGenericCmd},
    {QEB_SNSR_TEST_CTX_VALUE_TYPE, 1, qebSnsrTestGenericCmd},
    {QEB_SNSR_TEST_RESET_CTX_VALUE_TYPE, 1, qebSnsrTestGenericCmd},
    {QEB_SNSR_TEST_SENSOR_INFO_TYPE, 1, qebSnsrTestGenericCmd},
    {QEB_SNSR_TEST_CHCK_SW_BASELINE_VALID_TYPE, 1, qebSnsrTestGenericCmd},
    {QEB_SNSR_TEST_SNSR_TYPE_TYPE, 1, qebSnsrTestValSnsrType},
    {QEB_SNSR_TEST_LAYER_ID_TYPE, 1, qebSnsrTestDnmLayId},
    {QEB_SNSR_TEST_OTP_TYPE, 2, qebSnsrTestDnmOtp},
    {QEB_SNSR_TEST_CUST_ID_TYPE, 1, qebSnsrTestValCustIDTag},
    {QEB_SNSR_TEST_ROM_CHCKSUM_TYPE, 1, qebSnsrTestRomChcksum},
    {QEB_SNSR_TEST_AUTO_RUN_PATCH_TYPE, 1, qebSnsrTestAutoRunPatch},
    {QEB_SNSR_TEST_ATE_PATCH_TYPE, 1, qebSnsrTestAtePatch},
    {QEB_SNSR_TEST_BLDR_ATE_PATCH_TYPE, 1, qebSnsrTestBldrAtePatch},
    {QEB_SNSR_TEST_PXL_PXL_GP_TYPE, 1, qebSnsrTestBldPxlPxlGp2},
    {QEB_SNSR_TEST_FDET_SCR_PATCH_TYPE, 1, qebSnsrTestFDetScrPatch},
    {QEB_SNSR_TEST_COLL_FRMS_TYPE, 1, qebSnsrTestCollFrms},
    {QEB_SNSR_TEST_BASELINE_FRM_TYPE, 2, qebSnsrTestBaselineFrm},
    {QEB_SNSR_TEST_PXL_UNIFORM_TYPE, 1, qebSnsrTestPxlUniform},
    {QEB_SNSR_TEST_WHITE_NOISE_TYPE, 1, qebSnsrTestWhiteNoise},
    {QEB_SNSR_TEST_SNR_TYPE, 1, qebSnsrTestSnr},
    {QEB_SNSR_TEST_PXL_RESPONSE_TYPE, 2, qebSnsrTestPxlResponseFrm},
    {QEB_SNSR_TEST_GUBRIN_SNR_TYPE, 1, qebSnsrTestGubrinSnr},
};

// The first failure of a step decides its bin.
void foldBin(qebSnsrTestBin_t& bin, qebSnsrTestBin_t next, const qebSnsrTestCtx_t& ctx) {
  if (bin == ctx.passBin) bin = next;
}

// The function for a section, or null with the reason in the bin.
qebSnsrTestSectFn_t* functionFor(pal::Log& log, const qebSnsrTestSectHdr_t& section, qebSnsrTestBin_t& bin) {
  bool typeKnown = false;
  for (const qebSnsrTestExecFunc_t& row : qebSnsrTestExecFuncList) {
    if (row.type != section.type) continue;
    if (row.version == section.version) return row.fn;
    typeKnown = true;
  }
  if (typeKnown) log.warn("Section Type Found ... No Version Support\n");
  log.warn("test type not supported %d (0x%08X)\n", section.type, section.type);
  bin = typeKnown ? QEB_SNSR_TEST_BIN_WRONG_VERSION : QEB_SNSR_TEST_BIN_INTERNAL;
  return nullptr;
}

// Runs the section, and again in place of a run that the link failed, as an operation is made again once the sensor is
// back: first as soon as the sensor answers, which keeps what earlier sections set up in it, then after a reset that
// sets it up afresh. The link failed a run where a call gave up on it, or where any reply of the run had a status word
// that reads as a reset or a failure, whichever command it answered and whatever the section made of it. What a failed
// run wrote to the datalog is dropped. A section that the link fails every time, or a sensor that does not come back,
// fails the unit as a sensor not found, and the datalog says so.
qebResult_t runOnTheLink(pal::Log& log, qebSnsrTestSectFn_t* run, joxDevice_t* hDevice,
                         const qebSnsrTestSectHdr_t& section, qebSnsrTestBin_t& bin, qebSnsrTestCtx_t& ctx) {
  constexpr uint32_t kRuns = 3;
  qebSnsrTestCloseLastStrInDatalog(&ctx);
  const uint32_t datalogMark = ctx.datalogUsed;
  for (uint32_t runs = 1;; ++runs) {
    ctx.resultsLost = false;
    const uint32_t linkFailures = tLinkFailures;
    const uint32_t linkStatuses = scsSensorLinkStatusesSeen();
    const qebResult_t result = run(hDevice, &section, &bin, &ctx);
    if (result != QEB_RESULT_OK || ctx.resultsLost) bin = QEB_SNSR_TEST_BIN_INTERNAL;
    const bool linkFailed =
        tLinkFailures != linkFailures || scsSensorLinkStatusesSeen() != linkStatuses || isLinkFailure(result);
    if (!linkFailed) return result;

    qebResult_t back = QEB_RESULT_OK;
    if (runs < kRuns) {
      log.warn("The link to the sensor failed %s (run %d); it is run again once the sensor is back\n", section.name,
               runs);
      if (runs > 1) back = qebSnsrTestResetSensor(hDevice, QEB_SNSR_TEST_RESET_SOFT);
      if (back == QEB_RESULT_OK) back = awaitSensor(hDevice);
      if (back == QEB_RESULT_OK) {
        qebSnsrTestCloseLastStrInDatalog(&ctx);
        ctx.datalogUsed = datalogMark;
        continue;
      }
    }
    bin = QEB_SNSR_TEST_BIN_NO_SENSOR;
    if (back != QEB_RESULT_OK) {
      print(ctx, "**FAIL** %s: the link to the sensor failed, and the sensor did not come back (result %d)\n",
            section.name, back);
    } else {
      print(ctx, "**FAIL** %s: the link to the sensor failed in each of %d runs\n", section.name, runs);
    }
    return result;
  }
}

qebResult_t checkRunArguments(pal::Log& log, const joxDevice_t* hDevice, qebSnsrTestBin_t* pBin,
                              const qebSnsrTestCtx_t* pCtx) {
  if (pBin == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "return bin is null\n");
  *pBin = QEB_SNSR_TEST_BIN_INTERNAL;
  if (pCtx == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");
  if (hDevice == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "hDevice is null\n");
  return QEB_RESULT_OK;
}

qebResult_t runSetup(pal::Log& log, joxDevice_t* hDevice, uint32_t id, qebSnsrTestBin_t& bin, qebSnsrTestCtx_t& ctx) {
  const qebSnsrTestSectHdr_t* section = nullptr;
  if (const qebResult_t result = qebSnsrTestGetSetupFromId(id, &section); result != QEB_RESULT_OK) {
    print(ctx, "**FAIL** SetupId %d (0x%08x) Not Found\n", id, id);
    foldBin(bin, QEB_SNSR_TEST_BIN_NO_SETUP, ctx);
    return log.warn(result, "Setup Id Not Found(%d - 0x%08x)\n", id, id);
  }

  ctx.curSetupId = id;
  qebSnsrTestBin_t sectionBin = ctx.passBin;
  const qebResult_t result = qebSnsrTestExecTestSection(hDevice, section, &sectionBin, &ctx);
  foldBin(bin, sectionBin, ctx);
  if (result != QEB_RESULT_OK) {
    log.warn("Execution Error Running Setup = %d (0x%08x))\n", id, id);
    print(ctx, "**FAIL** Running SetupId=%d (0x%08x) Error=%d (0x%08x)\n", id, id, result, result);
  }
  return result;
}

qebResult_t runList(pal::Log& log, joxDevice_t* hDevice, const uint32_t* pIdList, qebSnsrTestBin_t* pBin,
                    qebSnsrTestCtx_t* pCtx) {
  QEB_CHECK(checkRunArguments(log, hDevice, pBin, pCtx));
  if (pIdList == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "pIdList is null\n");

  *pBin = pCtx->passBin;
  for (const uint32_t* id = pIdList; *id != QEB_SNSR_TEST_SETUP_END; ++id) {
    QEB_CHECK(runSetup(log, hDevice, *id, *pBin, *pCtx));
    if ((pCtx->testOptions & QEB_SNSR_TEST_STOP_ON_FAIL) != 0 && *pBin != pCtx->passBin) break;
  }
  return QEB_RESULT_OK;
}

void releaseContext(pal::Log& log, joxDevice_t* hDevice) {
  log.warn("Cleanup sensor test global context\n");
  if (g_pSnsrTestCtx != nullptr) static_cast<void>(qebSnsrTestDataCleanupCtx(hDevice, g_pSnsrTestCtx));
  pal::destroy(std::exchange(g_pSnsrTestCtx, nullptr));
}

// Fills in the reply's bin and length, which hold those of a request that never ran.
qebResult_t runRequest(pal::Log& log, joxDevice_t* hDevice, const qebSnsrTestInParam_t* pTestInput,
                       qebSnsrTestOutParam_t& reply, uint32_t capacity) {
  if (hDevice == nullptr) {
    reply.bin = QEB_SNSR_TEST_BIN_NO_SENSOR;
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "hDevice is null\n");
  }
  if (pTestInput == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "pTestInput is null\n");
  const qebSnsrTestInParam_t& request = *pTestInput;
  log.status("In params: opt(%d 0x%0X), log-opt(%d 0x%0X), test-num(%d 0x%0X).\n", request.testOptions,
             request.testOptions, request.datalogOptions, request.datalogOptions, request.testNum, request.testNum);
  log.status("Out params: log-len(%d  0x%0X).\n", capacity, capacity);

  if (request.setupIds()[0] == QEB_SNSR_TEST_SETUP_RELEASE) {
    releaseContext(log, hDevice);
    reply.bin = QEB_SNSR_TEST_BIN_PASS;
    return QEB_RESULT_OK;
  }

  if (g_pSnsrTestCtx == nullptr) g_pSnsrTestCtx = pal::make<qebSnsrTestCtx_t>().release();
  if (g_pSnsrTestCtx == nullptr) return log.outOfMemory();
  qebSnsrTestCtx_t& ctx = *g_pSnsrTestCtx;
  ctx.passBin = QEB_SNSR_TEST_BIN_PASS;
  ctx.testOptions = request.testOptions;
  ctx.datalogOptions = request.datalogOptions;
  openDatalog(ctx, reply.records(), capacity);

  if (qebSnsrTestExecTestSectionIdList(hDevice, request.setupIds(), &reply.bin, &ctx) != QEB_RESULT_OK) {
    log.warn("qebSnsrTestExecTestSectionIdList error\n");
  }
  qebSnsrTestCloseLastStrInDatalog(&ctx);
  if (ctx.datalogUsed != 0) reply.datalogLen = ctx.datalogUsed + 1;
  openDatalog(ctx, nullptr, 0);  // the context outlives the reply
  return QEB_RESULT_OK;
}

}  // namespace

void snsrTest::releaseKeptContext(joxDevice_t* hDevice) {
  pal::Trace trace{kSystemExec};
  releaseContext(trace, hDevice);
}

qebResult_t qebSnsrTestRunExecuteEngine(joxDevice_t* hDevice, const qebSnsrTestInParam_t* pTestInput,
                                        qebSnsrTestOutParam_t* pTestOutput) {
  pal::initDebugModule(kSystemExec, "trvExecEng", "trvExecEng");
  pal::Trace trace{kSystemExec};
  if (pTestOutput == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pTestOutput is null\n");

  const uint32_t capacity = std::exchange(pTestOutput->datalogLen, 0);
  pTestOutput->bin = QEB_SNSR_TEST_BIN_INTERNAL;
  const qebResult_t result = runRequest(trace, hDevice, pTestInput, *pTestOutput, capacity);
  trace.status("Out results: log-len(%d), bin-res(%d).\n", pTestOutput->datalogLen, pTestOutput->bin);
  return trace.leave(result);
}

qebResult_t qebSnsrTestExecTestSectionIdList(joxDevice_t* hDevice, const uint32_t* pIdList, qebSnsrTestBin_t* pBin,
                                             qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  const qebResult_t result = runList(trace, hDevice, pIdList, pBin, pCtx);
  if (result != QEB_RESULT_OK && pCtx != nullptr) {
    print(*pCtx, "**FAIL** Executing Script Error=%d (0x%08x)\n", result, result);
  }
  return trace.leave(result);
}

qebResult_t qebSnsrTestExecTestSection(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo,
                                       qebSnsrTestBin_t* pBin, qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, checkRunArguments(trace, hDevice, pBin, pCtx));
  if (hTestInfo == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "hTestInfo is null\n");
  qebSnsrTestSectFn_t* run = functionFor(trace, *hTestInfo, *pBin);
  if (run == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  if (pCtx->logs(QEB_SNSR_TEST_LOG_SETUPS)) qebSnsrTestOutputSectSetupInfo(hTestInfo, pCtx);

  const pal::Stopwatch stopwatch;
  const qebResult_t result = runOnTheLink(trace, run, hDevice, *hTestInfo, *pBin, *pCtx);

  if (pCtx->logs(QEB_SNSR_TEST_LOG_TIME)) {
    const uint32_t elapsedMs = stopwatch.elapsedMs();
    print(*pCtx, "%s Test Time, %d.%03d, seconds\n", hTestInfo->name, elapsedMs / 1000, elapsedMs % 1000);
  }
  return trace.leave(result);
}

qebResult_t qebSnsrTestGetSetupFromId(uint32_t setupId, const qebSnsrTestSectHdr_t** phSectInfo) {
  pal::Trace trace{kSystemExec};
  if (phSectInfo == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "phSectInfo pointer is null\n");
  const qebSnsrTestSectListEntry_t* row = findSetup(trace, setupId);
  *phSectInfo = row != nullptr ? row->section : nullptr;
  return trace.leave(row != nullptr ? QEB_RESULT_OK : QEB_RESULT_GEN_INVALID);
}
