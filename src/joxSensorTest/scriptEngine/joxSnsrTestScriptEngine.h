// The script engine runs one factory test script from its id to its bin, and writes the datalog.
#pragma once

#include <jox/qebTypes.h>

// Carries one step to the execution engine. pIn holds the request and pOut the reply's buffer. On success the length
// of pOut must become the reply's datalogLen + 8.
using joxSnsrTestExecRequestFnc_t = qebResult_t (*)(void* pfnExecRequestCtx, qebBlobData_s* pIn, qebBlobData_s* pOut);

// Runs a script. *pBin alone tells whether the unit passed (1); the result tells whether the run itself failed.
// Scripts share the execution engine's context, so only one may run at a time.
JOX_API qebResult_t joxSnsrTestRunScriptEngine(uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions,
                                               uint32_t unitNumber, uint8_t* pBin,
                                               joxSnsrTestExecRequestFnc_t pfnExecRequest, void* pfnExecRequestCtx);

namespace scriptEngine {

// What a series of scripts keeps from one script to the next.
struct Series {
  int32_t lastScript = 0;  // the script whose steps were sent last since the series began; 0 for none
};

// Runs a script as joxSnsrTestRunScriptEngine does, as one of a series: a script that works on what another leaves in
// the execution engine is not run unless that one ran right before it, and its datalog says so.
qebResult_t runInSeries(uint32_t scriptId, uint32_t testOptions, uint32_t datalogOptions, uint32_t unitNumber,
                        uint8_t* pBin, joxSnsrTestExecRequestFnc_t pfnExecRequest, void* pfnExecRequestCtx,
                        Series& series);

// Removes what killed scripts left of the files that they were writing: datalogs, their copies, images and the
// information file. For a start, so that no part of a file outlives the process that wrote it.
void removeAbandonedDrafts();

}  // namespace scriptEngine
