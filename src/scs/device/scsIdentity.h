// What kind of sensor is open, and the driver's direct controls over it.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

struct scsDrvVersionInfo_t {
  uint32_t drvVersion[4];
  uint16_t idProduct;
  uint16_t idVendor;
};
static_assert(sizeof(scsDrvVersionInfo_t) == 20);

// The size of the buffer that scsSensorGetVersionString fills.
inline constexpr uint32_t SCS_VERSION_STRING_SIZE = 80;

// The scsProductFamily_t of a product type character; 0 for an unknown one.
JOX_API uint32_t scsSensorGetProductFamilyByProductType(uint32_t productType);

// These predicates answer 1 or 0, or a result code when the device cannot be acquired: compare with 1.
JOX_API uint32_t scsSensorIsPellory(scsSensor_t* hSensor);
JOX_API uint32_t scsSensorIsLurvik(scsSensor_t* hSensor);
JOX_API uint32_t scsSensorIsTouchSensor(scsSensor_t* hSensor);
JOX_API uint32_t scsSensorIsProductionSensor(scsSensor_t* hSensor);
JOX_API uint32_t scsSensorIsFlashless(scsSensor_t* hSensor);
JOX_API uint32_t scsSensorFWExtExists(scsSensor_t* hSensor);

// What start-up found out. None of these speaks to the sensor.
JOX_API qebResult_t scsSensorGetProductFamily(scsSensor_t* hSensor, uint32_t* pFamily);
JOX_API qebResult_t scsSensorInBootLoaderMode(scsSensor_t* hSensor, uint32_t* pMode);
JOX_API qebResult_t scsSensorIsFpga(scsSensor_t* hSensor, uint32_t* bFpga);
JOX_API qebResult_t scsSensorGetFlexId(scsSensor_t* hSensor, uint32_t* pFlexId);
JOX_API qebResult_t scsSensorGetProjId(scsSensor_t* hSensor, uint32_t* pProjId);
JOX_API qebResult_t scsSensorGetCmdProtocolVersion(scsSensor_t* hSensor, uint8_t* pCmdVersion);
JOX_API qebResult_t scsSensorGetCommIface(scsSensor_t* hSensor, uint8_t* pTransport);
JOX_API qebResult_t scsSensorGetDriverVersion(scsSensor_t* hSensor, scsDrvVersionInfo_t* pInfo);
JOX_API qebResult_t scsSensorGetFwVersion(scsSensor_t* hSensor, scsFwVersion_t* pVersion);

// Copies the firmware extension's version; zeros when there is no extension.
JOX_API qebResult_t scsSensorGetFwExtVersion(scsSensor_t* hSensor, scsFwExtVersion_t* pVersion);

// Writes firmware version, chip family, target and module name as one line of at most SCS_VERSION_STRING_SIZE bytes.
JOX_API qebResult_t scsSensorGetVersionString(scsSensor_t* hSensor, char* pBuffer);

// Resets the sensor in the way its generation needs; in both ways while it is still unidentified.
JOX_API qebResult_t scsSensorHardReset(scsSensor_t* hSensor);

// Tells the driver that fingerprint data follow, in lines of `lineLength` bytes.
JOX_API qebResult_t scsSensorSwitchToFpMode(scsSensor_t* hSensor, uint32_t lineLength);

// Sends bytes to the sensor's test port.
JOX_API qebResult_t _scsSensorWriteDft(scsSensor_t* hSensor, const uint8_t* pData, uint32_t length);

// Choose what a Lurvik sensor runs after its next hard reset.
JOX_API qebResult_t scsSensorEnterBootLoaderMode(scsSensor_t* hSensor);
JOX_API qebResult_t scsSensorExitBootLoaderMode(scsSensor_t* hSensor);

// Selective suspend and resume, and the on/off switch. `arg` goes to the driver as its power word.
JOX_API qebResult_t scsSensorSuspend(scsSensor_t* hSensor, uint32_t arg);
JOX_API qebResult_t scsSensorResume(scsSensor_t* hSensor);
JOX_API qebResult_t scsSensorEnable(scsSensor_t* hSensor, uint32_t enable, uint32_t arg);

namespace scs {

// Whether the last version read came from a boot loader.
bool inBootLoader(const scsSensorDevice_t& device);

// Reads the version into the device's record, which is made by the first read that succeeds. Failures are logged.
qebResult_t refreshVersion(scsSensor_t* hSensor);

// Have the next hard reset start the boot loader, or the firmware. The boot loader knows no secure session, so the
// first also drops the host's side of it. Failures are logged.
qebResult_t restartIntoBootLoader(scsSensor_t* hSensor);
qebResult_t restartIntoFirmware(scsSensor_t* hSensor);

}  // namespace scs
