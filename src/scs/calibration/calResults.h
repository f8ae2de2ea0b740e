// The calibration-results container: tagged blocks of results, for engineering tools and the GET_PRINT calibration
// parameter. A CommDet or PgaGain block comes into being when it is first accessed.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

struct calResults_t;

struct calResultsConfig_t {
  uint32_t flexId;
  uint32_t soClock;
  uint32_t swipeSpeed;
  uint32_t bitDepth;
  uint32_t projectId;
};

// Entry 0 is a CommDet value set (16 bytes) and entry 3 a PgaGain value set (2 bytes); each may be null.
struct calDefaults_t {
  uint8_t* entries[6];
};

enum calBlockId_t : uint32_t { CAL_BLOCK_COMMDET = 0, CAL_BLOCK_PGA_GAIN = 1 };

enum calValueSet_t : uint32_t { CAL_SET_DEFAULT = 0, CAL_SET_CHOSEN = 1, CAL_SET_OVERRIDDEN = 2 };

enum calWordId_t : uint32_t { CAL_WORD_STATUS = 0, CAL_WORD_ATTEMPTS = 1, CAL_WORD_ALGORITHM = 2 };

enum calByteId_t : uint32_t {
  CAL_BYTE_LNA1A_PRI,
  CAL_BYTE_LNA1A_SEC,
  CAL_BYTE_LNA1B_PRI,
  CAL_BYTE_LNA1B_SEC,
  CAL_BYTE_LNA2A_PRI,
  CAL_BYTE_LNA2A_SEC,
  CAL_BYTE_LNA2B_PRI,
  CAL_BYTE_LNA2B_SEC,
  CAL_BYTE_VGAA_PRI,
  CAL_BYTE_VGAA_SEC,
  CAL_BYTE_VGAB_PRI,
  CAL_BYTE_VGAB_SEC,
  CAL_BYTE_GAIN_TABLE_INDEX_PRI,
  CAL_BYTE_GAIN_TABLE_INDEX_SEC,
  CAL_BYTE_PGA_GAIN_PRI,
  CAL_BYTE_PGA_GAIN_SEC,
};

// Every block has the first two flags; the others are the CommDet block's.
enum calFlagId_t : uint32_t {
  CAL_FLAG_IS_DEFAULT,
  CAL_FLAG_IS_OVERRIDDEN,
  CAL_FLAG_INVERT_IMAGE,
  CAL_FLAG_CF_ADJUSTED,
  CAL_FLAG_CF1_HALF_STEP,
  CAL_FLAG_CF2_HALF_STEP,
  CAL_FLAG_SPLIT_IMAGE_USED,
};

// The format of older tools: one word for each block.
struct calResultsOldFormat_t {
  uint32_t isDefault;
  uint32_t getPrintStatus;
  uint32_t* pResults;
  uint32_t numResults;
};

// Creates a container. The settings may replace each of the `pDefaults`, which may be null.
JOX_API qebResult_t calResultsContainerInit(uint32_t productFamily, const calResultsConfig_t* pConfig,
                                            const calDefaults_t* pDefaults, calResults_t** phResults);
JOX_API qebResult_t calResultsContainerUnInit(calResults_t* hResults);

// Words belong to the block itself, so `set` plays no part.
JOX_API qebResult_t calResultsSetWord(calResults_t* hResults, uint32_t blockId, uint32_t valueId, uint16_t value);
JOX_API qebResult_t calResultsGetWord(calResults_t* hResults, uint32_t blockId, uint32_t set, uint32_t valueId,
                                      uint16_t* pValue);

// Setting a byte writes the Chosen set, and the Overridden set with the settings' override of it, if there is one.
JOX_API qebResult_t calResultsSetByte(calResults_t* hResults, uint32_t blockId, uint32_t valueId, uint8_t value);
JOX_API qebResult_t calResultsGetByte(calResults_t* hResults, uint32_t blockId, uint32_t set, uint32_t valueId,
                                      uint8_t* pValue);

// A flag, once set, stays set.
JOX_API qebResult_t calResultsSetFlag(calResults_t* hResults, uint32_t blockId, uint32_t flag);
JOX_API qebResult_t calResultsGetFlag(calResults_t* hResults, uint32_t blockId, uint32_t flag, uint32_t* pIsSet);

JOX_API qebResult_t calResultsDeleteBlock(calResults_t* hResults, uint32_t blockId);

JOX_API qebResult_t calResultsSetGetPrintStatus(calResults_t* hResults, uint32_t status);
JOX_API qebResult_t calResultsGetGetPrintStatus(calResults_t* hResults, uint32_t* pValue);

// The whole container as a tag-value blob. Setting appends, so blocks that are already there stay in force. A zero
// *pLength asks for the size, here and in the other getters of blobs.
JOX_API qebResult_t calResultsSetFromBlob(calResults_t* hResults, uint32_t length, const uint8_t* pData);
JOX_API qebResult_t calResultsGetAsBlob(calResults_t* hResults, uint32_t* pLength, uint8_t* pData);

// The bytes that a GET_PRINT command carries.
JOX_API qebResult_t calResultsGetCalibrationDataBlob(calResults_t* hResults, uint16_t* pLength, uint8_t* pCalData);

// The compact format: for each block one header byte and one value set.
JOX_API qebResult_t calResultsSetFromCompactResults(calResults_t* hResults, uint32_t length,
                                                    const uint8_t* pCalDataBlob);
JOX_API qebResult_t calResultsGetCompactResults(calResults_t* hResults, uint32_t* pLength, uint8_t* pBuffer);

// The getter allocates `pResults`, which the caller frees.
JOX_API qebResult_t calResultsGetResultsInOldFormat(calResults_t* hResults, calResultsOldFormat_t* pCalRes);
JOX_API qebResult_t calResultsSetResultsFromOldFormat(calResults_t* hResults, const calResultsOldFormat_t* pCalRes);

// Keep the results as named values in the settings, under `szRootKey`.
JOX_API qebResult_t calResultsSaveCalDataToPersistentStorage(calResults_t* hResults, const char* szRootKey);
JOX_API qebResult_t calResultsLoadLastCalDataFromPersistentStorage(calResults_t* hResults, const char* szRootKey);

inline constexpr uint32_t SCS_OVERRIDE_RECEIVERS = 114;

// Replaces per-receiver values by those that the override file gives for `szArrayName`. Both arrays have
// SCS_OVERRIDE_RECEIVERS entries.
JOX_API void scsPelloryReadOverrideBlobValues(const char* szArrayName, uint8_t* pValues, const uint8_t* pRxMap);
