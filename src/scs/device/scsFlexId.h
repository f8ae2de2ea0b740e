// Finding out which module variant (flex id) a sensor is, and the counted capture that the last resort needs.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

struct scsFlexIdEntry_t {
  uint16_t custId;
  uint16_t flexId;
  uint16_t projId;
  uint16_t projMask;  // 0: the row stands for every project of its customer
  char name[20];
};

struct scsFlexIdRequest_t {
  scsSensor_t* hSensor;
  scsPrintConfig_t* pPrintConfig;  // of the counted capture; held only while the determination runs
  uint32_t flexId;
  qebResult_t (*pfnProcessData)(scsFlexIdRequest_t* pRequest, const uint8_t* pData, uint32_t length);
};

// Stores the flex id in the device record: the chip's default, then the project id's row, then the setting; if all
// leave 0, one captured line is handed to the request's function. Finding none is not a failure.
JOX_API qebResult_t scsDetermineFlexId(scsFlexIdRequest_t* pRequest);
JOX_API qebResult_t scsSensorDetermineFlexId(scsSensor_t* hSensor);

// Reads the flex id off the first active channel of a Pellory line.
JOX_API qebResult_t scsPelloryProcessFlexIdData(scsFlexIdRequest_t* pRequest, const uint8_t* pData, uint32_t length);

// Looks a project up, in a given table or the built-in one, and notes the row's name. 0 when no row fits.
JOX_API uint16_t scsSensorFindFlexId(scsSensor_t* hSensor, uint16_t custId, uint16_t projId,
                                     const scsFlexIdEntry_t* pTable, uint32_t rowCount);
JOX_API uint16_t scsSensorOvrinFindFlexId(scsSensor_t* hSensor, uint16_t custId, uint16_t projId);

// The module's name, or null.
JOX_API const char* scsSensorGetFlexName(uint32_t flexId);

// Captures `lineCount` lines with one GET_PRINT. The caller frees `pData->pData`, also after a failure.
JOX_API qebResult_t scsSensorGetCountedLinesSynch(scsSensor_t* hSensor, uint32_t lineLength, uint32_t lineCount,
                                                  uint32_t option, uint32_t flags, scsPrintConfig_t* pPrintConfig,
                                                  qebBlobData_s* pConfigReply, qebBlobData_s* pData);
