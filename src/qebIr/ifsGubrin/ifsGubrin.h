// The imager of the area sensors: it picks the best of a stream of frames and enhances it.
#pragma once

#include "qebIr/qebIrInterface.h"

// Fills the interface with the operations below.
JOX_API qebResult_t ifsGubrinStartup(qebIrInterface_t* pIrInterface);

// Allocates all that a capture needs. Frame dimensions that cannot be worked with are QEB_RESULT_GEN_INVALID.
JOX_API qebResult_t ifsGubrinOpen(void** phIr, qebIrOpenInfo_t* pOpenInfo);

// Examines one frame; a block too short to be one is ignored. Sets `complete` once a frame has been chosen (and, if
// the capture asks for that, the finger has left), or the imager has given up.
JOX_API qebResult_t ifsGubrinData(void* hIr, qebIrSensorData_t* pBlock);

// QEB_RESULT_IMGPROC_COMPLETE when the capture is over. All work is done in ifsGubrinData, so it never waits.
JOX_API qebResult_t ifsGubrinService(void* hIr, uint32_t timeoutMs);

// Gives the caller the image, which is never taller than wide; *ppImage stays as it is when there is none. An image
// passed in is filled, or destroyed if it is too small.
JOX_API qebResult_t ifsGubrinGetImage(void* hIr, qebImage_t** ppImage);

JOX_API qebResult_t ifsGubrinGetInfo(void* hIr, uint32_t id, uint32_t* pValue);
JOX_API qebResult_t ifsGubrinSetInfo(void* hIr, uint32_t id, const uint32_t* pValue);

// Not supported.
JOX_API qebResult_t ifsGubrinPrependData(void* hIr, qebIrSensorData_t* pBlock);

// Frees the handle, and returns what the client callback makes of that.
JOX_API qebResult_t ifsGubrinClose(void* hIr);
JOX_API qebResult_t ifsGubrinShutdown(void* hIr);
