// Writing records into the reply.
//
// What does not fit is dropped whole, and the test goes on. Only a lost result record has a consequence: it fails the
// step, since nobody will judge its values.
#pragma once

#include <cstdarg>

#include "joxSensorTest/executionEngine/qebSnsrTestContext.h"
#include "pal/os/palString.h"

// Appends to the open text record, or opens one. Any other record closes it, and so does the second function.
JOX_API qebResult_t qebSnsrTestWriteDatalog(const char* text, qebSnsrTestCtx_t* pCtx);
JOX_API qebResult_t qebSnsrTestCloseLastStrInDatalog(qebSnsrTestCtx_t* pCtx);

// Appends the `size` bytes of a record that the caller has built, and rounds its dataLen up to a multiple of 4.
JOX_API qebResult_t qebSnsrTestWriteDataLogBinary(qebSnsrTestBinDataLog_t* pBinHdr, uint32_t size, uint32_t useFull,
                                                  qebSnsrTestCtx_t* pCtx);

// One result record of up to three runs of values; a null run is empty.
JOX_API qebResult_t qebSnsrTestWriteTestResultToBinary(uint32_t count1, const int32_t* values1, uint32_t count2,
                                                       const int32_t* values2, uint32_t count3, const int32_t* values3,
                                                       qebSnsrTestCtx_t* pCtx);

// Asks the script engine to print the running setup here.
JOX_API qebResult_t qebSnsrTestWriteInsertSetupToBinary(qebSnsrTestCtx_t* pCtx);

// Bytes, and a GET_PRINT command, each between a start line and an end line.
JOX_API qebResult_t qebSnsrTestWriteRawSnsrDataToLog2Uint8(const uint8_t* pData, uint32_t length, uint32_t lineWidth,
                                                           const char* pLabel, uint32_t hexFlag,
                                                           qebSnsrTestCtx_t* pCtx);
JOX_API qebResult_t qebSnsrTestWriteGpCmdDatalog(const uint8_t* pCmdData, uint16_t cmdLength, uint8_t kind,
                                                 const char* pLabel, qebSnsrTestCtx_t* pCtx);

namespace snsrTest {

// Points the context at an empty record area of `capacity` bytes.
void openDatalog(qebSnsrTestCtx_t& ctx, uint8_t* records, uint32_t capacity);

// A formatted text of at most 511 characters.
void print(qebSnsrTestCtx_t& ctx, const char* format, ...) PAL_PRINTF(2);
void vprint(qebSnsrTestCtx_t& ctx, const char* format, va_list arguments);

enum class Room { kShared, kReserved };  // kReserved may also use the end of the area, which texts leave free

// Adds a record and returns the writer of its payload. If there is no room, the writer has failed and does nothing.
pal::ByteWriter appendRecord(qebSnsrTestCtx_t& ctx, qebSnsrTestDatalogType_t type, uint64_t payloadSize,
                             Room room = Room::kShared);

// A record's title, such as Title{"%s Patch Reply", name}.text
struct Title {
  Title(const char* format, const char* name);

  char text[200];
};

}  // namespace snsrTest
