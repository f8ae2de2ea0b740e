// Integer arithmetic on frames of sensor values: decoding, scaling, correction, reduction and statistics.
//
// Every division rounds half away from zero, and every value stored back into a frame is held within +-32767. A null
// argument or a frame without data gives QEB_RESULT_GEN_NULL_POINTER, and an area or size that does not fit
// QEB_RESULT_GEN_BAD_PARAM. A routine that takes a context describes its work in that context's datalog, unless it is
// null; its numbers are the same either way.
#pragma once

#include <jox/qebTypes.h>

#include "joxSensorTest/common/qebSnsrTestProtocol.h"

struct qebSnsrTestCtx_t;

// All four bounds are inclusive.
struct torvTestArea_t {
  uint16_t colStart;
  uint16_t colEnd;
  uint16_t rowStart;
  uint16_t rowEnd;
};

inline constexpr uint8_t TORV_TEST_STATS_STD_DEV = 0x1;
inline constexpr uint8_t TORV_TEST_STATS_MEDIAN = 0x2;

struct torvTestAreaStats_t {
  uint8_t flags;  // in: which of the last two are wanted
  int32_t min;
  int32_t average;
  int32_t max;
  int32_t range;
  int32_t stdDevX10;  // of a sample
  int32_t median;
};

struct torvTestFrameAvParams_t {
  uint16_t linesPerFrame;
  uint16_t colOffset;  // leading columns of every line that are dropped
  uint32_t decode;
  uint16_t decodeStart;
  uint16_t decodeEnd;
  uint32_t scaleRaw;
  int16_t rawMult;
  int16_t rawDiv;
  uint8_t stdDevScale;
  uint32_t lineCenter;  // for the standard deviation only
  uint16_t lnCntrCalcStart;
  uint16_t lnCntrCalcEnd;
  uint16_t lnCntrApplyStart;
  uint16_t lnCntrApplyEnd;
  int16_t lnCntrTarget;
  uint32_t scaleCalc;
  int16_t calcMult;
  int16_t calcDiv;
};

struct torvTestCorrParams_t {
  torvTestArea_t area;
  int16_t centerValue;
  uint32_t baselineCorrect;
  uint32_t lineCenter;
  uint16_t lnCalcStart;
  uint16_t lnCalcEnd;
};

struct torvTestDeltaParams_t {
  uint16_t linesPerFrame;
  uint16_t colOffset;
  uint8_t frameA;
  uint8_t frameB;
};

// ---- In place

// Separates 16 values that the sensor measured together. There is no normalization: a flat block comes out times 4.
JOX_API void torvTestDecodeCdm16BlockInt16InPlace(int16_t* block);
JOX_API qebResult_t torvTestCDM16DecodeData(torvTestFrameData_t* frame, const torvTestArea_t* area);

// Shifts each row of the area so that its mean over the columns calcRange[0] to calcRange[1] becomes `target`.
JOX_API qebResult_t torvTestCntrLineDataInt16(torvTestFrameData_t* frame, const uint16_t* calcRange,
                                              const torvTestArea_t* area, int32_t target);

// For these two a null area is the whole frame. A divisor of 0 counts as 1.
JOX_API qebResult_t torvTestScale2DDataInt16(torvTestFrameData_t* frame, const torvTestArea_t* area, int32_t mult,
                                             int32_t div);
JOX_API qebResult_t torvTestBaseCorrect2DDataInt16(torvTestFrameData_t* frame, const torvTestFrameData_t* baseline,
                                                   const torvTestArea_t* area, int32_t offset);

// Baseline correction, then line centring, each if asked for.
JOX_API qebResult_t torvTestCorr2DSigDataInt16(torvTestFrameData_t* frame, const torvTestFrameData_t* baseline,
                                               const torvTestCorrParams_t* params, qebSnsrTestCtx_t* ctx);

// ---- From frames to frames. A raw frame is a stack of captures, `linesPerFrame` rows each.

// Each pixel's mean and, if a frame is given for it, its population standard deviation times `stdDevScale`.
JOX_API qebResult_t torvTestCalcAvStdevFrameDataInt16(const torvTestFrameData_t* raw, uint16_t linesPerFrame,
                                                      uint16_t colOffset, torvTestFrameData_t* avg,
                                                      torvTestFrameData_t* stdDev, uint8_t stdDevScale);

// The same after decoding and scaling `raw` in place. Line centring needs scratch room for `raw` and `avg` together.
JOX_API qebResult_t torvTestSensorFrameDataToAvStdevInt16(torvTestFrameData_t* raw,
                                                          const torvTestFrameAvParams_t* params,
                                                          torvTestFrameData_t* avg, torvTestFrameData_t* stdDev,
                                                          int16_t* scratch, uint32_t scratchBytes,
                                                          qebSnsrTestCtx_t* ctx);

// The mixed second difference of every 2 x 2 block, in which what a row or a column has in common cancels. The last
// row and column are 0.
JOX_API qebResult_t torvTestCalc2DDiffFrame(const torvTestFrameData_t* source, torvTestFrameData_t* destination,
                                            qebSnsrTestCtx_t* ctx);

// One capture of the stack less another.
JOX_API qebResult_t torvTestSensorDeltaRawFrames(const torvTestFrameData_t* raw, const torvTestDeltaParams_t* params,
                                                 torvTestFrameData_t* destination, qebSnsrTestCtx_t* ctx);

// ---- Statistics

// Rounded down; -1 for a negative number.
JOX_API int64_t torvTestSqrtInt64(int64_t x);

// The value that best splits the area at `perMille`; of equally good ones the first. 0 for a bad argument.
JOX_API int32_t torvTestGetValForPerDistFromAreaDataInt16(const torvTestFrameData_t* frame, const torvTestArea_t* area,
                                                          uint32_t perMille);

JOX_API qebResult_t torvTestCalcAreaStatsInt16(const torvTestFrameData_t* frame, const torvTestArea_t* area,
                                               torvTestAreaStats_t* stats);

// ---- Records of the datalog, between two title lines unless `title` is null

JOX_API qebResult_t torvTestWrite2DDataToLogFile(const torvTestFrameData_t* frame, const char* title,
                                                 qebSnsrTestCtx_t* ctx);
JOX_API qebResult_t torvTestWrite1DByteDataToLogFile(const uint8_t* data, uint32_t length, uint32_t isUnsigned,
                                                     const char* title, qebSnsrTestCtx_t* ctx);
