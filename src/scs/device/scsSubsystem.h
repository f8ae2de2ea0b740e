// The process-wide context of the sensor services, and the registry of each product family's configuration lists.
#pragma once

#include <array>
#include <cstdint>

#include "scs/scsSensor.h"

enum scsConfigType_t : uint32_t {
  SCS_CONFIG_PATCH = 0,
  SCS_CONFIG_PRINT = 1,
  SCS_CONFIG_CAL = 2,
  SCS_CONFIG_WOE = 3,
};
inline constexpr uint32_t kScsConfigTypeCount = 4;

struct scsConfigEntry_t {
  uint32_t configType;      // scsConfigType_t
  uint32_t ownsList;        // 1 when the list is freed with the entry; never so for the built-in lists
  const void* pConfigList;  // null in an unused entry
};

struct scsFamilyConfig_t {
  uint32_t productFamily;                                        // scsProductFamily_t
  std::array<scsConfigEntry_t, kScsConfigTypeCount> configList;  // indexed by configuration type
};

// The registry is built once by scsInit and only read afterwards, so it needs no lock.
struct scsSubsystem_t {
  palCriticalSection_t refCountLock;  // guards every handle's device pointer and every record's reference count
  uint32_t initParam;                 // kept for the caller, not interpreted
  std::array<scsFamilyConfig_t, 2> familyList;
};

// Starts the platform layer and makes the context. Stores null on failure.
JOX_API qebResult_t scsInit(scsSubsystem_t** phSubsystem, uint32_t initParam);

// Stops the platform layer and frees the context. Every sensor must have been closed.
JOX_API qebResult_t scsUnInit(scsSubsystem_t* hSubsystem);

// Makes and frees a bare context: the lock, and an empty registry.
JOX_API qebResult_t scsSubsystemAlloc(scsSubsystem_t** phSubsystem);
JOX_API qebResult_t scsSubsystemFree(scsSubsystem_t* hSubsystem);

// Fills and empties the registry.
JOX_API qebResult_t scsSubsystemGetDeviceConfigurations(scsSubsystem_t* hSubsystem);
JOX_API qebResult_t scsSubsystemFreeDeviceConfigurations(scsSubsystem_t* hSubsystem);

// Registers the family's list of one type, if it has one.
JOX_API qebResult_t scsSubsystemAddConfigToList(scsFamilyConfig_t* pFamily, uint32_t configType);

// Points the entry at the Pellory generation's built-in list of its `configType`.
JOX_API qebResult_t scsSubsystemGetPelloryCfg(scsConfigEntry_t* pEntry);

namespace scs {

// The list of one type that serves a product family, or null.
const void* findConfigList(const scsSubsystem_t& subsystem, uint32_t productFamily, uint32_t configType);

}  // namespace scs
