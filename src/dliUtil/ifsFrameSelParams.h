// The thresholds of frame selection, which runs either on the host or in the sensor's firmware.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "dliUtil/dliFlexInfo.h"

// The firmware takes these fields in this order.
struct ifsFrameSelParams_t {
  uint16_t fingerPresentThresh;
  uint16_t fingerAbsentThresh;
  uint8_t fingerPresentPct;
  uint8_t fingerLiftPct;
  uint8_t fingerPresentVarThresh;
  uint8_t fastSettleThresh;
  uint8_t settleThresh;
  uint8_t maxFramesWithoutFinger;
  uint8_t samplingStep;
  uint8_t rxRepeat;
  uint16_t pgaGainVarThresh;
};
static_assert(sizeof(ifsFrameSelParams_t) == 14);

// Fills the record from built-in defaults, then the variant's (either pointer may be null), then the settings.
// `useBaselineThreshold` takes the finger-present threshold of baseline validation.
JOX_API void ReadFrameSelectionParams(ifsFrameSelParams_t* pParams, const frameSelParam* pReconParams,
                                      const dliFlexInfo_t* pFlexInfo, uint32_t useBaselineThreshold);

namespace dliUtil {

// The ridge activity above which a row of a baseline frame counts as touched.
uint32_t baselineFingerThreshold(const dliFlexInfo_t& flex);

}  // namespace dliUtil
