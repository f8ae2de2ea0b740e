// Commands that identify the firmware, manage the code it runs and reach its registers.
#pragma once

#include "scs/protocol/scsCommand.h"

inline constexpr uint32_t SCS_RESET_NV_INFO_WORDS = 13;

// The parameters of SCS_CMD_GPIO. It has no wrapper: send a block of your own with scsSensorSendCommand.
struct scsGpioParams_t {
  uint32_t words[18];
};

// Reads the firmware's version record.
JOX_API qebResult_t scsSensorGetVersion(scsSensor_t* hSensor, scsFwVersion_t* pVersion);

// Restarts the firmware; types 0 and 1 are sent as 2. On a Pellory sensor this suspends the secure session.
JOX_API qebResult_t scsSensorReset(scsSensor_t* hSensor, uint16_t resetType);

// Downloads a patch and notes that one of unknown phase is resident.
JOX_API qebResult_t scsSensorDownloadPatch(scsSensor_t* hSensor, uint16_t reserved, const qebBlobData_s* pPatch);

// Removes the resident patch; sends nothing when none is known. A sensor without one answers "bad command".
JOX_API qebResult_t scsSensorUnloadPatch(scsSensor_t* hSensor);

// Hands one update record to the boot loader.
JOX_API qebResult_t scsSensorDownloadBootLoaderPatch(scsSensor_t* hSensor, const qebBlobData_s* pRecord);

// Read and write `size` bytes of a register or of the sensor's memory.
JOX_API qebResult_t scsSensorPeek(scsSensor_t* hSensor, uint32_t address, uint8_t size, uint32_t* pValue);
JOX_API qebResult_t scsSensorPoke(scsSensor_t* hSensor, uint32_t address, uint32_t value, uint8_t size);

// Tells how the firmware last started and why it was reset. pResetNvInfo holds SCS_RESET_NV_INFO_WORDS words.
JOX_API qebResult_t scsSensorGetStartInfo(scsSensor_t* hSensor, uint8_t* pStartType, uint8_t* pResetType,
                                          uint32_t* pStartStatus, uint32_t* pSanityPanic, uint32_t* pSanityCode,
                                          uint32_t* pResetNvInfo);

// Starts the firmware's idle timer for 1, stops it for any other value.
JOX_API qebResult_t scsSensorSetIdleTimer(scsSensor_t* hSensor, uint32_t enable);

namespace scs {

// Unloads the patch that an operation needed and returns the result of the two together: the operation's failure
// if it failed, else the unload's. A sensor that has no patch to unload is no failure.
qebResult_t unloadPatchAfter(scsSensor_t* hSensor, qebResult_t operation);

}  // namespace scs
