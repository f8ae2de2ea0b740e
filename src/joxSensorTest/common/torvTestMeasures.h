// Signal, noise and their ratio over an area of a frame. The conventions are those of torvTestFrame.h; trims are in
// tenths of a percent, up to 999, and a scale pair says how the frame's values were scaled from 8-bit samples.
#pragma once

#include "joxSensorTest/common/torvTestFrame.h"

struct torvTestHistSigParams_t {
  torvTestArea_t area;
  uint16_t lowTrim;
  uint16_t highTrim;
  int16_t scaleMult;
  int16_t scaleDiv;
};

// A line's value is its average; without this flag, ten times its standard deviation.
inline constexpr uint8_t TORV_TEST_LINE_AVERAGE = 0x1;

struct torvTestLineParams_t {
  torvTestArea_t area;
  uint8_t flags;
};

struct torvTestLineStats_t {
  int32_t min;
  int32_t average;
  int32_t max;
  int32_t percentBelow;  // of the average, like the next two
  int32_t percentAbove;
  int32_t maxPercent;
  int32_t oddAverage;
  int32_t oddCount;
  int32_t evenAverage;
  int32_t evenCount;
  int32_t evenOddRatioX100;  // the larger over the smaller
};

struct torvTestStdDevEstParams_t {
  torvTestArea_t area;
  int16_t scaleMult;  // from the spread of a difference of two frames to that of one
  int16_t scaleDiv;
};

struct torvTestAreaSnrParams_t {
  uint16_t lowTrim;
  uint16_t highTrim;
  torvTestArea_t area;
  int16_t sigMult;
  int16_t sigDiv;
  int16_t noiseMult;
  int16_t noiseDiv;
  uint32_t noiseIsDelta;  // the noise frame is a difference of two frames, and not each pixel's standard deviation
  int16_t stdDevEstMult;
  int16_t stdDevEstDiv;
  uint32_t useHist;
};

struct torvTestAreaSnrResult_t {
  int32_t snrX10;
  int32_t signal;
  int32_t noise;
};

// The width of the area's trimmed 8-bit histogram, in the frame's units.
JOX_API qebResult_t torvTestCalcSigUsing8BitHist(const torvTestFrameData_t* frame,
                                                 const torvTestHistSigParams_t* params, int16_t* signal,
                                                 qebSnsrTestCtx_t* ctx);

// How the rows of the area differ from one another.
JOX_API qebResult_t torvTestCalcLnStdDevInFrame(const torvTestFrameData_t* frame, const torvTestLineParams_t* params,
                                                torvTestLineStats_t* stats, qebSnsrTestCtx_t* ctx);

// The noise, from the spread about zero of a difference of two frames.
JOX_API qebResult_t torvTestStdDevEstFromFrameDelta(const torvTestFrameData_t* delta,
                                                    const torvTestStdDevEstParams_t* params, uint32_t* stdDev,
                                                    qebSnsrTestCtx_t* ctx);

// The trimmed spread of the signal frame over the noise. Without any noise the ratio is 0.
JOX_API qebResult_t torvTestCalcAreaSnr(const torvTestFrameData_t* signal, const torvTestFrameData_t* noise,
                                        const torvTestAreaSnrParams_t* params, torvTestAreaSnrResult_t* result,
                                        qebSnsrTestCtx_t* ctx);
