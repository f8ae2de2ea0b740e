#include "dliUtil/ifsFrameSelParams.h"

#include "pal/os/palSettings.h"

namespace {

constexpr ifsFrameSelParams_t kDefaults{
    .fingerPresentThresh = 220,
    .fingerAbsentThresh = 200,
    .fingerPresentPct = 60,
    .fingerLiftPct = 50,
    .fingerPresentVarThresh = 50,
    .fastSettleThresh = 30,
    .settleThresh = 60,
    .maxFramesWithoutFinger = 10,
    .samplingStep = 2,
    .rxRepeat = 1,
    .pgaGainVarThresh = 0,
};

template <class T>
void applySetting(T& field, const char* key, const char* name) {
  field = pal::Setting<T>{key, name, field}.read();
}

void applySettings(ifsFrameSelParams_t& params) {
  applySetting(params.rxRepeat, pal::kKeyCapture, "rxRepeat");
  applySetting(params.pgaGainVarThresh, pal::kKeyCapture, "varianceThresholdForPGAgainIncrease");
  applySetting(params.maxFramesWithoutFinger, pal::kKeyIr, "ifsMaxFramesWithoutFinger");
  applySetting(params.fingerPresentThresh, pal::kKeyIr, "ifsFingerPresentThresh");
  applySetting(params.fingerAbsentThresh, pal::kKeyIr, "ifsFingerAbsentThresh");
  applySetting(params.fingerPresentPct, pal::kKeyIr, "ifsFingerPresentThreshPct");
  applySetting(params.fingerLiftPct, pal::kKeyIr, "ifsFingerLiftThreshPct");
  applySetting(params.fingerPresentVarThresh, pal::kKeyIr, "ifsFingerPresentVarThresh");
  applySetting(params.fastSettleThresh, pal::kKeyIr, "ifsFingerFastSettleThresh");
  applySetting(params.settleThresh, pal::kKeyIr, "ifsFingerSettleThresh");
}

}  // namespace

uint32_t dliUtil::baselineFingerThreshold(const dliFlexInfo_t& flex) {
  return pal::Setting<>{pal::kKeyIr, "bvfingerPresentThresh", flex.fingerPresentThresh}.read();
}

void ReadFrameSelectionParams(ifsFrameSelParams_t* pParams, const frameSelParam* pReconParams,
                              const dliFlexInfo_t* pFlexInfo, uint32_t useBaselineThreshold) {
  ifsFrameSelParams_t& params = *pParams;
  params = kDefaults;
  if (pReconParams != nullptr) {
    params.fingerPresentThresh = pReconParams->fingerPresentThresh;
    params.fingerAbsentThresh = pReconParams->fingerAbsentThresh;
    params.fastSettleThresh = pReconParams->fastSettleThresh;
    params.settleThresh = pReconParams->settleThresh;
  }
  if (pFlexInfo != nullptr) {
    params.rxRepeat = static_cast<uint8_t>(pFlexInfo->rxRepeat);
    params.pgaGainVarThresh = pFlexInfo->pgaGainVarianceThresh;
    if (useBaselineThreshold != 0) {
      params.fingerPresentThresh = static_cast<uint16_t>(dliUtil::baselineFingerThreshold(*pFlexInfo));
    }
  }
  applySettings(params);
}
