// Scanlines: their header, the sensor clock in it, and the packing of their samples.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "dliUtil/dliCircBuffer.h"
#include "dliUtil/dliFlexInfo.h"

constexpr uint32_t DLI_LINE_HEADER_LENGTH = 8;
constexpr uint32_t DLI_MAX_LINE_SAMPLES = 420;

// How the samples of a line map to pixels, in the order in which the sensor reads them.
struct dliTimeslotTable_t {
  uint32_t defaultBits;  // sample width of a line whose header names none
  uint32_t sampleCount;
  uint8_t sampleBits[DLI_MAX_LINE_SAMPLES];
  uint16_t sampleIndex[DLI_MAX_LINE_SAMPLES];
};

struct qebSensorLineHeader_t {
  uint16_t sensorTime;  // the sensor's clock at this line
  uint16_t sensorWord;
  uint8_t startCode[2];
  uint8_t hdrBits76;  // bits 7-6, 4 and 2-0 of header byte 6
  uint8_t hdrBit4;
  uint8_t hdrBits20;
  uint8_t hdrByte7;
};

// Where pack4bitRow and unpack4bitRow keep a sample's four bits.
enum dliNibbleMode_t : uint32_t {
  DLI_NIBBLES_LOW = 0,           // samples 0..15, the first in the byte's high half
  DLI_NIBBLES_HIGH = 1,          // samples 0..240, the first in the byte's high half
  DLI_NIBBLES_HIGH_SWAPPED = 2,  // unpacking only: samples 0..240, the first in the byte's low half
};

// Fills the sample table of a variant. Only the Pellory line format is known, and it does not read `tsData`.
JOX_API qebResult_t ProcessTimeslotTable(const uint8_t* tsData, uint32_t tsSize, uint32_t bitsPerSample,
                                         const dliFlexInfo_t* pFlexInfo, dliTimeslotTable_t* pTable);
JOX_API qebResult_t ProcessPelloryTimeslotTable(const uint8_t* tsData, uint32_t tsSize, uint32_t bitsPerSample,
                                                const dliFlexInfo_t* pFlexInfo, dliTimeslotTable_t* pTable);

// Writes the header and one byte for each of the table's samples to `dst`; `scale4` maps 4-bit samples to 64..184.
// Returns the bytes that the raw line takes with its padding, or 0, with nothing written, when the source is too short
// for its samples or their width is not 1 to 8.
JOX_API uint32_t UnpackLineRT(const uint8_t* src, uint32_t srcLength, uint8_t* dst, const dliTimeslotTable_t* pTable,
                              uint32_t useTableBits, uint32_t scale4);

// Sets the pixels in the ranges to mid grey. `pixels` points behind the header.
JOX_API void ApplyInterpolateRangesToLine(uint8_t* pixels, const dliInterpolateRanges_t* ranges);

// Packs 2n samples into n bytes.
JOX_API void pack4bitRow(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t mode);
// Unpacks n samples from n / 2 bytes; `dst` may overlay `src`.
JOX_API void unpack4bitRow(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t mode);

JOX_API void qebParseSensorHeader(const uint8_t* header, qebSensorLineHeader_t* pOut);

// Extends the header's 16-bit clock to the running 32-bit one, counting its wraps in the high half.
JOX_API void keep32BitSensorTime(uint16_t* pPrev16, uint16_t* pLast16, uint32_t* pTime32,
                                 const qebSensorLineHeader_t* pHeader);

// a - b on the 16-bit clock.
JOX_API uint32_t subtract16bitTime(uint16_t a, uint16_t b);

// Clock ticks from the buffered line of age `index` to `now`; 0 when there is no such line.
JOX_API uint32_t getElapsedTimeForBufferedScan(const qebCircBuffer_t* pCircBuffer, uint16_t now, uint32_t index);
