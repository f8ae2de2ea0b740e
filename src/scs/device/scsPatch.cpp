#include "scs/device/scsPatch.h"

#include "pal/os/palBytes.h"
#include "scs/config/scsVariants.h"
#include "scs/device/deviceAccess.h"
#include "scs/device/scsIdentity.h"
#include "scs/protocol/scsSystemCommands.h"

using namespace scs;

namespace {

constexpr std::initializer_list<uint32_t> kSelfUnloadingMasks{0x800, 0x1000, SCS_PATCH_PHASE_PREBOOT, 0x40000};

// A firmware extension does the work of all other phases itself.
constexpr std::initializer_list<uint32_t> kPhasesBesideExtension{SCS_PATCH_PHASE_SEC_MGMT, SCS_PATCH_PHASE_FLASH,
                                                                 SCS_PATCH_PHASE_OTP, SCS_PATCH_PHASE_PREBOOT};

// Patches that serve one of these phases are unfit for a capture.
constexpr uint32_t kCaptureExclusions = 0x22020;

// A patch of this level is never taken to be resident.
constexpr uint8_t kAlwaysReloadLevel = 255;

constexpr uint32_t kProductionEncryption = 2;
constexpr uint32_t kEngineeringEncryption = 3;

bool serves(uint32_t phaseMask, uint32_t phases, uint32_t exclusionMask) {
  return (phaseMask & phases) == phases && (phaseMask & exclusionMask) == 0;
}

bool accepts(uint32_t field, uint32_t value) { return field == SCS_PATCH_ANY || field == value; }

bool fitsSensor(const scsPatchDesc_t& row, const scsFwVersion_t& version, uint32_t flexId) {
  return row.target == version.target && accepts(row.fwMajor, version.major) && accepts(row.fwMinor, version.minor) &&
         accepts(row.fwBuild, version.buildNumber) && accepts(row.fwPatchLevel, version.patchLevel) &&
         accepts(row.otpRomLevel, version.otpRomLevel) && accepts(row.flexId, flexId);
}

bool isResident(const scsPatchInfoCache_t& cache, const scsPatchInfoCache_t& patch, uint32_t exclusionMask) {
  return cache.phaseMask != SCS_PATCH_PHASE_UNKNOWN && serves(cache.phaseMask, patch.phaseMask, exclusionMask) &&
         cache.patchId == patch.patchId && patch.level != kAlwaysReloadLevel;
}

bool holdsRunPatch(const scsSensorDevice_t& device) {
  return device.pPatchInfoCache && (device.pPatchInfoCache->phaseMask & SCS_PATCH_PHASE_RUN) != 0;
}

qebResult_t replacePatch(pal::Log& trace, scsSensor_t* hSensor, const scsPatchInfoCache_t& patch,
                         const qebBlobData_s& image) {
  hSensor->pSensorDevice->bRunPatchWasLoaded = holdsRunPatch(*hSensor->pSensorDevice);
  QEB_TRY_OR(trace, warn, unloadPatch(hSensor), "unload patch failed with return value %s\n");
  trace.status("DownloadPatch(1): level = %d, phase = 0x%08x\n", patch.level, patch.phaseMask);
  QEB_TRY_OR(trace, warn, scsSensorDownloadPatch(hSensor, 0, &image), "Download patch failed with return value %s\n");
  return trace.leave(QEB_RESULT_OK);
}

struct PhaseRequest {
  uint32_t phase;
  const char* failure;
  uint32_t exclusionMask = 0;
  uint32_t patchId = 0;
};

// Loads from the device's own list.
qebResult_t loadPhase(pal::Log& trace, scsSensor_t* hSensor, const PhaseRequest& request, uint32_t* pLoaded = nullptr) {
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    const qebResult_t result = scsSensorLoadPatchEx(hSensor, device.pPatchConfigList, request.phase, request.patchId,
                                                    request.exclusionMask, pLoaded);
    if (result != QEB_RESULT_OK) trace.warn(request.failure);
    return result;
  });
}

}  // namespace

qebResult_t scs::unloadPatch(scsSensor_t* hSensor) {
  const qebResult_t result = scsSensorUnloadPatch(hSensor);
  return result == QEB_RESULT_SENSOR_BAD_CMD ? QEB_RESULT_OK : result;
}

uint32_t IsSelfUnloadPatch(uint32_t phaseMask) { return isOneOf(phaseMask, kSelfUnloadingMasks) ? 1 : 0; }

uint32_t _DeterminePatchEncryption(scsSensorDevice_t* pSensorDevice) {
  if (pSensorDevice == nullptr || !pSensorDevice->pFwVersion) return 0;
  const scsFwVersion_t& version = *pSensorDevice->pFwVersion;
  if (version.major != kPelloryFwMajor) return 0;
  return (version.flags & SCS_FW_FLAG_PRODUCTION) != 0 ? kProductionEncryption : kEngineeringEncryption;
}

const scsPatchDesc_t* scsPelloryFindPatchEx(scsSensorDevice_t* pSensorDevice, const scsPatchDesc_t* const* patchList,
                                            uint32_t phase, uint32_t patchId, uint32_t exclusionMask) {
  pal::Trace trace{kSystemGeneral};
  if (pSensorDevice == nullptr || patchList == nullptr || !pSensorDevice->pFwVersion) {
    trace.warn("Null pointer is passed to the function.\n");
    return trace.leave(nullptr);
  }
  const scsFwVersion_t& version = *pSensorDevice->pFwVersion;
  const uint32_t encryption = _DeterminePatchEncryption(pSensorDevice);

  const scsPatchDesc_t* choice = nullptr;
  bool flexExactSeen = false;
  bool otpExactSeen = false;
  for (; *patchList != nullptr; ++patchList) {
    const scsPatchDesc_t& row = **patchList;
    if (!serves(row.phaseMask, phase, exclusionMask) || !accepts(row.patchId, patchId)) continue;
    if (row.encryption != encryption || !fitsSensor(row, version, pSensorDevice->flexId)) continue;

    const bool flexExact = row.flexId == pSensorDevice->flexId;
    const bool otpExact = row.otpRomLevel == version.otpRomLevel;
    const bool losesFlex = flexExactSeen && !flexExact;
    const bool losesOtp = otpExactSeen && !otpExact;
    if ((flexExact && losesOtp) || (otpExact && losesFlex)) {
      trace.warn("Flex id and otprom level exact match occurs in different patches.\n");
      return trace.leave(nullptr);
    }
    if (choice == nullptr || (row.imageSize < choice->imageSize && !losesFlex && !losesOtp)) choice = &row;
    flexExactSeen |= flexExact;
    otpExactSeen |= otpExact;
  }
  return trace.leave(choice);
}

qebResult_t LoadPatch(scsSensor_t* hSensor, uint32_t phaseMask, uint32_t patchId, uint32_t exclusionMask, uint8_t level,
                      const qebBlobData_s* pPatchData) {
  pal::Trace trace{kSystemGeneral};
  if (pPatchData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pPatchData param is NULL");
  if (pPatchData->pData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pPatchData->pData param is NULL");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  const scsPatchInfoCache_t patch{phaseMask, patchId, level};
  if (IsSelfUnloadPatch(phaseMask) == 1) return replacePatch(trace, hSensor, patch, *pPatchData);

  auto& cache = device->pPatchInfoCache;
  const bool newCache = !cache;
  if (newCache) cache = pal::make<scsPatchInfoCache_t>();
  if (!cache) return trace.outOfMemory();
  if (isResident(*cache, patch, exclusionMask)) {
    trace.status("Patch already loaded.\n");
    return trace.leave(QEB_RESULT_OK);
  }

  if (const qebResult_t result = replacePatch(trace, hSensor, patch, *pPatchData); result != QEB_RESULT_OK) {
    if (newCache) cache.reset();
    return result;
  }
  *cache = patch;
  if (device->pFwVersion) device->pFwVersion->patchLevel = level;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorLoadPatchEx(scsSensor_t* hSensor, const scsPatchDesc_t* const* patchList, uint32_t phase,
                                 uint32_t patchId, uint32_t exclusionMask, uint32_t* pLoaded) {
  pal::Trace trace{kSystemGeneral};
  if (pLoaded != nullptr) *pLoaded = 0;
  if (patchList == nullptr) {
    return trace.warn(QEB_RESULT_OK, "Patch list is NULL. Means that there is no patch for this sensor.\n");
  }
  if (scsSensorFWExtExists(hSensor) == 1 && !isOneOf(phase, kPhasesBesideExtension)) {
    return trace.warn(QEB_RESULT_OK, "FwExt Exists.\n");
  }
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  const scsPatchDesc_t* row = scsPelloryFindPatchEx(device.get(), patchList, phase, patchId, exclusionMask);
  if (row == nullptr) return trace.error(QEB_RESULT_OK, "Patch with specified phase is not found.\n");

  const qebBlobData_s image = pal::blobOf({row->pImage, row->imageSize});
  QEB_TRY_OR(trace, warn,
             LoadPatch(hSensor, row->phaseMask, patchId, exclusionMask, static_cast<uint8_t>(row->patchLevel), &image),
             "Download patch failed with return value %s\n");
  if (pLoaded != nullptr) *pLoaded = 1;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorLoadPatch(scsSensor_t* hSensor, const scsPatchDesc_t* const* patchList, uint32_t phase,
                               uint32_t exclusionMask, uint32_t* pLoaded) {
  return scsSensorLoadPatchEx(hSensor, patchList, phase, 0, exclusionMask, pLoaded);
}

qebResult_t scsDownloadRunPatch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return loadPhase(trace, hSensor, {SCS_PATCH_PHASE_RUN, "Download Run Patch failed\n"});
}

qebResult_t scsDownloadFlashPatch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return loadPhase(trace, hSensor, {SCS_PATCH_PHASE_FLASH, "Download Fast Read Patch failed\n"});
}

qebResult_t scsDownloadPrebootPatch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return loadPhase(trace, hSensor, {SCS_PATCH_PHASE_PREBOOT, "Download pre-boot Patch failed\n"});
}

qebResult_t scsDownloadWof2Patch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return loadPhase(trace, hSensor, {SCS_PATCH_PHASE_WOF2, "Download WOF2 Patch failed\n"});
}

qebResult_t scsDownloadImgReconPatch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return loadPhase(trace, hSensor, {SCS_PATCH_PHASE_IMG_RECON, "Download ImgRecon Patch failed\n", kCaptureExclusions});
}

qebResult_t scsDownloadGetPrintPatch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return loadPhase(trace, hSensor, {SCS_PATCH_PHASE_GET_PRINT, "Download GetPrint Patch failed\n", kCaptureExclusions});
}

qebResult_t scsDownloadPatchByPhase(scsSensor_t* hSensor, uint32_t phase) {
  pal::Trace trace{kSystemGeneral};
  return loadPhase(trace, hSensor, {phase, "Download Patch failed\n", kCaptureExclusions});
}

qebResult_t scsDownloadAuthPatch(scsSensor_t* hSensor, uint32_t patchId) {
  pal::Trace trace{kSystemGeneral};
  const PhaseRequest request{
      .phase = SCS_PATCH_PHASE_AUTH, .failure = "Download auth Patch failed\n", .patchId = patchId};
  uint32_t loaded = 0;
  QEB_TRY(trace, loadPhase(trace, hSensor, request, &loaded));
  if (loaded == 0) trace.warn(request.failure);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsDownloadSecureMatchPatch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  uint32_t loaded = 0;
  QEB_TRY(trace,
          loadPhase(trace, hSensor, {SCS_PATCH_PHASE_SECURE_MATCH, "Download SecureMatch Patch failed\n"}, &loaded));
  if (loaded == 0) QEB_TRY_OR(trace, warn, unloadPatch(hSensor), "Unload Patch failed\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorRestoreRunPatch(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  if (!holdsRunPatch(*device) && device->bRunPatchWasLoaded == 1) {
    QEB_TRY_OR(trace, warn, scsDownloadRunPatch(hSensor), "Download patch failed with return value %s\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorClearPatchInfoCache(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return withDevice(trace, hSensor, [](scsSensorDevice_t& device) {
    if (device.pFwVersion) device.pFwVersion->patchLevel = 0;
    if (device.pPatchInfoCache) *device.pPatchInfoCache = {};
  });
}

qebResult_t scsSensorGetPatchLevel(scsSensor_t* hSensor, uint32_t* pPatchLevel) {
  pal::Trace trace{kSystemGeneral};
  if (pPatchLevel == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pPatchLevel param is NULL\n");
  return withDevice(trace, hSensor, [&](const scsSensorDevice_t& device) {
    if (!device.pFwVersion) {
      return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "hSensor->pSensorDevice->pFwVersion is NULL\n");
    }
    *pPatchLevel = device.pFwVersion->patchLevel;
    return QEB_RESULT_OK;
  });
}
