// Firmware patches of the Pellory generation. One patch is resident at a time, and each serves one or more phases.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

enum scsPatchPhase_t : uint32_t {
  SCS_PATCH_PHASE_RUN = 0x1,
  SCS_PATCH_PHASE_SEC_MGMT = 0x4,
  SCS_PATCH_PHASE_FLASH = 0x8,
  SCS_PATCH_PHASE_OTP = 0x10,
  SCS_PATCH_PHASE_GET_PRINT = 0x80,
  SCS_PATCH_PHASE_SECURE_MATCH = 0x200,
  SCS_PATCH_PHASE_PREBOOT = 0x4000,
  SCS_PATCH_PHASE_AUTH = 0x80000,
  SCS_PATCH_PHASE_TEST_KEY = 0x100000,
  SCS_PATCH_PHASE_IMG_RECON = 0x400000,
  SCS_PATCH_PHASE_WOF2 = 0x800000,
};

// In a matching field of a patch row: any value fits.
inline constexpr uint32_t SCS_PATCH_ANY = 0xFFFF;

// One patch image and the sensors it is for. A patch list is a null-terminated array of pointers to rows.
struct scsPatchDesc_t {
  uint32_t fwMajor;
  uint32_t fwMinor;
  uint32_t fwBuild;
  uint32_t fwPatchLevel;  // the level that the sensor must report
  uint32_t patchLevel;    // the level it has once this patch is loaded
  uint32_t phaseMask;
  uint32_t patchId;
  uint32_t encryption;  // compared exactly
  uint32_t flexId;
  uint32_t target;  // compared exactly
  uint32_t otpRomLevel;
  uint32_t imageSize;
  const uint8_t* pImage;
};

// Loads the patch that serves `phase` and none of `exclusionMask`, unless the resident one does. Having nothing to
// load is success; `pLoaded`, which may be null, tells the two apart.
JOX_API qebResult_t scsSensorLoadPatchEx(scsSensor_t* hSensor, const scsPatchDesc_t* const* patchList, uint32_t phase,
                                         uint32_t patchId, uint32_t exclusionMask, uint32_t* pLoaded);
JOX_API qebResult_t scsSensorLoadPatch(scsSensor_t* hSensor, const scsPatchDesc_t* const* patchList, uint32_t phase,
                                       uint32_t exclusionMask, uint32_t* pLoaded);

// Replaces the resident patch with one image, unless it already serves all of `phaseMask`.
JOX_API qebResult_t LoadPatch(scsSensor_t* hSensor, uint32_t phaseMask, uint32_t patchId, uint32_t exclusionMask,
                              uint8_t level, const qebBlobData_s* pPatchData);

// The smallest image that fits the sensor, with rows made for its flex id or OTP ROM level preferred; or null.
JOX_API const scsPatchDesc_t* scsPelloryFindPatchEx(scsSensorDevice_t* pSensorDevice,
                                                    const scsPatchDesc_t* const* patchList, uint32_t phase,
                                                    uint32_t patchId, uint32_t exclusionMask);

// How images for this sensor are encrypted: 2 for production parts, 3 for the others, 0 outside firmware 6.
JOX_API uint32_t _DeterminePatchEncryption(scsSensorDevice_t* pSensorDevice);

// 1 for a patch that removes itself once it has run.
JOX_API uint32_t IsSelfUnloadPatch(uint32_t phaseMask);

// Load the patch of one phase from the device's own list.
JOX_API qebResult_t scsDownloadRunPatch(scsSensor_t* hSensor);
JOX_API qebResult_t scsDownloadFlashPatch(scsSensor_t* hSensor);
JOX_API qebResult_t scsDownloadPrebootPatch(scsSensor_t* hSensor);
JOX_API qebResult_t scsDownloadWof2Patch(scsSensor_t* hSensor);
JOX_API qebResult_t scsDownloadImgReconPatch(scsSensor_t* hSensor);
JOX_API qebResult_t scsDownloadGetPrintPatch(scsSensor_t* hSensor);
JOX_API qebResult_t scsDownloadPatchByPhase(scsSensor_t* hSensor, uint32_t phase);
JOX_API qebResult_t scsDownloadAuthPatch(scsSensor_t* hSensor, uint32_t patchId);

// As above, but unloads the resident patch when there is no secure-match patch.
JOX_API qebResult_t scsDownloadSecureMatchPatch(scsSensor_t* hSensor);

// Loads the run patch again if the last patch change displaced it.
JOX_API qebResult_t scsSensorRestoreRunPatch(scsSensor_t* hSensor);

// Forgets the resident patch.
JOX_API qebResult_t scsSensorClearPatchInfoCache(scsSensor_t* hSensor);

JOX_API qebResult_t scsSensorGetPatchLevel(scsSensor_t* hSensor, uint32_t* pPatchLevel);

namespace scs {

// scsSensorUnloadPatch, for which a sensor that has no patch to unload is no failure.
qebResult_t unloadPatch(scsSensor_t* hSensor);

}  // namespace scs
