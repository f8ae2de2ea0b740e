// How a row-by-row sensor is watched for a finger, and read once there is one.
// Like a PATIENT_CALL, each function waits for a sensor that fails.
#pragma once

#include "joxEx/capture.h"

namespace joxEx {

enum class Finger : uint8_t {
  kLeaves = JOX_CHANGE_FINGER_ABSENT,
  kArrives = JOX_CHANGE_FINGER_DETECTED | JOX_CHANGE_FINGER_PRESENT,
};

struct FingerWait {
  Finger awaited;
  bool armWof = false;      // the wake-on-finger detector watches, rather than a started capture
  bool lowPower = false;    // with the secure session suspended and the idle timer running
  bool retainMode = false;  // the idle timer was started for the wait, and is stopped after it
  Listener listener{};      // told when a low-power detector is armed, which then stands for the start of the capture
};

// Waits without limit.
qebResult_t _joxExWaitForFinger(Context& ctx, const qebDeviceInfo_s& info, FingerWait wait);

// For sensors without a detector: looks with a capture of its own, which lasts until a resting finger has left.
qebResult_t _joxExWaitForFingerUp(Context& ctx, uint32_t captureMode, const Listener& listener);

struct ReadPlan {
  uint32_t captureMode;
  uint32_t timeLimitMs;  // or PAL_INFINITE
};

// Reads a started capture to its end; QEB_RESULT_GEN_TIMEOUT at the limit. `liftedOnly` says that there are no data
// to process: the finger was there before the capture, or left too early. Events that `news` has told already are not
// raised again.
qebResult_t _joxExReadFpData(Context& ctx, const Listener& listener, const ReadPlan& plan, DataReader& reader,
                             FingerNews& news, bool& liftedOnly);

// Starts or stops the sensor's idle timer.
qebResult_t _joxExEnableDeviceSS(Context& ctx, uint8_t interface, bool enable);

}  // namespace joxEx
