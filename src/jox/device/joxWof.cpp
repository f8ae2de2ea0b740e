// Arming the wake-on-finger detector of a Pellory sensor.
#include "jox/joxContext.h"
#include "scs/calibration/scsPelloryCal.h"
#include "scs/config/scsVariants.h"
#include "scs/device/scsPatch.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/protocol/scsWofCommands.h"
#include "scs/security/scsTLS.h"

using namespace jox;
using pal::Trace;

namespace {

constexpr uint32_t KELTO_WOE_WOF2_ZONE_CFG = 0x800003A0;
constexpr uint32_t KELTO2_WOE_WOF2_ZONE_CFG = 0x800003A0;
constexpr uint32_t KELTO_WOE_SPARE = 0x80000374;

// On firmware 6.20 only the removal of the patch disarms the detector.
constexpr uint8_t kUnloadToDisarmMinor = 20;

constexpr uint32_t kIdleTimerOff = 0;
constexpr uint32_t kIdleTimerOn = 1;

struct RegisterWrite {
  uint8_t productType;
  uint32_t address;
  uint32_t value;
  const char* failure;
};

constexpr RegisterWrite kRegisterWrites[] = {
    {scs::kTypeKelto, KELTO_WOE_WOF2_ZONE_CFG, 0x0000000F, "Failed to write KELTO_WOE_WOF2_ZONE_CFG register\n"},
    {scs::kTypeKelto2, KELTO2_WOE_WOF2_ZONE_CFG, 0x00FFFFFF, "Failed to write KELTO2_WOE_WOF2_ZONE_CFG register\n"},
    {scs::kTypeKelto2, KELTO_WOE_SPARE, 0x00000012, "Failed to write KELTO_WOE_SPARE register\n"},
};

bool selectsReceivers(uint8_t productType, uint32_t flexId) {
  return productType == scs::kTypeKelto2 && !scs::isOneOf(flexId, {289, 304, 380, 1304, 2891, 2893, 3041, 3042});
}

bool disarmsByUnloading(const scsFwVersion_t& version) {
  return version.major == scs::kPelloryFwMajor && version.minor == kUnloadToDisarmMinor;
}

// The idle timer's failure is only logged, unless it ended the secure session: every later step, and the capture's
// fingerprint data, would then cross the link in clear. The arming ends instead, and the recovery opens a session anew.
qebResult_t setIdleTimer(Trace& trace, scsSensorDevice_t& device, scsSensor_t* sensor, uint32_t enable) {
  const bool secure = scsTLSIsInSecureSession(&device) != 0;
  const qebResult_t result = warnOnFailure(trace, scsSensorSetIdleTimer(sensor, enable),
                                           "scsSensorSetIdleTimer failed with return value %s\n");
  if (!secure || scsTLSIsInSecureSession(&device) != 0) return QEB_RESULT_OK;
  trace.error("The secure session ended as the idle timer was set: the arming stops\n");
  return result != QEB_RESULT_OK ? result : QEB_RESULT_SENSOR_MALFUNCTION;
}

qebResult_t loadFreshPatch(Trace& trace, scsSensor_t* sensor) {
  trace.status("Try unload Patch\n");
  if (const qebResult_t result = scsSensorUnloadPatch(sensor); result != QEB_RESULT_SENSOR_BAD_CMD) {
    QEB_TRY_OR(trace, warn, result, "unload patch failed with return value %s\n");
  }
  trace.status("Loading the WOF2 Patch\n");
  return warnOnFailure(trace, scsDownloadWof2Patch(sensor), "scsSensorDownloadWof2Patch failed with return value %s\n");
}

qebResult_t prepareFrontEnd(Trace& trace, scsSensor_t* sensor, uint8_t productType, uint32_t flexId) {
  if (selectsReceivers(productType, flexId)) {
    QEB_TRY_OR(trace, warn, scsSensorWofRxSelect(sensor), "scsSensorWofRxSelect failed with return value %s\n");
  }
  for (const RegisterWrite& write : kRegisterWrites) {
    if (write.productType != productType) continue;
    QEB_CHECK(
        errorOnFailure(trace, scsSensorPoke(sensor, write.address, write.value, sizeof write.value), write.failure));
  }
  return QEB_RESULT_OK;
}

qebResult_t readThreshold(Trace& trace, joxDevice_t*& hDevice, uint32_t* threshold, bool calibrate) {
  QEB_CHECK(checkHandle(trace, hDevice));
  if (threshold == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Output argument is null\n");
  if (calibrate) {
    trace.status("* Calibrating WOF \n");
    warnOnFailure(trace, pelloryCalibrateWof2(sensorOf(hDevice)), "pelloryCalibrateWof2 failed with result %s\n");
  }
  return errorOnFailure(trace, scsSensorGetFdetectSensitivityWOF2(sensorOf(hDevice), threshold),
                        "scsSensorGetFdetectSensitivityWOF2 failed with status: %s\n");
}

}  // namespace

qebResult_t joxDeviceEnableWof(joxDevice_t* hDevice, uint32_t idleTimer, uint32_t fdMode) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  trace.status("fd mode = %d\n", fdMode);
  scsSensor_t* sensor = sensorOf(hDevice);
  const scs::DeviceRef device{sensor};
  if (!device) return trace.leave(device.error());
  const scsFwVersion_t version = scs::fwVersionOf(*device);

  if (idleTimer == kIdleTimerOff) QEB_TRY(trace, setIdleTimer(trace, *device, sensor, kIdleTimerOff));
  QEB_TRY(trace, loadFreshPatch(trace, sensor));
  QEB_TRY(trace, prepareFrontEnd(trace, sensor, version.productType, device->flexId));
  if (idleTimer == kIdleTimerOn) QEB_TRY(trace, setIdleTimer(trace, *device, sensor, kIdleTimerOn));

  trace.warn("scsSensorWofConfigure fdMode %d\n", fdMode);
  QEB_TRY_OR(trace, warn, scsSensorWofConfigure(sensor, fdMode), "scsSensorWofConfigure failed with return value %s\n");
  if (fdMode == JOX_WOF_MODE_OFF && disarmsByUnloading(version)) return trace.leave(scsSensorUnloadPatch(sensor));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxCalOtpWof2ThreshGet(joxDevice_t* hDevice, uint32_t* threshold) {
  Trace trace{kSystemApi};
  return readThreshold(trace, hDevice, threshold, /*calibrate=*/false);
}

qebResult_t joxCalOtpWof2ThreshGetCal(joxDevice_t* hDevice, uint32_t* threshold) {
  Trace trace{kSystemApi};
  return readThreshold(trace, hDevice, threshold, /*calibrate=*/true);
}
