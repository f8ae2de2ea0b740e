// Baselines: what the sensor sees with no finger on it, and whether that is flat enough to be believed.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "dliUtil/dliFlexInfo.h"

enum scsBaselineStatus_t : uint32_t {
  scsBaselineStatusNone = 0,
  scsBaselineStatusValid = 1,
  scsBaselineStatusInvalid = 2,
};

// One baseline. Both buffers come from the tracking allocator and belong to the record.
struct scsBaselineData_t {
  scsBaselineStatus_t status;
  uint32_t width;   // bytes a row, line header included
  uint32_t height;  // rows
  uint8_t* pData;   // width x height bytes
  uint8_t* pLine;   // the finger-detect line of some frame sensors: width bytes, or null
};

// Judges a captured baseline and sets its status; an accepted one replaces the contents of `pBaseline` and refines
// *pRefVariance (0: none yet; may be null for frame sensors). A rejection is not a failure. On a rejection or a
// failure `pBaseline` stays as it was.
JOX_API qebResult_t ProcessBaselineData(const dliFlexInfo_t* pFlexInfo, const uint8_t* tsData, uint32_t tsSize,
                                        uint32_t bitsPerSample, uint32_t headerLength, scsBaselineData_t* pRaw,
                                        uint32_t* pRefVariance, scsBaselineData_t* pBaseline, uint32_t strict);

// Validates the unpacked lines of a swipe sensor. Only when *pValid becomes 1 are the column averages written to
// pBaseline[firstCol...], with the lines' average variance and that of the most typical line.
JOX_API void qebProcessAndValidateBaselineData(const uint8_t* lines, uint32_t lineCount, uint32_t stride,
                                               uint32_t firstCol, uint32_t width, uint32_t refVariance,
                                               uint32_t threshold, uint32_t maxBadLines, uint8_t* pBaseline,
                                               uint32_t* pAverage, uint32_t* pBestVariance, uint32_t* pValid);

// Validates a frame by the ridge activity of its inner rows and returns their average; `pAverage` and `pMaximum` may
// be null. A frame too small to have inner rows is not valid.
JOX_API uint32_t qebProcessAndValidateBaselineData2D(const uint8_t* frame, uint32_t rows, uint32_t cols,
                                                     uint32_t firstCol, uint32_t histogramWidth, uint32_t threshold,
                                                     uint32_t maxBadRows, uint32_t strict, uint32_t* pAverage,
                                                     uint32_t* pMaximum, uint32_t* pValid);
