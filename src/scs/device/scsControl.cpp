// The driver's direct controls over the sensor.
#include "scs/device/deviceAccess.h"
#include "scs/device/scsIdentity.h"
#include "scs/security/scsTLS.h"

using namespace scs;

namespace {

// What the sensor reads at its next reset; the last byte chooses the boot loader.
qebResult_t selectBootLoader(scsSensor_t* hSensor, bool bootLoader) {
  const std::array<uint8_t, 7> frame{0, 0, 0, 0, 0, 0, bootLoader};
  return _scsSensorWriteDft(hSensor, frame.data(), frame.size());
}

}  // namespace

qebResult_t scsSensorHardReset(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  if (hSensor == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameters\n");
  return withDevice(trace, hSensor, [](const scsSensorDevice_t& device) {
    if (device.productFamily == SCS_PRODUCT_FAMILY_LURVIK && device.transport == PAL_TRANSPORT_SPI) {
      return tellDriver(device, QEBDRV_IOCTL_EP_SEL_HARD_RESET);
    }
    if (device.productFamily == SCS_PRODUCT_FAMILY_UNKNOWN) tellDriver(device, QEBDRV_IOCTL_EP_SEL_HARD_RESET);
    return palSensorReset(device.hPalSensor);
  });
}

qebResult_t scsSensorSwitchToFpMode(scsSensor_t* hSensor, uint32_t lineLength) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    const palFpMode_t request{.lineLength = lineLength, .bufferMode = 0};
    return tellDriver(device, QEBDRV_IOCTL_SWITCH_TO_FP_MODE, &request, sizeof(request));
  });
}

qebResult_t _scsSensorWriteDft(scsSensor_t* hSensor, const uint8_t* pData, uint32_t length) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    return tellDriver(device, QEBDRV_IOCTL_WRITE_DFT, pData, length);
  });
}

qebResult_t scsSensorEnterBootLoaderMode(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return trace.leave(selectBootLoader(hSensor, true));
}

qebResult_t scsSensorExitBootLoaderMode(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return trace.leave(selectBootLoader(hSensor, false));
}

qebResult_t scs::restartIntoBootLoader(scsSensor_t* hSensor) {
  pal::Log log{kSystemGeneral};
  QEB_TRY_OR(log, warn, scsSensorEnterBootLoaderMode(hSensor),
             "scsSensorEnterBootLoaderMode failed with return value %s\n");
  return scsTLSSessionClose(hSensor->pSensorDevice, 0);
}

qebResult_t scs::restartIntoFirmware(scsSensor_t* hSensor) {
  pal::Log log{kSystemGeneral};
  QEB_TRY_OR(log, warn, scsSensorExitBootLoaderMode(hSensor),
             "scsSensorExitBootLoaderMode failed with return value %s\n");
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSuspend(scsSensor_t* hSensor, uint32_t arg) {
  pal::Trace trace{kSystemGeneral};
  trace.status("scsSensorSuspend\n");
  return withDevice(trace, hSensor, [&](const auto& device) { return palSensorSuspend(device.hPalSensor, arg); });
}

qebResult_t scsSensorResume(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  trace.status("scsSensorResume\n");
  return withDevice(trace, hSensor, [](const auto& device) { return palSensorResume(device.hPalSensor); });
}

qebResult_t scsSensorEnable(scsSensor_t* hSensor, uint32_t enable, uint32_t arg) {
  pal::Trace trace{kSystemGeneral};
  trace.status("scsSensorEnable\n");
  return withDevice(trace, hSensor,
                    [&](const auto& device) { return palSensorEnable(device.hPalSensor, enable, arg); });
}
