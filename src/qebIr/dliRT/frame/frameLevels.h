// Evening out the grey levels of a frame.
#pragma once

#include "scs/calibration/scsBaseline.h"

// The rows or the columns that the finger covers; `end` is excluded.
struct irDliSpan_t {
  uint16_t start;
  uint16_t end;
};

// Subtracts the processed baseline, if it is valid and covers the frame. `mode` is the data encoder's; CDM-16 rows are
// decoded as well, with or without a baseline.
JOX_API void irDliRTEnhanceFrame(uint8_t* pixels, uint32_t columns, uint32_t rows, uint32_t mode,
                                 const scsBaselineInfo_t* pBaselineInfo);

// Brings each row, and for a narrow finger each column too, to the mean level of the finger. Beside a narrow finger
// the bare sensor is levelled on its own, so the finger's row and column levels stay off it.
JOX_API void irDliRTNormalizeFrame(uint8_t* pixels, uint32_t width, uint32_t height, const irDliSpan_t* pHorizontal,
                                   const irDliSpan_t* pVertical);

// The 10th and the 90th percentile of a block, and its mean.
JOX_API void getFrameMinMax(const uint8_t* block, uint32_t width, uint32_t height, uint32_t stride, uint32_t* pMin,
                            uint32_t* pMax, uint32_t* pMean);

// Shifts each row so that the middle level of its pixels from..to - 1 becomes `target`.
JOX_API void normalizeBlock(uint8_t* block, uint32_t width, uint32_t rows, uint32_t stride, uint32_t from, uint32_t to,
                            uint32_t target);

// Shifts the rows and then the columns to the mean `target`. The column pass reads the source, so it builds on the row
// pass only in place.
JOX_API void prenormalizeFrame(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                               uint32_t target);
