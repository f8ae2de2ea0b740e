// Frame selection: following a finger as it lands, settles and lifts, by the ridge activity of each frame.
#pragma once

#include "dliUtil/ifsFrameSelParams.h"
#include "dliUtil/ifsFrameStats.h"

enum ifsFrameSelFlag_t : uint32_t {
  FRAME_SEL_FLAG_BAD_BASELINE = 0x01,
  FRAME_SEL_FLAG_FLEX_365 = 0x02,
  FRAME_SEL_FLAG_WAIT_FOR_LIFT = 0x04,    // the imager goes on after a selection
  FRAME_SEL_FLAG_FORCE_FINGER_UP = 0x08,  // a finger that is there from the start has to lift first
  FRAME_SEL_FLAG_NO_GIVE_UP = 0x10,
  FRAME_SEL_FLAG_TWO_FRAME_AVERAGE = 0x20,
};

// What the imager is to do with the frame.
enum ifsSelection_t : uint8_t {
  SELECTION_NONE = 0,
  USE_CURRENT = 1,
  USE_PREVIOUS = 2,  // the frame kept as the best
  SELECTION_REPORTED = 3,
  FINGER_LIFT = 4,
  SAVE_BEST = 5,
  AVERAGE_FRAMES = 6,  // this one and the one kept
};

enum ifsFingerState_t : uint8_t {
  FINGER_ABSENT = 0,
  FINGER_AWAITED = 1,  // again, after a fast touch
  FINGER_MOVING = 2,
  FINGER_SETTLING = 3,
  FINGER_SETTLED = 4,
  FINGER_HELD = 5,
  FINGER_LIFTED = 6,
};

enum ifsPurpose_t : uint32_t { IFS_PURPOSE_RESET = 0, IFS_PURPOSE_ENROLL = 1, IFS_PURPOSE_MATCH = 2 };

// Frames are numbered from 1; 0 is none.
struct ifsFrameSelEnv_t {
  uint32_t ifsFlags;  // ifsFrameSelFlag_t bits
  uint16_t frameCount;
  uint16_t detectFrame;
  uint16_t selectedFrame;
  uint16_t bestFrame;
  uint16_t frameRows;
  uint16_t frameCols;
  uint8_t firstCol;
  ifsSelection_t selection;
  ifsFingerState_t fingerState;
  uint8_t fastTouch;           // the finger has left while still moving
  ifsVarStats_t prevRowStats;  // of the latest frame
  ifsVarStats_t prevColStats;
  ifsVarStats_t selRowStats;  // of the selected or kept frame
  ifsVarStats_t selColStats;
  uint32_t lastLineDelta;
  uint32_t bestVariance;
  uint32_t startTick;
  ifsFrameSelParams_t params;
};

// `pReconParams` may be null.
JOX_API void IFSinitFrameSelectionEnv(ifsFrameSelEnv_t* env, uint16_t frameRows, uint16_t frameCols, uint8_t firstCol,
                                      const frameSelParam* pReconParams, uint32_t ifsFlags);

// Examines one frame and leaves the verdict in `selection`. QEB_RESULT_GEN_CANCELED: no finger has come in time.
JOX_API qebResult_t IFSselect2DBestFrame(ifsFrameSelEnv_t* env, const uint8_t* frame, uint32_t purpose,
                                         uint32_t* pQuality);

namespace dliRT {

// A finger that is seen so soon after the start was there before. If so, only its lift is waited for.
bool awaitLiftIfEarly(ifsFrameSelEnv_t& env, uint32_t elapsedMs);

}  // namespace dliRT
