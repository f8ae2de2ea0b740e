// The lag and the sideways shift of each scanline, found by correlating it with the lines before it.
//
// In an upward swipe the skin passes the image row first, so the new motion strip resembles an earlier image segment;
// in a downward swipe it is the other way round. Scores are those of dliNcc.h.
#pragma once

#include "qebIr/dliRT/engine/qebIRstate.h"

// Leaves the estimates for the newest entry of the history in its header and in the tracks.
JOX_API qebResult_t IRcorrelate(qebIrState_t* state, uint8_t* entry);

// The correlators of the direction modes. *pShiftHistory becomes 1 when the finger is so slow that the history has to
// reach further back.
JOX_API uint32_t IRcorrelateUp(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                               const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory);
JOX_API uint32_t IRcorrelateDown(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                                 const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory);
JOX_API uint32_t IRcorrelateUpDown(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                                   const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory);
JOX_API uint32_t IRcorrelateUpDownLeftRight(qebIrState_t* state, uint8_t* entry, const qebNCCStats_t* segmentStats,
                                            const qebNCCStats_t* stripStats, uint32_t n, uint32_t* pShiftHistory);

// The lags and shifts worth trying next in a direction. Also sets the 24 scores, one for each lag, to 1.
JOX_API void IRcomputeLagSearchWindow(qebIrState_t* state, uint32_t direction, int32_t* pMinLag, int32_t* pMaxLag,
                                      int32_t* pStartLag, int8_t* pPosNear, int8_t* pPosFar, int8_t* pNegNear,
                                      int8_t* pNegFar, uint16_t* scores);
