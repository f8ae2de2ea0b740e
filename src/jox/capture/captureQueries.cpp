// Questions to the sensor about the finger and the frame.
#include "jox/capture/captureSession.h"
#include "scs/protocol/scsEventCommands.h"
#include "scs/protocol/scsWofCommands.h"

using namespace jox;
using pal::Trace;

namespace {

// The detector numbers its states the other way round.
constexpr uint8_t fingerStatusForWof(uint8_t wofState) {
  switch (wofState) {
    case 1: return JOX_FINGER_DETECTED;
    case 2: return JOX_FINGER_ABSENT;
    default: return JOX_FINGER_UNKNOWN;
  }
}

}  // namespace

qebResult_t joxCaptureGetStatus(joxDevice_t* hDevice, uint8_t* pStatus) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (pStatus == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  uint8_t state = SCS_FINGER_STATE_UNKNOWN;
  QEB_TRY_OR(trace, error, scsSensorGetFingerStatus(sensorOf(hDevice), &state),
             "scsSensorGetFingerStatus failed with status: %s\n");
  *pStatus = state <= JOX_FINGER_PRESENT ? state : uint8_t{JOX_FINGER_UNKNOWN};
  trace.status("fpStatus=%d\n", *pStatus);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxCaptureGetWofStatus(joxDevice_t* hDevice, joxWofStatus_t* pWofStatus) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (pWofStatus == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "pWofStatus is null\n");
  uint8_t state = 0;
  uint8_t event = 0;
  QEB_TRY_OR(trace, error, scsSensorWofStatusGet(sensorOf(hDevice), &state, &event),
             "scsSensorWofStatusGet failed with status: %s\n");
  trace.status("WOF status: fstate - %d, fevent - %d\n", state, event);
  *pWofStatus = {.finger = fingerStatusForWof(state), .reserved = 0};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxCaptureGetAutoRestartStatus(joxDevice_t* hDevice, uint8_t* pffCount) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (pffCount == nullptr) return trace.error(QEB_RESULT_GEN_BAD_PARAM, "pffCount is null\n");
  uint8_t count = 0;
  QEB_TRY_OR(trace, error, scsSensorAutorestartStatusGet(sensorOf(hDevice), &count),
             "scsSensorAutorestartStatusGet failed with status: %s\n");
  trace.status("False Finger Count: ffCount - %d\n", count);
  *pffCount = count;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxGetFrameDimension(joxDevice_t* hDevice, uint32_t* pFirst, uint32_t* pSecond) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  if (pFirst == nullptr || pSecond == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  if (isLurvik(sensorOf(hDevice))) {
    scsFrameDimension_t dimension{};
    QEB_TRY_OR(trace, warn, scsSensorFrameDimensionGet(sensorOf(hDevice), &dimension),
               "scsSensorFrameDimensionGet failed with return value %s\n");
    *pFirst = dimension.pixelsPerLine;
    *pSecond = dimension.lineCount;
  } else {
    const dliFlexInfo_t* flex = nullptr;
    QEB_TRY(trace, findFlexInfo(trace, sensorOf(hDevice), flex));
    *pFirst = flex->rows;
    *pSecond = flex->columns;
  }
  return trace.leave(QEB_RESULT_OK);
}
