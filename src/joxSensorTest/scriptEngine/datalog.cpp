#include "joxSensorTest/scriptEngine/datalog.h"

#include <algorithm>

#include "joxSensorTest/scriptEngine/scriptDatabase.h"
#include "joxSensorTest/scriptEngine/testImages.h"

using namespace scriptEngine;

namespace {

constexpr char kRule[] = "==================================================";

template <typename Value>
qebResult_t write2D(uint16_t columns, uint16_t rows, const Value* values, const char* title,
                    joxSnsrTestScriptCtx_t* ctx) {
  if (values == nullptr || ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  TextSink out{ctx};
  if (title != nullptr) out.print("\nStart of %s Data \n", title);
  out.print("Column    =");
  out.printIndexes(",%5d", columns);
  out.endLine();
  for (uint32_t row = 0; row < rows; ++row) {
    out.print("Line =%5d", row);
    out.printEach(",%5d", columns, [&](uint32_t column) { return values[row * columns + column]; });
    out.endLine();
  }
  if (title != nullptr) out.print("\nEnd of %s Data \n\n", title);
  return QEB_RESULT_OK;
}

void printMatch(TextSink& out, const joxSnsrTestSnsrInfoMatch_t& match) {
  out.print("      Script=,%-4d", match.scriptId);
  for (const auto& [name, member] : kSensorInfoFields) {
    const int32_t value = match.pattern->*member;
    out.print(value == kAny ? ", %s=,*   " : ", %s=,%-4d", name, value);
  }
  out.endLine();
}

bool wantsImage(const joxSnsrTestScriptCtx_t& ctx, uint16_t columns, uint16_t rows) {
  const joxSnsrTestBmpWindow_t* window = ctx.pBmpWindow;
  return window != nullptr && ctx.logs(QEB_SNSR_TEST_LOG_IMAGES) && !isMenuNoStimulus(ctx.scriptId) &&
         window->minColumns <= columns && columns <= window->maxColumns && window->minRows <= rows &&
         rows <= window->maxRows;
}

}  // namespace

qebResult_t scriptEngine::closeDatalog(joxSnsrTestScriptCtx_t& ctx) {
  if (!ctx.hDatalogFile) return QEB_RESULT_OK;
  const bool textLost = std::ferror(ctx.hDatalogFile.get()) != 0;
  if (palFileClose(ctx.hDatalogFile.release()) == 0 && !textLost) return QEB_RESULT_OK;
  return pal::Log{kSystem}.warn(QEB_RESULT_SYS_FILE_WRITE_FAILED, "unable to write datalog file\n");
}

void scriptEngine::ensureFolder(const char* folder) {
  if (!pal::ensureFolder(folder)) pal::Log{kSystem}.warn("error: failed to create %s folder\n", folder);
}

bool scriptEngine::isCopied(int32_t scriptId) { return isMenuNoStimulus(scriptId) || isMenuStimulus(scriptId); }

void scriptEngine::saveImage(joxSnsrTestScriptCtx_t& ctx, uint16_t columns, uint16_t rows, const int16_t* values) {
  if (!wantsImage(ctx, columns, rows)) return;
  const pal::Log log{kSystem};
  const auto save = [&](const char* path) {
    log.status("Writing bmp file %s\n", path);
    return joxSnsrTestCreateBmpFromInt16Data(columns, rows, values, path) == QEB_RESULT_OK;
  };

  if (isMenuStimulus(ctx.scriptId)) {
    for (const char* folder : {kDataFolder, kCopyFolder}) {
      ensureFolder(folder);
      save(Path{folder, "SNR.bmp"}.text);
    }
    return;
  }
  char path[PAL_MAX_PATH];
  palSprintf(path, sizeof path, "%s_%d.bmp", ctx.logBaseName, ctx.bmpCount++);
  if (save(path)) TextSink{&ctx}.print("Saved 2D Data to File: %s\n", path);
}

qebResult_t joxSnsrTestWrite2DDataToLogFile(uint16_t columns, uint16_t rows, const int16_t* values, const char* title,
                                            joxSnsrTestScriptCtx_t* ctx) {
  return write2D(columns, rows, values, title, ctx);
}

qebResult_t joxSnsrTestWrite2DDataToLogFileInt8(uint16_t columns, uint16_t rows, const int8_t* values,
                                                const char* title, joxSnsrTestScriptCtx_t* ctx) {
  return write2D(columns, rows, values, title, ctx);
}

qebResult_t joxSnsrTestWrite2DDataToLogFileUint8(uint16_t columns, uint16_t rows, const uint8_t* values,
                                                 const char* title, joxSnsrTestScriptCtx_t* ctx) {
  return write2D(columns, rows, values, title, ctx);
}

qebResult_t joxSnsrTestWrite1DByteDataToLogFile(const uint8_t* data, uint32_t count, uint32_t unsignedFlag,
                                                const char* title, joxSnsrTestScriptCtx_t* ctx) {
  if (data == nullptr || ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  TextSink out{ctx};
  if (title != nullptr) out.print("Start of %s Data \n", title);
  out.print("  Column    =");
  out.printIndexes(",%5d", count);
  out.print("\n  Data      =");
  out.printEach(",%5d", count,
                [&](uint32_t at) { return unsignedFlag != 0 ? data[at] : static_cast<int8_t>(data[at]); });
  out.endLine();
  if (title != nullptr) out.print("End of %s Data \n\n", title);
  return QEB_RESULT_OK;
}

// Each line begins with its line feed; the text that follows the block supplies the last one.
qebResult_t qebSnsrTestWriteRawSnsrDataToLog2(const uint8_t* data, uint32_t length, uint32_t lineWidth,
                                              const char* title, uint32_t hexFlag, joxSnsrTestScriptCtx_t* ctx) {
  pal::Log log{kSystem};
  if (data == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "incoming data is null \n");
  if (ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (lineWidth == 0 && length != 0) return QEB_RESULT_GEN_BAD_PARAM;

  TextSink out{ctx};
  out.endLine();
  if (title != nullptr) out.print("Start of %s Data <CSV Format>\n", title);
  out.print("Column    =");
  out.printIndexes(",%4d", lineWidth);
  pal::ByteReader in{{data, length}};
  for (uint32_t line = 1; in.remaining() != 0; ++line) {
    out.print("\nLine =%5d", line);
    for (const uint8_t byte : in.bytes(std::min(lineWidth, in.remaining()))) {
      out.print(hexFlag == 1 ? ",%4x" : ",%4d", byte);
    }
  }
  if (title != nullptr) out.print("\nEnd of <CSV Format>\n");
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteBinDescTableToLog(joxSnsrTestScriptCtx_t* ctx) {
  TextSink out{ctx};
  out.print("\nBin Description Table\n  Bin, Description\n  %s\n", kRule);
  for (const auto& [bin, text] : snsrTest::binDescriptions()) out.print("  %3d, %s\n", bin, text);
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteAvailTestIdsToLog(joxSnsrTestScriptCtx_t* ctx) {
  TextSink out{ctx};
  out.print("\nTest Script Database Entries\n  ID  , Description\n  %s\n", kRule);
  for (const joxSnsrTestScript_t& script : scripts()) {
    out.print("  %4d, %s (Logfile=%s)\n", script.id, script.name, script.logFileName());
  }
  out.print("\nGeneric Test Script Database Entries\n  ID  , Description\n  %s\n", kRule);
  for (const joxSnsrTestGenericScript_t& generic : genericScripts()) {
    out.print("  %4d, %s\n", generic.genericId, generic.description);
    out.print("      Script Id, Match Information\n      %s\n", kRule);
    for (const joxSnsrTestSnsrInfoMatch_t& match : generic.matches) printMatch(out, match);
    out.endLine();
  }
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteScriptEngInfoFile(joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  if (ctx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");
  const Path path{kDataFolder, "TrvSnsrTestInfo.txt"};
  ctx->hDatalogFile.reset();
  trace.status("Opening %s\n", path.text);
  ctx->hDatalogFile.reset(palFileOpen(path.text, "w"));
  if (!ctx->hDatalogFile) {
    return trace.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "unable to open datalog file %s\n", path.text);
  }

  joxSnsrTestWriteDataLog("Torvaline In-System Test Script Engine Information\n", 0, ctx);
  qebSnsrTestWriteBinDescTableToLog(ctx);
  qebSnsrTestWriteAvailTestIdsToLog(ctx);
  return trace.leave(closeDatalog(*ctx));
}

qebResult_t joxSnsrTestGetLogMemory() { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
