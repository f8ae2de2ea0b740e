// Opening, starting and closing a sensor, its events, and the buffer that receives fingerprint data.
#pragma once

#include <cstdint>

#include "pal/spi/qebDrvIoctl.h"
#include "scs/scsSensor.h"

// scsSensorClose: do not ask the sensor whether it is in a session, and so send no close alert.
inline constexpr uint32_t SCS_CLOSE_SKIP_SESSION_QUERY = 0x1;

// Opens the driver device and makes the handle with its device record. The sensor is not spoken to yet.
JOX_API qebResult_t scsSensorOpen(scsSubsystem_t* hSubsystem, const char* deviceName, scsSensor_t** phSensor);

// Ends the secure session and frees the handle. The device record lives on while others hold a reference.
JOX_API qebResult_t scsSensorClose(scsSensor_t* hSensor, uint32_t flags);

// Makes and frees a bare handle.
JOX_API qebResult_t scsSensorAlloc(scsSensor_t** phSensor);
JOX_API qebResult_t scsSensorFree(scsSensor_t* hSensor);

// Driver-level switches, used around power cycles and resets. The device must be initialized again afterwards.
JOX_API qebResult_t scsSensorRemount(scsSensor_t* hSensor);
JOX_API qebResult_t scsSensorStartup(scsSensor_t* hSensor);
JOX_API qebResult_t scsSensorShutdown(scsSensor_t* hSensor);

// Brings an opened sensor to ready: identified, patched, in its secure session, with its flex id and default print
// configuration. An unowned sensor, and an owned one without flash whose settings' name holds a directory, is brought
// up outside a session. A sensor in its boot loader ends the run early, with success, and outside a pairing or an
// update starts its firmware at the next reset; one that a failed pairing left there is restarted into its firmware
// at once, and started there.
// 204 means that the ownership has to be reset, and is never given for a passing failure.
// `pInitParams` and `initFlag` have no effect; `bSkipModuleId` keeps the flex id found by an earlier run.
JOX_API qebResult_t scsSensorDeviceInititialize(scsSensor_t* hSensor, const void* pInitParams, uint32_t initFlag,
                                                uint32_t bSkipModuleId);

// Has the driver configure the link.
JOX_API qebResult_t DeviceInitConfig(scsSensor_t* hSensor);

// Copies the driver's device information into the record and installs the reply parser.
JOX_API qebResult_t scsSensorDeviceFirstTimeInit(scsSensorDevice_t* pSensorDevice);

// Reads the driver's device information and checks its protocol version.
JOX_API qebResult_t scsGetDeviceInfo(scsSensorDevice_t* pSensorDevice, scsDrvDeviceInfo_t* pInfo);

// Probes the metal layer id of the chip families that have one, and stores the silicon version in the record.
JOX_API qebResult_t DetermineSiliconVersion(scsSensor_t* hSensor);
JOX_API qebResult_t DetermineKeltoSiliconVersion(scsSensor_t* hSensor);
JOX_API qebResult_t DetermineDunmorrowSiliconVersion(scsSensor_t* hSensor);

// Hands a data-ready event to the client's callback. Runs on the driver's worker thread; `pContext` is the handle.
JOX_API qebResult_t scsSensorEventHandler(palDeviceEvent_t* pEvent, void* pContext);

// Names the buffer for the following reads. It stays the caller's, and must outlive the capture.
JOX_API qebResult_t scsSensorPostFingerprintBuffer(scsSensor_t* hSensor, uint8_t* pBuffer, uint32_t size);

// Reads fingerprint data to the start of the posted buffer. `readParam` is the least byte count worth returning with.
JOX_API qebResult_t scsReadFingerprintData(scsSensor_t* hSensor, uint32_t readParam, uint32_t* pBytesRead,
                                           uint32_t* pReadStatus);

// Discards the fingerprint data pending in the driver.
JOX_API qebResult_t scsSensorCancelAllFingerprintBuffers(scsSensor_t* hSensor);
