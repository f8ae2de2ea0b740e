// The execution engine: runs the sections of one step of a factory test script on the opened sensor.
#pragma once

#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"

// Runs a request. A step that fails says so in the reply's bin alone: the result is about the arguments, and the
// memory for the context. The reply is datalogLen + 8 bytes long afterwards.
JOX_API qebResult_t qebSnsrTestRunExecuteEngine(joxDevice_t* hDevice, const qebSnsrTestInParam_t* pTestInput,
                                                qebSnsrTestOutParam_t* pTestOutput);

// Runs setups up to the id 0. The bin is the first that is not a pass; a section that cannot run ends the list.
JOX_API qebResult_t qebSnsrTestExecTestSectionIdList(joxDevice_t* hDevice, const uint32_t* pIdList,
                                                     qebSnsrTestBin_t* pBin, qebSnsrTestCtx_t* pCtx);

// Runs one section with the function for its type and version.
JOX_API qebSnsrTestSectFn_t qebSnsrTestExecTestSection;

// The section record of a setup id, or QEB_RESULT_GEN_INVALID.
JOX_API qebResult_t qebSnsrTestGetSetupFromId(uint32_t setupId, const qebSnsrTestSectHdr_t** phSectInfo);

namespace snsrTest {

// Frees what the steps of a series have kept, as the shut-down script does. With a null device the sensor is left as
// it is: for one that is switched off, which its next start sets up anew.
void releaseKeptContext(joxDevice_t* hDevice);

}  // namespace snsrTest
