// Requests to the execution engine, and what becomes of its replies.
#pragma once

#include "joxSensorTest/scriptEngine/scriptContext.h"

// Runs the setups of one step (the list ends with 0), writes the reply's records to the datalog and judges them. The
// execution engine's own bin ranks first, then the first record that fails.
JOX_API qebResult_t joxSnsrTestRunExecutionEngTestList(const uint32_t* setupIds, uint8_t* pStepBin,
                                                       joxSnsrTestScriptCtx_t* ctx);

// Fills ctx->snsrInfo. A reply without the information leaves it as it is, and is no failure.
JOX_API qebResult_t joxSnsrTestGetSensorInfo(joxSnsrTestScriptCtx_t* ctx);
