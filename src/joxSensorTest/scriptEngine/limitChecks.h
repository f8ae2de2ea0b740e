// The sections only measure. Whether a unit passes is decided here, by the limits of the setup table.
#pragma once

#include "joxSensorTest/common/qebSnsrTestSetupTable.h"
#include "joxSensorTest/scriptEngine/scriptContext.h"

// Judges the payload of a result record, {setup id, count, values}. Every problem shows in *pBin. The first value, the
// CRC of the setup, is continued over the limits, so that one number in the datalog stands for both.
JOX_API qebResult_t joxSnsrTestParseBinDataTestResults(uint32_t* pRecord, uint8_t* pBin, joxSnsrTestScriptCtx_t* ctx);

// Checks and logs every value; the first that fails gives the bin.
JOX_API qebResult_t joxSnsrTestCheckGroupTestResults(uint32_t count, const int32_t* values,
                                                     const joxSnsrTestLimit_t* limits, uint8_t* pBin,
                                                     const char* sectionName, uint8_t sectionType,
                                                     joxSnsrTestScriptCtx_t* ctx);

// Sets *pBin to the pass bin or to the limit's own, and writes the value's line.
JOX_API qebResult_t joxSnsrTestCheckLimits(int32_t value, const joxSnsrTestLimit_t* limit, uint8_t* pBin,
                                           const char* sectionName, uint8_t sectionType, joxSnsrTestScriptCtx_t* ctx);

// The limit type as the datalog prints it.
JOX_API qebResult_t joxSnsrTestGetLimitTypeString(uint32_t limitType, const char** pText);

// Continue a CRC-16 over bytes, or over the numbers of limits.
JOX_API qebResult_t joxSnsrTestCalcCRC16(uint16_t* pInOutCrc, const uint8_t* data, uint32_t length);
JOX_API qebResult_t joxSnsrTestCRCTestList(uint16_t* pInOutCrc, const joxSnsrTestLimit_t* list, uint32_t count);

// INVALID if the table has no such setup.
JOX_API qebResult_t qebSnsrTestGetSetupFromIdScrptEng(uint32_t setupId, const joxSnsrTestSectRec_t** phSectInfo);

namespace scriptEngine {

// How many values a section of this type reports before those of its zones or checks; 0 for an unknown type.
uint32_t mainValueCount(uint8_t sectionType);

}  // namespace scriptEngine
