// What every part of the script engine is handed, and its debug module.
#pragma once

#include <bitset>
#include <optional>

#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"

extern DbgInfo_t gSnsrTestScriptEngDbg;

// The sizes of 2-D data that are worth an image. All bounds are inclusive.
struct joxSnsrTestBmpWindow_t {
  uint16_t minColumns;
  uint16_t maxColumns;
  uint16_t minRows;
  uint16_t maxRows;
};

// The numbered images that a run keeps track of; a script takes far fewer.
inline constexpr size_t kMaxNumberedImages = 256;

// Lives for one run of one script.
struct joxSnsrTestScriptCtx_t {
  int32_t scriptId = 0;       // as asked for, so a generic id stays one
  int32_t runningScript = 0;  // the script that runs, whichever id asked for it; 0 until it is found
  qebSnsrTestBin_t passBin = QEB_SNSR_TEST_BIN_PASS;
  uint32_t testOptions = 0;
  uint32_t datalogOptions = 0;
  uint32_t unitNumber = 0;
  std::optional<pal::AtomicFile> datalog;  // a draft, which takes its file's place when it is closed
  char datalogPath[PAL_MAX_PATH] = {};
  bool appending = false;  // the draft holds this run's record alone, which goes at the end of the file
  const joxSnsrTestBmpWindow_t* pBmpWindow = nullptr;  // only if images are wanted
  char logBaseName[PAL_MAX_PATH] = {};                 // the stem of numbered images
  uint32_t bmpCount = 0;
  std::bitset<kMaxNumberedImages> bmpUnwritten;  // of the numbered images of this run
  qebSnsrTestSensorInfo_t snsrInfo{};
  bool knowsSensor = false;  // snsrInfo holds the sensor's answer
  joxSnsrTestExecRequestFnc_t pExecEngineRequestFnc = nullptr;
  void* pExecEngineRequestCtx = nullptr;
  scriptEngine::Series* series = nullptr;  // null for a script run alone
  bool failureWritten = false;             // a **FAIL** line reached the datalog

  bool logs(uint32_t option) const { return (datalogOptions & option) != 0; }
  // Null without a datalog, or with one that could not be begun.
  FILE* datalogFile() const { return datalog ? datalog->stream() : nullptr; }

  // The first failure decides a bin.
  void fold(qebSnsrTestBin_t& bin, qebSnsrTestBin_t outcome) const {
    if (bin == passBin) bin = outcome;
  }
};

namespace scriptEngine {

inline constexpr pal::TraceSystem kSystem{&gSnsrTestScriptEngDbg, 0x10};

// What stations look for in a datalog: the first line that holds it gave the bin.
inline constexpr char kFailMark[] = "**FAIL**";

}  // namespace scriptEngine
