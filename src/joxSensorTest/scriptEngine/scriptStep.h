// Requests to the execution engine, and what becomes of its replies.
#pragma once

#include "joxSensorTest/scriptEngine/scriptContext.h"

// Runs the setups of one step (the list ends with 0), one request each, writes the replies' records to the datalog and
// judges them. The first setup that fails gives the bin: within it, the execution engine's own bin ranks first, then
// the first record that fails. A setup whose request fails, or that the execution engine could not run (its bin is
// INTERNAL), or with test option STOP_ON_FAIL one that fails, is the last of the step that is sent.
JOX_API qebResult_t joxSnsrTestRunExecutionEngTestList(const uint32_t* setupIds, uint8_t* pStepBin,
                                                       joxSnsrTestScriptCtx_t* ctx);

// Fills ctx->snsrInfo. A reply without the information leaves it as it is, and is no failure; one whose sensor the link
// failed leaves it too, and is SENSOR_MALFUNCTION: the sensor could not be asked.
JOX_API qebResult_t joxSnsrTestGetSensorInfo(joxSnsrTestScriptCtx_t* ctx);
