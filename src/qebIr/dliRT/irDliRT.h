// The imager of the sensors that send their data line by line: it rebuilds a swipe from its scanlines, or assembles
// rows into frames and picks the best. docs/swipe-imaging.md describes how.
#pragma once

#include "qebIr/qebIrInterface.h"

// Ids of irDliGetInfo and irDliSetInfo beyond qebIrInfoId_t.
enum irDliInfoId_t : uint32_t {
  IR_DLI_GET_LINE_BUFFER_SIZE = 4,
  IR_DLI_SET_BASELINE = 0,        // the value is a scsBaselineInfo_t, which is copied
  IR_DLI_SET_NOTHING = 1,         // accepted and ignored
  IR_DLI_SET_IMAGE_BORROWED = 2,  // non-zero: close leaves the image alone
  IR_DLI_SET_IMAGE_READY = 3,     // takes no value
};

// Fills the interface with the operations below.
JOX_API qebResult_t irDliRTStartup(qebIrInterface_t* pIrInterface);

// Sets up one capture, after its get-print command has been sent. A caller's image is filled in place and stays the
// caller's; one that is empty, or too small for a frame, is left alone and the imager makes its own.
JOX_API qebResult_t irDliOpen(void** phIr, qebIrOpenInfo_t* pOpenInfo);

// Takes the next block of the sensor's stream, cut anywhere. Sets `complete` when the finger has left or come to
// rest, or a frame has been chosen; the caller sets it to end the capture.
JOX_API qebResult_t irDliData(void* hIr, qebIrDataBlock_t* pBlock);

// Takes scanlines from before the start of the stream.
JOX_API qebResult_t irDliPrependData(void* hIr, qebIrDataBlock_t* pBlock);

// Builds the image of a complete capture: QEB_RESULT_IMGPROC_COMPLETE. While the capture is still going on, or when
// the time is up first, the result is QEB_RESULT_OK. It never waits.
JOX_API qebResult_t irDliService(void* hIr, uint32_t timeoutMs);

// Hands the finished image over, once; the quality word has to be asked for before.
JOX_API qebResult_t irDliGetImage(void* hIr, qebImage_t** ppImage);

JOX_API qebResult_t irDliGetInfo(void* hIr, uint32_t id, uint32_t* pValue);
JOX_API qebResult_t irDliSetInfo(void* hIr, uint32_t id, const uint32_t* pValue);

// Frees the handle, with an image of its own that was not handed over.
JOX_API qebResult_t irDliClose(void* hIr);
JOX_API qebResult_t irDliShutdown(void* hIr);
