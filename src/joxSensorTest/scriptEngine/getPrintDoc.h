// A GET_PRINT command as datalog text. Whatever does not lie wholly in the data given is left out.
#pragma once

#include "dliUtil/scsTimeSlotTable.h"

struct joxSnsrTestScriptCtx_t;

// The header and every parameter. `kind` is the header's size: 5 with the command's id byte, 4 without. The title is
// optional.
JOX_API qebResult_t torvTestDocGpCmdToDatalog(const uint8_t* cmd, uint32_t cmdLength, uint32_t kind, const char* title,
                                              joxSnsrTestScriptCtx_t* ctx);

// Decodes the time-slot instruction at `bytes`, which must lie wholly in readable memory.
JOX_API qebResult_t torvTestPelloryParseTsTblCmd(scsTsTblInstr_t* out, const uint8_t* bytes);

// Each of these takes the data of one parameter. Those that need the lines per frame write nothing without.
JOX_API qebResult_t torvTestGpCmdTsTblPayloadDocToDatalog(const uint8_t* data, uint32_t length,
                                                          joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t torvTestGpLineUpdateDocToDatalog(const uint8_t* data, uint32_t length, uint32_t linesPerFrame,
                                                     joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t torvTestGpLineUpdateXfromDocToDatalog(const uint8_t* data, uint32_t length, uint32_t linesPerFrame,
                                                          joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t torvTestGpRegList16DocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t torvTestGpRegList32DocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t torvTestGpSoMacroTableDocToDatalog(const uint8_t* data, uint32_t length,
                                                       joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t torvTestGpTsMacroDocToDatalog(const uint8_t* data, uint32_t length, joxSnsrTestScriptCtx_t* ctx);
