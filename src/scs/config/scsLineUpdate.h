// Line updates: front-end registers that take another value on each line of a frame. The firmware writes them while it
// runs the time-slot table; the host describes each with an update group.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

struct scsSensorDevice_t;

struct scsLineUpdateGroup_t {
  uint32_t mask;
  // Bits 30-31 write width, 28-29 write space, 24-27 log2 of the data bits for each line, 20-23 kind, 0-19 target: an
  // offset into the time-slot table (write space 0) or a register. Kinds from 2 on are extension groups, whose header
  // and data travel in a record of their own.
  uint32_t control;
  uint8_t hdr0;   // bit 7: hdr2 is an OTP location; bits 4-6: its flags; bit 3: packed data follow; bits 0-2: width - 1
  uint8_t hdr1;   // added to each value
  uint16_t hdr2;  // bits 14 and 15: the entries, and hdr1, are signed
  uint32_t dataSize;
  uint8_t* data;  // owned
};

// Fills zeroed groups from the settings. The caller frees their data, also after a failure.
JOX_API qebResult_t LoadLineUpdateParam(scsLineUpdateGroup_t* groups, uint32_t nGroups, uint32_t nLines,
                                        const uint8_t* tsTable, uint32_t tsTableSize);

// Serializes groups into the interleave, line-update and extension records, in a buffer that the caller frees.
JOX_API qebResult_t createLineUpdateParam(const scsLineUpdateGroup_t* groups, uint32_t nGroups, uint32_t interleave,
                                          qebBlobData_s* out);

// The builders of the three kinds of sensor. Each delivers the records in a buffer that the caller frees, or leaves the
// outputs alone when the sensor needs none. The first two keep the default tables they used in the calibration block.
JOX_API qebResult_t InitPelloryLineUpdateParam(scsSensorDevice_t* dev, const uint8_t* printParams,
                                               uint32_t printParamsLen, uint8_t** ppOut, uint32_t* pOutLen,
                                               uint32_t cmdType);
JOX_API qebResult_t InitPelloryLineUpdateParam2(scsSensorDevice_t* dev, const uint8_t* printParams,
                                                uint32_t printParamsLen, uint8_t** ppOut, uint32_t* pOutLen,
                                                uint32_t cmdType);
JOX_API qebResult_t InitKeltoLineUpdateParam(scsSensorDevice_t* dev, const uint8_t* printParams,
                                             uint32_t printParamsLen, uint8_t** ppOut, uint32_t* pOutLen,
                                             uint32_t cmdType);

// Writes each of `n` bytes `repeat` times, from position `start` on, into a ring of n x repeat bytes.
JOX_API void expandData(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t repeat, int32_t start);

// Fills in the sizes of the time-slot macros (at most four) that a print configuration defines.
JOX_API qebResult_t FindTsMacroSize(const uint8_t* printParams, uint32_t printParamsLen, uint8_t* macroSizes);

// Packs values, or their differences from the `otp` values if there are any, as a minimum (*pAdjAdd) and an array of
// distances from it, each as narrow as possible. The caller frees the array, which is empty for equal values.
JOX_API qebResult_t lineupdateParamTransformHandler_delta(uint32_t chosenLen, const uint8_t* chosen, uint32_t otpLen,
                                                          const uint8_t* otp, uint8_t* pAdjArrayWidth,
                                                          uint32_t* pAdjSigned, uint32_t* pAdjArraySigned,
                                                          uint8_t* pAdjAdd, qebBlobData_s* out);

// The smallest and the largest byte, and where each first occurs. The index pointers may be null.
JOX_API qebResult_t _findMinMax(uint32_t len, const uint8_t* data, uint8_t* pMin, uint32_t* pMinIndex, uint8_t* pMax,
                                uint32_t* pMaxIndex);

JOX_API uint8_t findnBitsRequired(uint32_t v);

// Puts entry `index`, of at most 8 bits, into a zeroed array that is packed from the least significant bit up.
JOX_API void insertDatum(uint32_t index, uint32_t value, uint32_t nBits, uint8_t* buffer);

JOX_API void printBlobData(const qebBlobData_s* blob, const char* label);
