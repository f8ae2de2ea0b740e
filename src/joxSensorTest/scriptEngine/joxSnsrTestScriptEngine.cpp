#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "joxSensorTest/common/qebSnsrTestBins.h"
#include "joxSensorTest/scriptEngine/datalog.h"
#include "joxSensorTest/scriptEngine/scriptDatabase.h"
#include "joxSensorTest/scriptEngine/scriptStep.h"
#include "pal/os/palTime.h"

DbgInfo_t gSnsrTestScriptEngDbg;

using namespace scriptEngine;

namespace {

// A transfer lost or spoiled, or a sensor that reset itself: the sensor could not be asked.
constexpr bool isLinkFailure(qebResult_t result) {
  return result == QEB_RESULT_SENSOR_MALFUNCTION || result == QEB_RESULT_SENSOR_RESET;
}

// A script for the sensor that cannot be asked what it is has not been looked for: its bin is a sensor not found.
qebResult_t findScript(int32_t scriptId, joxSnsrTestScriptCtx_t& ctx, const joxSnsrTestScript_t*& script,
                       qebSnsrTestBin_t& bin) {
  pal::Log log{kSystem};
  if (joxSnsrTestGetScriptListFromId(scriptId, &script) == QEB_RESULT_OK) return QEB_RESULT_OK;
  if (const qebResult_t result = joxSnsrTestGetSensorInfo(&ctx); result != QEB_RESULT_OK) {
    if (isLinkFailure(result)) bin = QEB_SNSR_TEST_BIN_NO_SENSOR;
    return log.warn(result, "Unable to get sensor information (%d)\n", result);
  }
  // A reply without the sensor's record leaves zeros, which only a pattern of any value fits.

  int32_t chosenId = scriptId;
  if (joxSnsrTestGetScriptListFromIdAndSnsrInfo(&chosenId, &ctx.snsrInfo, &script) != QEB_RESULT_OK) {
    return log.warn(QEB_RESULT_GEN_INVALID, "scriptId is not found (%d)\n", scriptId);
  }
  log.status("Script Id: %d  (From List Id: %d)\n", chosenId, scriptId);
  return QEB_RESULT_OK;
}

// The name only: what lies there is neither followed nor, if it is a directory, emptied. False if it is still there.
bool removeDatalog(const char* path) {
  pal::Log log{kSystem};
  log.status("Removing %s\n", path);
  if (pal::unlinkFile(path) == 0 || errno == ENOENT) return true;
  log.error("%s cannot be removed (%s)\n", path, std::strerror(errno));
  return false;
}

// A run without a datalog removes the last one, so that it cannot be taken for this unit's.
qebResult_t openDatalog(const joxSnsrTestScript_t& script, const char* path, joxSnsrTestScriptCtx_t& ctx) {
  pal::Log log{kSystem};
  // The shut-down script has no datalog of its own, and leaves those of the scripts before it as they lie.
  if (script.id == JOX_SCRIPT_SHUT_DOWN) return QEB_RESULT_OK;
  if (ctx.logs(QEB_SNSR_TEST_LOG_FILE)) {
    const bool append = ctx.logs(QEB_SNSR_TEST_LOG_APPEND);
    log.status("Opening %s\n", path);
    if (!(append || removeDatalog(path)) || !beginDatalog(ctx, path, append)) {
      palFprintf(stderr, "unable to open datalog file %s\n", path);
      return log.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "unable to open datalog file %s\n", path);
    }
  } else if (!ctx.logs(QEB_SNSR_TEST_LOG_FILE | QEB_SNSR_TEST_LOG_KEEP_FILE)) {
    removeDatalog(path);
  }
  log.status("Opened datalog file %s\n", path);
  return QEB_RESULT_OK;
}

void prepareImages(const joxSnsrTestScript_t& script, const char* path, joxSnsrTestScriptCtx_t& ctx) {
  ctx.pBmpWindow = &script.bmpWindow;
  ctx.bmpCount = 0;
  palStrcpy(ctx.logBaseName, sizeof ctx.logBaseName, path);
  if (char* extension = std::strrchr(ctx.logBaseName, '.')) {
    *extension = '\0';
  } else {
    pal::Log{kSystem}.warn("no extension found in log file name: %s\n", path);
  }
}

void writeHeader(int32_t requestedId, const joxSnsrTestScript_t& script, joxSnsrTestScriptCtx_t& ctx) {
  TextSink out{&ctx};
  if (script.id != requestedId) {
    const qebSnsrTestSensorInfo_t& info = ctx.snsrInfo;
    out.print("Generic Script Type, %d\n", requestedId);
    out.print(
        "  flexid=%d vid=%d pid=%d fwMajor=%d fwMinor=%d fwExtMajor=%d fwExtMinor=%d hasFlash=%d hasSecurity=%d "
        "projId=0x%08x\n",
        info.flexId, info.vid, info.pid, info.fwMajVer, info.fwMinVer, info.fwExtMaj, info.fwExtMin, info.hasFlash,
        info.hasSecurity, info.projID);
  }
  out.print("Script Type, %d , %s\n", script.id, script.name);
  out.print("START PART TESTING, Unit, %lu\n", static_cast<unsigned long>(ctx.unitNumber));
}

// The steps are meant for one module: on another they would load its patches and poke its registers, and might pass.
// So nothing is sent to the sensor before it has said that it is that module. A sensor whose answer is missing is not
// taken for another module: the run fails with bin 2, as one that cannot be tested, or with the bin of a sensor not
// found where the link kept it from answering.
qebResult_t checkModule(const joxSnsrTestScript_t& script, qebSnsrTestBin_t& bin, joxSnsrTestScriptCtx_t& ctx) {
  pal::Log log{kSystem};
  if (script.module == nullptr) return QEB_RESULT_OK;
  TextSink out{&ctx};
  if (!ctx.knowsSensor) {
    const qebResult_t result = joxSnsrTestGetSensorInfo(&ctx);
    if (result != QEB_RESULT_OK || !ctx.knowsSensor) {
      if (isLinkFailure(result)) {
        out.print("**FAIL** Unable to get sensor information: the link to the sensor failed (result %d)\n", result);
        ctx.fold(bin, QEB_SNSR_TEST_BIN_NO_SENSOR);
      } else {
        out.print("**FAIL** Unable to get sensor information (%d)\n", result);
        ctx.fold(bin, QEB_SNSR_TEST_BIN_INTERNAL);
      }
      return log.warn(result != QEB_RESULT_OK ? result : QEB_RESULT_GEN_ERROR,
                      "Unable to get sensor information (%d)\n", result);
    }
  }
  const SensorInfoField* field = unfitField(script, ctx.snsrInfo);
  if (field == nullptr) return QEB_RESULT_OK;
  const int32_t found = ctx.snsrInfo.*field->member;
  const int32_t wanted = script.module->*field->member;
  out.print("**FAIL** Wrong module: %s =, %d, script %d is for %s =, %d\n", field->label, found, script.id,
            field->label, wanted);
  log.warn("Script %d is not for this module: its %s is %d, not %d\n", script.id, field->name, found, wanted);
  ctx.fold(bin, QEB_SNSR_TEST_BIN_SENSOR_TYPE);
  return QEB_RESULT_OK;
}

// A script that works on what another leaves in the execution engine measures nothing once a third has changed it.
bool followsItsScript(const joxSnsrTestScript_t& script, qebSnsrTestBin_t& bin, joxSnsrTestScriptCtx_t& ctx) {
  if (ctx.series == nullptr || script.follows == 0 || ctx.series->lastScript == script.follows) return true;
  TextSink{&ctx}.print("**FAIL** Script %d works on what script %d leaves: run %d right before it\n", script.id,
                       script.follows, script.follows);
  pal::Log{kSystem}.warn("Script %d needs script %d right before it; the last one was %d\n", script.id, script.follows,
                         ctx.series->lastScript);
  ctx.fold(bin, QEB_SNSR_TEST_BIN_INTERNAL);
  return false;
}

qebResult_t runSteps(const joxSnsrTestScript_t& script, qebSnsrTestBin_t& bin, joxSnsrTestScriptCtx_t& ctx) {
  for (const uint32_t* step : script.steps) {
    qebSnsrTestBin_t stepBin = ctx.passBin;
    if (const qebResult_t result = joxSnsrTestRunExecutionEngTestList(step, &stepBin, &ctx); result != QEB_RESULT_OK) {
      ctx.fold(bin, QEB_SNSR_TEST_BIN_INTERNAL);
      TextSink{&ctx}.print("**FAIL** Executing Script Error=%d (0x%08x)\n", result, result);
      return pal::Log{kSystem}.warn(result, "internal failure exec test section\n");
    }
    ctx.fold(bin, stepBin);
    if (bin != ctx.passBin && (ctx.testOptions & QEB_SNSR_TEST_STOP_ON_FAIL) != 0) break;
  }
  return QEB_RESULT_OK;
}

// Each failing bin has its line, which stations look for: one that no section gave is named by its description.
void writeFailure(qebSnsrTestBin_t bin, joxSnsrTestScriptCtx_t& ctx) {
  if (bin == ctx.passBin || ctx.failureWritten) return;
  const auto descriptions = snsrTest::binDescriptions();
  const auto found = std::ranges::find(descriptions, bin, &snsrTest::BinDescription::bin);
  TextSink{&ctx}.print("**FAIL** Bin %d: %s\n", bin, found != descriptions.end() ? found->text : "Unknown Failure");
}

void writeFooter(qebSnsrTestBin_t bin, uint32_t elapsedMs, joxSnsrTestScriptCtx_t& ctx) {
  TextSink out{&ctx};
  const unsigned long unit = ctx.unitNumber;
  writeFailure(bin, ctx);
  out.print("END PART TESTING, Unit %lu, Bin, %d%s\n", unit, bin, bin == ctx.passBin ? " ,  PASS  " : ", **FAIL**");
  if (ctx.logs(QEB_SNSR_TEST_LOG_TIME)) {
    out.print("Test Time, Unit, %lu, Time, %d.%03d, seconds\n", unit, elapsedMs / 1000, elapsedMs % 1000);
  }
  if (ctx.logs(QEB_SNSR_TEST_LOG_BIN_TABLE)) qebSnsrTestWriteBinDescTableToLog(&ctx);
  if (ctx.logs(QEB_SNSR_TEST_LOG_SCRIPT_LIST)) qebSnsrTestWriteAvailTestIdsToLog(&ctx);
}

void traceCopy(int32_t scriptId, const char* original, const char* copy) {
  const pal::Log log{kSystem};
  log.warn("\n\n");
  log.warn("**** scriptId   = %d\n", scriptId);
  log.warn("**** datalogdir = %s\n", kCopyFolder);
  log.warn("**** filename   = %s\n", original);
  log.warn("**** log_fname  = %s\n\n\n", copy);
}

qebResult_t joxSnsrTestExecScript(int32_t scriptId, qebSnsrTestBin_t* pBin, joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  const joxSnsrTestScript_t* script = nullptr;
  *pBin = QEB_SNSR_TEST_BIN_NO_SETUP;
  QEB_TRY(trace, findScript(scriptId, *ctx, script, *pBin));
  ctx->runningScript = script->id;

  const Path path{kDataFolder, script->logFileName()};
  *pBin = QEB_SNSR_TEST_BIN_INTERNAL;
  QEB_TRY(trace, openDatalog(*script, path.text, *ctx));
  if (ctx->logs(QEB_SNSR_TEST_LOG_IMAGES)) prepareImages(*script, path.text, *ctx);

  writeHeader(scriptId, *script, *ctx);
  const pal::Stopwatch stopwatch;
  *pBin = ctx->passBin;
  qebResult_t result = checkModule(*script, *pBin, *ctx);
  if (result == QEB_RESULT_OK && *pBin == ctx->passBin && followsItsScript(*script, *pBin, *ctx)) {
    result = runSteps(*script, *pBin, *ctx);
    if (ctx->series != nullptr) ctx->series->lastScript = script->id != JOX_SCRIPT_SHUT_DOWN ? script->id : 0;
  }
  writeFooter(*pBin, stopwatch.elapsedMs(), *ctx);

  // The copy is made of the datalog's text before the datalog is put in place, so that a copy that cannot be written
  // is named in the datalog itself.
  if (script->id != JOX_SCRIPT_SHUT_DOWN) ensureFolder(kCopyFolder);
  if (isCopied(script->id)) {
    const Path copy{kCopyFolder, script->logFileName()};
    traceCopy(script->id, path.text, copy.text);
    copyDatalog(*ctx, copy.text);
  }
  // A unit whose record was cut short has to be tested again, like one whose record could not be begun.
  const bool replaces = ctx->datalog ? !ctx->appending : !ctx->logs(QEB_SNSR_TEST_LOG_KEEP_FILE);
  const qebResult_t written = closeDatalog(*ctx);
  if (written != QEB_RESULT_OK) ctx->fold(*pBin, QEB_SNSR_TEST_BIN_INTERNAL);
  if (written == QEB_RESULT_OK && replaces && script->id != JOX_SCRIPT_SHUT_DOWN)
    removeOtherUnitsImages(*ctx, path.text);
  return trace.leave(result != QEB_RESULT_OK ? result : written);
}

void traceParameters(const pal::Log& log, const char* heading, const joxSnsrTestScriptCtx_t& ctx) {
  log.status(heading);
  log.status("  Script Id: %d\n", ctx.scriptId);
  log.status("  Test Options: 0x%08x\n", ctx.testOptions);
  log.status("  Datalog Options: 0x%08x\n", ctx.datalogOptions);
}

}  // namespace

namespace {

qebResult_t runScriptEngine(uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions, uint32_t unitNumber,
                            uint8_t* pBin, joxSnsrTestExecRequestFnc_t pfnExecRequest, void* pfnExecRequestCtx,
                            Series* series) {
  pal::initDebugModule(kSystem, "trvScriptEng", "qebSnsrTest");
  pal::Trace trace{kSystem};
  if (pBin == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "return bin is null\n");
  *pBin = QEB_SNSR_TEST_BIN_INTERNAL;

  const auto askedFor = static_cast<int32_t>(scriptId);
  joxSnsrTestScriptCtx_t ctx{.scriptId = currentIdOf(askedFor),
                             .testOptions = testOptions,
                             .datalogOptions = datalogOptions,
                             .unitNumber = unitNumber,
                             .pExecEngineRequestFnc = pfnExecRequest,
                             .pExecEngineRequestCtx = pfnExecRequestCtx,
                             .series = series};
  if (ctx.scriptId != askedFor) trace.warn("scriptId = %d - switching to %d\n", askedFor, ctx.scriptId);
  traceParameters(trace, "Incoming Test Parameters\n", ctx);
  if (pfnExecRequest == nullptr || pfnExecRequestCtx == nullptr) {
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pfnExecRequest or pfnExecRequestCtx is null\n");
  }
  ctx.datalogOptions |= QEB_SNSR_TEST_LOG_LIMITS | QEB_SNSR_TEST_LOG_DATA_ONLY;
  traceParameters(trace, "Start of Script Execution\n", ctx);

  const bool isInfoFile = ctx.scriptId == JOX_SCRIPT_INFO_FILE;
  const qebResult_t result =
      isInfoFile ? qebSnsrTestWriteScriptEngInfoFile(&ctx) : joxSnsrTestExecScript(ctx.scriptId, pBin, &ctx);
  if (isInfoFile && result == QEB_RESULT_OK) *pBin = ctx.passBin;

  trace.status("End of Script Execution\n");
  trace.status("  Bin Result: %d\n", *pBin);
  trace.status("  Test Call Result: %d\n", result);
  if (result != QEB_RESULT_OK) trace.warn("qebSnsrTestExecScript error\n");
  return trace.leave(result);
}

}  // namespace

qebResult_t joxSnsrTestRunScriptEngine(uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                                       uint32_t unitNumber, uint8_t* pBin, joxSnsrTestExecRequestFnc_t pfnExecRequest,
                                       void* pfnExecRequestCtx) {
  return runScriptEngine(scriptId, testOptions, datalogOptions, unitNumber, pBin, pfnExecRequest, pfnExecRequestCtx,
                         nullptr);
}

qebResult_t scriptEngine::runInSeries(uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                                      uint32_t unitNumber, uint8_t* pBin, joxSnsrTestExecRequestFnc_t pfnExecRequest,
                                      void* pfnExecRequestCtx, Series& series) {
  return runScriptEngine(scriptId, testOptions, datalogOptions, unitNumber, pBin, pfnExecRequest, pfnExecRequestCtx,
                         &series);
}
