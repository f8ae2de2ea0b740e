// Getting fingerprint data out of the sensor: lines after a GET_PRINT (Pellory), or whole frames (Lurvik).
// A blob brings the capacity of the caller's buffer and receives the number of bytes copied into it.
#pragma once

#include "scs/protocol/scsCommand.h"

// Flags of scsSensorFrameAcquire.
enum : uint32_t {
  SCS_FRAME_ACQ_CONTINUOUS = 0x1,
  SCS_FRAME_ACQ_LNA_BASELINE = 0x2,  // measure the baseline; the mode does not apply
};

// Modes of scsSensorFrameAcquire.
enum : uint32_t {
  SCS_FRAME_MODE_IMMEDIATE = 0,
  SCS_FRAME_MODE_SELECTED = 4,   // wait for a finger and let the sensor pick a frame
  SCS_FRAME_MODE_ON_FINGER = 6,  // wait for a finger, asleep unless the setting "useWof" forbids it
};

// Flag from scsSensorFrameRead.
inline constexpr uint32_t SCS_FRAME_FLAG_LAST = 0x1;

// A frame is a header and lineCount lines; a line is a header and its pixels, padded to whole 32-bit words.
struct scsFrameDimension_t {
  uint16_t bitsPerPixel;
  uint16_t frameHeaderLength;
  uint16_t lineCount;
  uint16_t firstLine;
  uint16_t activeLineCount;
  uint16_t lineHeaderLength;
  uint16_t pixelsPerLine;
  uint16_t firstPixel;
  uint16_t activePixelCount;
};
static_assert(sizeof(scsFrameDimension_t) == 18);

// End a running GET_PRINT, and drop the data that the sensor still holds.
JOX_API qebResult_t scsSensorAbortFingerprint(scsSensor_t* hSensor);
JOX_API qebResult_t scsSensorFlushFpData(scsSensor_t* hSensor);

// Read fingerprint data, or line-averaged raw data. Until there are some, the result tells the capture's progress.
JOX_API qebResult_t scsSensorReadFpData(scsSensor_t* hSensor, qebBlobData_s* pFpData);
JOX_API qebResult_t scsSensorReadLineAvgRawFpData(scsSensor_t* hSensor, qebBlobData_s* pFpData);

// Reads the geometry of the sensor's frames.
JOX_API qebResult_t scsSensorFrameDimensionGet(scsSensor_t* hSensor, scsFrameDimension_t* pDimension);

// Reads the sensor's LNA baseline into a new buffer for the caller to free; the blob is empty when it keeps none.
JOX_API qebResult_t scsSensorLnaBlGet(scsSensor_t* hSensor, qebBlobData_s* pBaseline);

// Starts an acquisition, whose frames count from 0.
JOX_API qebResult_t scsSensorFrameAcquire(scsSensor_t* hSensor, uint32_t flags, uint32_t mode, uint16_t value);

// Reads the next frame.
JOX_API qebResult_t scsSensorFrameRead(scsSensor_t* hSensor, qebBlobData_s* pFrame, uint32_t* pFlags,
                                       uint16_t* pFrameIndex);

// Reads the next piece of a stream of frames. Only the low 16 bits of the blob's length count.
JOX_API qebResult_t scsSensorFrameStream(scsSensor_t* hSensor, qebBlobData_s* pFrame, uint32_t* pEndOfFrame,
                                         uint32_t* pEndOfStream, uint16_t* pFrameNumber, uint32_t* pDataLost);

// Ends an acquisition.
JOX_API qebResult_t scsSensorFrameFinish(scsSensor_t* hSensor);
