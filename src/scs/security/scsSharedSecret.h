// Wrapping of the host partition's secret entries under the library's shared secret, the GSK.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

inline constexpr uint32_t SCS_GSK_SIZE = 32;

// Diversifies the GSK when it has data. The core module fills it at initialization and wipes it at the end; a blob
// can be read only under the seed it was wrapped with.
JOX_API qebBlobData_s gwkSeed;

// Reads every secret of the host's that the settings give, so that a value of the wrong length stops a start-up before
// anything needs it: QEB_RESULT_SYS_FILE_READ_FAILED, with the value named in the log.
JOX_API qebResult_t scsCheckHostSecrets();

// Writes the GSK for a seed: the base key itself when there is none.
JOX_API qebResult_t scsCreateGSK(uint8_t* pGsk, const qebBlobData_s* pSeed);

// Writes the MAC key that goes with an encryption key. Both are SCS_GSK_SIZE bytes.
JOX_API qebResult_t _scsGSKDeriveSignKey(const uint8_t* pKey, uint8_t* pSignKey);

// Makes a scsGskWrappedBlob_t: a version byte, then the platform's wrapped form. The caller frees it.
JOX_API qebResult_t scsWrapWithGSK(uint32_t length, const uint8_t* pData, uint32_t* pWrappedLength,
                                   uint8_t** ppWrapped);

// Checks and opens a blob of any version. The caller wipes and frees the data.
JOX_API qebResult_t scsUnwrapWithGSK(uint32_t length, const uint8_t* pBlob, uint32_t* pDataLength, uint8_t** ppData);
