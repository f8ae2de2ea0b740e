// The blocks of a datalog, and the files that go with it. Stations parse this text: its spacing and spelling are fixed.
#pragma once

#include "joxSensorTest/scriptEngine/scriptContext.h"
#include "joxSensorTest/scriptEngine/textSink.h"

// A line of column numbers, then a line for each row. Here and below the title is optional.
JOX_API qebResult_t joxSnsrTestWrite2DDataToLogFile(uint16_t columns, uint16_t rows, const int16_t* values,
                                                    const char* title, joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t joxSnsrTestWrite2DDataToLogFileInt8(uint16_t columns, uint16_t rows, const int8_t* values,
                                                        const char* title, joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t joxSnsrTestWrite2DDataToLogFileUint8(uint16_t columns, uint16_t rows, const uint8_t* values,
                                                         const char* title, joxSnsrTestScriptCtx_t* ctx);

// A line of indexes and a line of values.
JOX_API qebResult_t joxSnsrTestWrite1DByteDataToLogFile(const uint8_t* data, uint32_t count, uint32_t unsignedFlag,
                                                        const char* title, joxSnsrTestScriptCtx_t* ctx);

// Bytes in lines of lineWidth, in hexadecimal if hexFlag is 1.
JOX_API qebResult_t qebSnsrTestWriteRawSnsrDataToLog2(const uint8_t* data, uint32_t length, uint32_t lineWidth,
                                                      const char* title, uint32_t hexFlag, joxSnsrTestScriptCtx_t* ctx);

// What each bin means; which scripts there are, and for which sensors.
JOX_API qebResult_t qebSnsrTestWriteBinDescTableToLog(joxSnsrTestScriptCtx_t* ctx);
JOX_API qebResult_t qebSnsrTestWriteAvailTestIdsToLog(joxSnsrTestScriptCtx_t* ctx);

// Writes those two into a file of their own. A datalog that is open is closed first.
JOX_API qebResult_t qebSnsrTestWriteScriptEngInfoFile(joxSnsrTestScriptCtx_t* ctx);

// Always NOT_IMPLEMENTED.
JOX_API qebResult_t joxSnsrTestGetLogMemory();

namespace scriptEngine {

inline constexpr char kDataFolder[] = "/data/";
inline constexpr char kCopyFolder[] = "/data/log/";

struct Path {
  Path(const char* folder, const char* name) { palSprintf(text, sizeof text, "%s%s", folder, name); }

  char text[PAL_MAX_PATH];
};

// Begins the run's datalog as a draft beside its file, which takes the file's place whole when it is closed, so that a
// run cut short leaves the file as it was. Where the run appends, the draft holds its record alone, which goes at the
// end of the file when it is closed, whole or not at all. False, with the cause in the log, if it cannot be begun.
bool beginDatalog(joxSnsrTestScriptCtx_t& ctx, const char* path, bool append);
// Closes the datalog, if one is open. FILE_WRITE_FAILED, with the file named in the log, if any of its text did not
// reach the file or the file could not be put in place.
[[nodiscard]] qebResult_t closeDatalog(joxSnsrTestScriptCtx_t& ctx);
// Writes this run's record, as the datalog has it so far, into a file of its own, whole; one that cannot be written is
// named in the log and in the datalog. A run without a datalog leaves the copy as it lies, or removes it where the
// run removes the datalog.
void copyDatalog(joxSnsrTestScriptCtx_t& ctx, const char* path);

// Removes the numbered images beside the datalog at the path that this run did not write: for a datalog that the run
// has replaced or removed, whose earlier unit's images they are.
void removeOtherUnitsImages(const joxSnsrTestScriptCtx_t& ctx, const char* datalogPath);

// Creates the folder, its owner's alone, if it is missing; a failure is only traced.
void ensureFolder(const char* folder);

// Whether the script (the one that runs, not the id that asked for it) is one whose datalog stations fetch from
// kCopyFolder.
bool isCopied(int32_t scriptId);

// Saves 2-D data as an image, if the run wants images of that size. One that cannot be written is named in the log
// and in the datalog.
void saveImage(joxSnsrTestScriptCtx_t& ctx, uint16_t columns, uint16_t rows, const int16_t* values);

}  // namespace scriptEngine
