// The firmware image and the configuration data: whether a sensor needs them, and sending them to its boot loader.
#pragma once

#include <array>

#include "pal/os/palBytes.h"
#include "scs/scsSensor.h"

// Bits of scsUpdateContext_t::pendingFlags.
enum scsUpdateFlag_t : uint32_t {
  SCS_UPDATE_FIRMWARE = 1,
  SCS_UPDATE_CONFIG = 2,
  SCS_UPDATE_CONFIG_CHECK = 4,  // a boot loader cannot tell the configuration's version: ask once it is left
};

// The blobs point into the module data.
struct scsUpdateContext_t {
  uint32_t step;
  uint32_t pendingFlags;
  qebResult_t savedResult;  // a failure, kept while the sensor is taken out of its boot loader
  qebBlobData_s mfwData;
  qebBlobData_s cfgData;  // the entry to apply or, while the check is deferred, the whole list
};

// Words 1 and 2 identify a configuration.
using scsCfgMeta_t = std::array<uint32_t, 4>;

// The built-in image and configuration list. A blob without data means that there is none.
JOX_API qebResult_t _scsSensorGetMfwData(qebBlobData_s* pImage);
JOX_API qebResult_t _scsSensorGetCfgDataList(qebBlobData_s* pList);

// 1 when an image for one product type suits a sensor that reports the other, be it from its boot loader.
JOX_API uint32_t _scsSensorProdIdCompatible(uint32_t imageProductType, uint32_t sensorProductType);

// Adds SCS_UPDATE_FIRMWARE for a sensor in its boot loader, or with an older build of the image's version, when the
// image is for the sensor's family.
JOX_API qebResult_t _scsSensorCheckForMfwUpdate(scsSensor_t* hSensor, const qebBlobData_s* pImage, uint32_t* pFlags);

// Adds SCS_UPDATE_CONFIG, and points `pEntry` at the entry, when the list has one for the sensor's configuration.
JOX_API qebResult_t _scsSensorCheckForCfgUpdate(scsSensor_t* hSensor, const qebBlobData_s* pList, qebBlobData_s* pEntry,
                                                uint32_t* pFlags);

JOX_API qebResult_t _scsSensorCfgMetaDataGet(const qebBlobData_s* pEntry, scsCfgMeta_t* pMeta);

// Points `pEntry` at the first entry for that configuration, or leaves it empty.
JOX_API qebResult_t _scsSensorCfgDataFind(const qebBlobData_s* pList, qebBlobData_s* pEntry,
                                          const scsCfgMeta_t* pSensorMeta);

// Send the update records of an image or an entry, up to the first failure.
JOX_API qebResult_t _scsSensorMfwUpdate(scsSensor_t* hSensor, const qebBlobData_s* pImage);
JOX_API qebResult_t _scsSensorCfgUpdate(scsSensor_t* hSensor, const qebBlobData_s* pEntry);

// Puts a context back to its first step, with nothing pending.
JOX_API void _scsSensorUpdateCtxDataRelease(scsUpdateContext_t* pCtx);
