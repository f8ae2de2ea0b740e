// A text dump of a GET_PRINT's parameter records, for engineering tools. Labels end in "=," and values are separated
// by commas, so that a spreadsheet reads it. Whatever does not fit in the data given is left out.
#pragma once

#include <jox/qebTypes.h>

#include <cstdio>

#include "dliUtil/scsTimeSlotTable.h"
#include "pal/os/palBytes.h"

struct scsGpDecodeOptions_t {
  // Where to start decoding the time-slot table: at the smaller of those that are not negative.
  int32_t tsDecodeStartA;
  int32_t tsDecodeStartB;
  int32_t linesPerFrame;  // without it the line-update records cannot be decoded
};

// Writes each record of a list: its header, its data in hex and, for the kinds below, what the data mean.
JOX_API qebResult_t scsSensorDecodeGpParamListToFile(const uint8_t* pCmdData, uint32_t length,
                                                     const scsGpDecodeOptions_t* pOptions, FILE* file);

// Each of these takes the data of one record.
JOX_API qebResult_t scsSensorDecodeGpRegList16ToFile(const uint8_t* pCmdData, uint32_t length, FILE* file);
JOX_API qebResult_t scsSensorDecodeGpRegList32ToFile(const uint8_t* pCmdData, uint32_t length, FILE* file);
JOX_API qebResult_t scsSensorDecodeGpFingerDetectToFile(const uint8_t* pCmdData, uint32_t length, FILE* file);
JOX_API qebResult_t scsSensorDecodeTsTblToFile(const uint8_t* pCmdData, uint32_t length, uint16_t start, FILE* file);
JOX_API qebResult_t scsSensorDecodeGpLineUpdateToFile(const uint8_t* pCmdData, uint32_t length, uint32_t linesPerFrame,
                                                      FILE* file);
JOX_API qebResult_t scsSensorDecodeGpLineUpdateXfromToFile(const uint8_t* pCmdData, uint32_t length,
                                                           uint32_t linesPerFrame, FILE* file);

// The pieces that the factory datalog's dump shares with this one.
namespace scs {

// Where the two dumps differ. Each has its own readers.
struct LineUpdateStyle {
  void (*printArray)(FILE* file, pal::Bytes array, uint32_t lines, uint32_t bits);
  const char* adjustWidthLine;
};

void printHexRows(FILE* file, pal::Bytes data);
void printTsInstruction(FILE* file, const scsTsTblInstr_t& instr);
void printLineUpdate(FILE* file, pal::Bytes data, uint32_t linesPerFrame, const LineUpdateStyle& style);
void printLineTransforms(FILE* file, pal::Bytes data, uint32_t linesPerFrame, const LineUpdateStyle& style);

}  // namespace scs
