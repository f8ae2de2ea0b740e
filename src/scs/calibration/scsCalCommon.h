// What the calibration modules share.
#pragma once

#include <optional>

#include "scs/calibration/scsBaseline.h"
#include "scs/calibration/scsCalValues.h"
#include "scs/calibration/scsPelloryCal.h"
#include "scs/config/scsParamEntry.h"
#include "scs/config/scsVariants.h"

namespace scs {

inline qebResult_t findFlex(pal::Log& log, uint32_t flexId, const dliFlexInfo_t*& flex) {
  flex = dliFindFlexInfo(flexId);
  if (flex == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "flex info is null for flex id %d.\n", flexId);
  return QEB_RESULT_OK;
}

qebResult_t findSensorFlex(pal::Log& log, scsSensor_t* hSensor, const dliFlexInfo_t*& flex);

// Lines without pixels at the head of each frame.
inline uint32_t leadingLinesOf(const dliFlexInfo_t& flex) { return isOneOf(flex.flexId, {2278, 3278}) ? 2 : 0; }

// For the modules that take a handle and no reference, because their caller holds one.
inline qebResult_t checkHandle(pal::Log& log, const scsSensor_t* hSensor) {
  if (hSensor == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid scsSensor Handle\n");
  if (hSensor->pSensorDevice == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pSensorDevice\n");
  return QEB_RESULT_OK;
}

// Likewise for the modules that write to the parameter block.
inline qebResult_t checkCalibrating(pal::Log& log, const scsSensor_t* hSensor) {
  QEB_CHECK(checkHandle(log, hSensor));
  if (hSensor->pSensorDevice->calParams != nullptr) return QEB_RESULT_OK;
  return log.warn(QEB_RESULT_SENSOR_NOT_CALIBRATED, "calparams are null.\n");
}

// A calibration record of the OTP ROM, in the parameter block's copy.
struct OtpRecord {
  pal::Bytes bytes;
  uint32_t location;

  pal::Bytes payload() const { return bytes.subspan(sizeof(calHeader_t)); }
  calHeader_t header() const { return {bytes[0], bytes[1], {}}; }
};

// The newest record with the tag. One of fewer than `minimumSize` bytes counts as absent.
std::optional<OtpRecord> findOtpRecord(const scsSensorDevice_t& device, uint32_t tag, uint32_t minimumSize = 0);

void freeBuffers(scsBaselineData_t& slot);

// Captures a baseline as the front end delivers it into the processed slot, under the calibration values so far.
inline qebResult_t captureRawBaseline(pal::Log& log, scsSensor_t* hSensor) {
  QEB_TRY_OR(log, warn, scsGetAndValidateBaseline(hSensor, 0, 0, 1),
             "scsGetAndValidateBaseline failed with status: %s\n");
  return QEB_RESULT_OK;
}

}  // namespace scs
