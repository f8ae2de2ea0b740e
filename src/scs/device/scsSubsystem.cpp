#include "scs/device/scsSubsystem.h"

#include "pal/palInit.h"
#include "scs/moduleData/scsModuleData.h"

using scs::kSystemGeneral;

qebResult_t scsInit(scsSubsystem_t** phSubsystem, uint32_t initParam) {
  pal::initDebugModule(kSystemGeneral, "scs");
  pal::Trace trace{kSystemGeneral};
  pal::ScopeExit stopPlatform{[] { palUnInit(); }};
  if (phSubsystem == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid subsystem handle\n");
  *phSubsystem = nullptr;

  QEB_TRY(trace, palInit());
  pal::Handle<scsSubsystem_t*, scsSubsystemFree> subsystem;
  QEB_TRY(trace, scsSubsystemAlloc(subsystem.out()));
  subsystem->initParam = initParam;
  QEB_TRY_OR(trace, warn, scsSubsystemGetDeviceConfigurations(subsystem.get()),
             "scsSubsystemGetDeviceConfigurations failed with status: %s\n");

  stopPlatform.dismiss();
  *phSubsystem = subsystem.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsUnInit(scsSubsystem_t* hSubsystem) {
  pal::Trace trace{kSystemGeneral};
  if (hSubsystem == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid subsystem handle.\n");

  const qebResult_t result = palUnInit();
  scsSubsystemFreeDeviceConfigurations(hSubsystem);
  scsSubsystemFree(hSubsystem);
  return trace.leave(result);
}

qebResult_t scsSubsystemAlloc(scsSubsystem_t** phSubsystem) {
  pal::Trace trace{kSystemGeneral};
  if (phSubsystem == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid subsystem handle pointer.\n");

  auto subsystem = pal::make<scsSubsystem_t>();
  if (!subsystem) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY_OR(trace, warn, palCriticalSectionInitialize(&subsystem->refCountLock),
             "Unable to allocate ref count lock\n");
  *phSubsystem = subsystem.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSubsystemFree(scsSubsystem_t* hSubsystem) {
  pal::Trace trace{kSystemGeneral};
  if (hSubsystem != nullptr && hSubsystem->refCountLock != nullptr) palCriticalSectionFree(hSubsystem->refCountLock);
  pal::destroy(hSubsystem);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSubsystemGetDeviceConfigurations(scsSubsystem_t* hSubsystem) {
  pal::Trace trace{kSystemGeneral};
  if (hSubsystem == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid subsystem handle.\n");

  hSubsystem->familyList = {
      {{.productFamily = SCS_PRODUCT_FAMILY_PELLORY}, {.productFamily = SCS_PRODUCT_FAMILY_LURVIK}}};
  for (scsFamilyConfig_t& family : hSubsystem->familyList) {
    for (uint32_t type = 0; type < kScsConfigTypeCount; ++type) {
      // A sensor simply finds no list of a type that could not be added.
      if (const qebResult_t result = scsSubsystemAddConfigToList(&family, type); result != QEB_RESULT_OK) {
        trace.warn("scsSubsystemAddConfigToList failed with status: %s\n", DbgQebResult(result));
      }
    }
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSubsystemFreeDeviceConfigurations(scsSubsystem_t* hSubsystem) {
  pal::Trace trace{kSystemGeneral};
  if (hSubsystem == nullptr) return trace.leave(QEB_RESULT_OK);

  for (const scsFamilyConfig_t& family : hSubsystem->familyList) {
    for (const scsConfigEntry_t& entry : family.configList) {
      if (entry.ownsList == 1) pal::deallocate(const_cast<void*>(entry.pConfigList));
    }
  }
  hSubsystem->familyList = {};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSubsystemAddConfigToList(scsFamilyConfig_t* pFamily, uint32_t configType) {
  pal::Trace trace{kSystemGeneral};
  if (pFamily == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid configuration list pointer.\n");
  if (pFamily->productFamily != SCS_PRODUCT_FAMILY_PELLORY) {
    return trace.warn(QEB_RESULT_OK, "Unknown product family: %d\n", pFamily->productFamily);
  }

  scsConfigEntry_t entry{.configType = configType};
  QEB_TRY_OR(trace, warn, scsSubsystemGetPelloryCfg(&entry), "scsSubsystemGetPelloryCfg failed with status: %s\n");
  pFamily->configList[configType] = entry;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSubsystemGetPelloryCfg(scsConfigEntry_t* pEntry) {
  pal::Trace trace{kSystemGeneral};
  if (pEntry == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor configuration context pointer.\n");
  }
  pEntry->ownsList = 0;
  if (pEntry->configType >= kScsConfigTypeCount) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor configuration type: %d\n", pEntry->configType);
  }

  const std::array<const void*, kScsConfigTypeCount> lists{pelloryPatchConfigList, pelloryPrintConfigList,
                                                           pelloryCalConfigList, nullptr};
  pEntry->pConfigList = lists[pEntry->configType];
  return trace.leave(QEB_RESULT_OK);
}

const void* scs::findConfigList(const scsSubsystem_t& subsystem, uint32_t productFamily, uint32_t configType) {
  if (configType >= kScsConfigTypeCount) return nullptr;
  for (const scsFamilyConfig_t& family : subsystem.familyList) {
    if (family.productFamily == productFamily) return family.configList[configType].pConfigList;
  }
  return nullptr;
}
