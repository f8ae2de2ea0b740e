// Checks of a frame's pixels, summed up by row and by column. They count; the limits decide. The conventions are those
// of torvTestFrame.h, and a check by lines takes frames of at most 256 x 256 and areas of at most 255 x 255.
#pragma once

#include "joxSensorTest/common/torvTestFrame.h"

struct torvTestFailCount_t {
  uint8_t maxSeen;
  uint8_t linesOverLimit;
  uint8_t limit;
};

struct torvTestFailSummary_t {
  torvTestFailCount_t fails;        // failing pixels of a line
  torvTestFailCount_t consecutive;  // its longest run of them
  torvTestFailCount_t groups;       // its runs that are too long
};

struct torvTestPegFloorParams_t {
  torvTestArea_t area;
  int16_t floorLevel;   // the lowest good value
  int16_t peggedLevel;  // the highest
  uint8_t maxCsctFailsOk;
  uint8_t maxCsctFailGroupsOk;
  uint8_t rowMaxPeggedOk;
  uint8_t rowMaxFlooredOk;
  uint8_t rowMaxClipOk;
  int16_t rowMaxStdDevOk;
  uint8_t colMaxPeggedOk;
  uint8_t colMaxFlooredOk;
  uint8_t colMaxClipOk;
  int16_t colMaxStdDevOk;
};

struct torvTestPegFloorLines_t {
  torvTestFailSummary_t pegged;
  torvTestFailSummary_t floored;
  torvTestFailSummary_t clipped;  // either
  int16_t minStdDev;
  int16_t maxStdDev;
  uint16_t linesFailingStdDev;
  uint16_t reserved;
  int16_t stdDevLimit;
};

struct torvTestPegFloorResult_t {
  torvTestPegFloorLines_t rows;
  torvTestPegFloorLines_t cols;
};

struct torvTestPxlRspParams_t {
  torvTestArea_t area;
  int16_t minPixelDeltaOk;
  uint8_t maxCsctFailsOk;
  uint8_t maxCsctFailGroupsOk;
  int16_t pixelMultiply;
  int16_t pixelDivide;
  uint8_t rowMaxFailOk;
  uint8_t colMaxFailOk;
};

struct torvTestPxlRspSigParams_t {
  torvTestArea_t area;
  int16_t minPixelDeltaOk;
  uint8_t maxCsctFailsOk;
  uint8_t maxCsctFailGroupsOk;
  int16_t pixelMultiply;
  int16_t pixelDivide;
  int16_t baselineCenterValue;
  uint8_t rowMaxFailOk;
  uint8_t colMaxFailOk;
};

struct torvTestPxlRspResult_t {
  uint32_t qntyPxlFail;
  torvTestFailSummary_t rows;
  torvTestFailSummary_t cols;
};

struct torvTestDiffUniformParams_t {
  torvTestArea_t area;
  int16_t maxPixelDiffOk;
};

struct torvTestDiffUniformResult_t {
  uint32_t qntyFail;
  int16_t minDiff;
  int16_t maxDiff;
};

// Counts the failing pixels of one line (1 to 255 flags, not 0 for a failure), their longest run, and the runs longer
// than `maxCsctOk`, and adds the line to the summary. Every output is optional.
JOX_API qebResult_t torvTestChck1DPassFail(const uint8_t* flags, uint32_t count, uint8_t maxCsctOk, uint8_t* nFails,
                                           uint8_t* maxCsct, uint8_t* failGroups, torvTestFailSummary_t* summary);

// Finds pixels above and below the good levels, and measures the spread of every line.
JOX_API qebResult_t torvTestPegFloorCheck(const torvTestFrameData_t* frame, const torvTestPegFloorParams_t* params,
                                          torvTestPegFloorResult_t* result, qebSnsrTestCtx_t* ctx);

JOX_API qebResult_t torvTestCountPxlsOutRange(const torvTestFrameData_t* frame, const torvTestArea_t* area,
                                              int32_t minOk, int32_t maxOk, uint32_t* count, qebSnsrTestCtx_t* ctx);

// Find pixels whose scaled value differs too little between two frames, or from the centre of a signal frame.
JOX_API qebResult_t torvTestPxlRspCheck(const torvTestFrameData_t* frameA, const torvTestFrameData_t* frameB,
                                        const torvTestPxlRspParams_t* params, torvTestPxlRspResult_t* result,
                                        qebSnsrTestCtx_t* ctx);
JOX_API qebResult_t torvTestPxlRspSigDataCheck(const torvTestFrameData_t* frame,
                                               const torvTestPxlRspSigParams_t* params, torvTestPxlRspResult_t* result,
                                               qebSnsrTestCtx_t* ctx);

// Counts the values of a differential frame that are too large either way.
JOX_API qebResult_t torvTestPixelDiffUniformityCheck(const torvTestFrameData_t* frame,
                                                     const torvTestDiffUniformParams_t* params,
                                                     torvTestDiffUniformResult_t* result, qebSnsrTestCtx_t* ctx);
