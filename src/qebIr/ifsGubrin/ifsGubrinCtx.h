// Frame selection: following a finger as it lands, settles and lifts, and making an image of its best frame.
#pragma once

#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"
#include "qebIr/enhance/torvImg.h"
#include "scs/protocol/scsFrameCommands.h"

extern DbgInfo_t gIfsGubrinDbg;

namespace ifsGubrin {

inline constexpr pal::TraceSystem kSystemImager{&gIfsGubrinDbg, 0x10};

using Frame = pal::Buffer<int16_t>;

}  // namespace ifsGubrin

enum IFS_STATE : uint32_t {
  IFS_STATE_START = 0,
  IFS_STATE_WAIT_FOR_FINGER = 1,
  IFS_STATE_FINGER_DOWN = 2,
  IFS_STATE_FRAME_SELECTED = 4,
  IFS_STATE_WAIT_FOR_FINGER_UP = 5,
  IFS_STATE_DONE = 6,
};

// The quality word of a capture that found no usable finger.
constexpr uint32_t IFS_QUALITY_NO_FINGER = 0x80200000;

struct ifsGubrinCtx_t {
  IFS_STATE state;
  uint32_t singleFrame;  // the sensor has chosen the frame itself
  uint32_t frameCount;
  uint32_t validFrames;  // since the finger came down
  int32_t prevQuality;
  uint32_t prevCoverage;
  int32_t prevMatch;
  uint32_t columns;
  uint32_t rows;
  uint32_t quality;  // the image's quality word

  // The last three frames. The one selected leaves the ring, and then begins with the 8-bit image.
  ifsGubrin::Frame oldest;
  ifsGubrin::Frame previous;
  ifsGubrin::Frame current;
  ifsGubrin::Frame selected;

  pal::Buffer<> enhancerMemory;
  pal::Buffer<> workMemory;
  torv_img_context_t* enhancer;
};

// Makes a context in unused memory. Clean it up also after a failure.
JOX_API qebResult_t ifsGubrinCtxInit(ifsGubrinCtx_t* pCtx, uint32_t columns, uint32_t rows, uint32_t singleFrame);
JOX_API qebResult_t ifsGubrinCtxCleanup(ifsGubrinCtx_t* pCtx);

// Examines one raw frame and raises the flags of what happened; `fingerOnSensor` reports that the finger has lifted.
// `endOfData` says that no frame follows. A frame shorter than its dimensions is ignored; dimensions that do not fit
// the context are QEB_RESULT_GEN_INVALID.
JOX_API qebResult_t ifsGubrinProcessFrame(ifsGubrinCtx_t* pCtx, const scsFrameDimension_t* pDimension,
                                          const uint8_t* frame, int32_t length, uint32_t endOfData,
                                          uint32_t* fingerDetected, uint32_t* fingerSettled, uint32_t* fingerOnSensor);
