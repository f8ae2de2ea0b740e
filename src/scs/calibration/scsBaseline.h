// Baselines: what the sensor delivers with no finger on it. The device keeps three: two as captured, one processed.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "dliUtil/dliBaseline.h"

struct scsSensor_t;

enum scsBaselineSlot_t : uint32_t {
  SCS_BASELINE_SLOT_FIRST = 0,
  SCS_BASELINE_SLOT_CAPTURED = 1,   // where calibration captures to
  SCS_BASELINE_SLOT_PROCESSED = 2,  // the last one accepted, which captures use
  SCS_BASELINE_SLOT_COUNT = 3,
};

// A slot can be valid and yet have no data, after a rejected restore.
struct scsBaselineInfo_t {
  scsBaselineData_t slots[SCS_BASELINE_SLOT_COUNT];
};

// The device's own block, valid while the device record lives.
JOX_API qebResult_t scsSensorGetBaseLineInfo(scsSensor_t* hSensor, scsBaselineInfo_t** ppBaselineInfo);

// Deep copy of the slots that hold data. After a failure the caller still frees what was copied.
JOX_API qebResult_t scsCloneBaseLineInfo(const scsBaselineInfo_t* pSrc, scsBaselineInfo_t* pDst);

// Frees the buffers of all slots; their status and size stay.
JOX_API qebResult_t scsFreeBaseLineInfo(scsBaselineInfo_t* pBaselineInfo);

// Judges a captured baseline and, if it is accepted, makes the processed one from it. The verdict is in the status of
// the two slots, not in the result.
JOX_API qebResult_t scsSensorValidateAndProcessBaseLineData(scsSensor_t* hSensor,
                                                            scsBaselineData_t* pBaselineToValidate,
                                                            scsBaselineData_t* pBaselineProcessed, uint32_t bValidate);

// Writes the device's baselines into the blob. One that is too short gets the needed size in `length`.
JOX_API qebResult_t scsSensorBaseLineInfoBackup(scsSensor_t* hSensor, qebBlobData_s* pBlob);

// Replaces the device's baselines by those of a backup. A rejected backup leaves the device without any.
JOX_API qebResult_t scsSensorBaseLineInfoRestore(scsSensor_t* hSensor, const qebBlobData_s* pBlob);

// Captures a baseline into the first or the second slot and validates it into the third. A raw baseline is neither
// decoded nor given a finger-detect line.
JOX_API qebResult_t scsGetAndValidateBaseline(scsSensor_t* hSensor, uint32_t bFirstSlot, uint32_t reserved,
                                              uint32_t bRawBaseline);

// Captures one baseline into the caller's slot, which then owns the buffers.
JOX_API qebResult_t scsSensorGetBaselineData(scsSensor_t* hSensor, scsBaselineData_t* pBaselineData,
                                             uint32_t bRawBaseline);

// One retrieval of a baseline.
struct scsPowerUpBaselineContext_t {
  scsSensor_t* hSensor;
  uint32_t numLinesToAcquire;
  scsBaselineData_t* pBaselineData;
  qebResult_t (*pfnProcessData)(scsPowerUpBaselineContext_t* pCtx, const uint8_t* pData, uint32_t length);
  const dliFlexInfo_t* pFlexInfo;
  uint32_t bRawBaseline;
};

// Fills the context's slot from `numLinesToAcquire` captured lines.
JOX_API qebResult_t scsPelloryGetBaselineData(scsPowerUpBaselineContext_t* pCtx, const uint8_t* pData, uint32_t length);

// Fills the context's slot with the baseline frame that the firmware computes.
JOX_API qebResult_t scsPelloryGetBaselineFrame(scsPowerUpBaselineContext_t* pCtx);

// Line sensors: keeps the last lines of a capture, as many as the slot is high.
JOX_API qebResult_t scsProcessPelloryBaselineData(const uint8_t* pData, uint32_t numLinesToAcquire,
                                                  scsBaselineData_t* pBaseline);

// Frame sensors: averages the settled frames of a capture, or the repeated lines of its second frame, into the slot.
JOX_API qebResult_t scsProcessPelloryBaselineData2D(const dliFlexInfo_t* pFlexInfo, const uint8_t* pData,
                                                    uint32_t linesPerFrame, uint32_t lineLength, uint32_t frames,
                                                    scsBaselineData_t* pBaseline);
