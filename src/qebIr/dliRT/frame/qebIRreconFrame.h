// Sensors that send frame after frame, row by row: assembling the frames, and making an image of the chosen one.
//
// *pSameFrame tells whether the latest frame is the one on which the finger was detected; *pDone becomes 1 when a
// frame has been chosen.
#pragma once

#include "qebIr/dliRT/irDliCtx.h"

// Stores one unpacked row, and examines the frame if that completes it. A row that has no place is a bad parameter.
JOX_API qebResult_t irDliRTComposeFrame(irDliCtx_t* h, const uint8_t* row, uint32_t rowLength, uint32_t* pSameFrame,
                                        uint32_t* pDone);

// Examines the frame that the handle holds; the data are not read.
JOX_API qebResult_t irDliRTProcessFrame(irDliCtx_t* h, const uint8_t* data, uint32_t length, uint32_t* pSameFrame,
                                        uint32_t* pDone);

// Runs the frame selection and acts on its verdict. `purpose` is an ifsPurpose_t.
JOX_API qebResult_t irDliRTDetectFrame(irDliCtx_t* h, uint32_t purpose, uint32_t* pQuality, uint32_t* pSameFrame,
                                       uint32_t* pDone);

// The image of a finished capture is ready as it is.
JOX_API qebResult_t irDliRTPostProcessFrame(irDliCtx_t* h);
