// What the sections that work on frames share: raw captures, the GET_PRINT commands that they hand on to one another,
// and their records in the datalog.
#pragma once

#include "joxSensorTest/common/torvTestGetPrint.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"

namespace snsrTest {

// Captures with one command, and notes what goes wrong in the section's results.
class FrameCapture {
 public:
  struct FailIds {
    uint32_t memory;
    uint32_t geometry;
    uint32_t capture;
  };

  FrameCapture(joxDevice_t* hDevice, qebSnsrTestGpCmd_t& command, const Results& results, FailIds failIds)
      : hDevice_{hDevice}, command_{command}, results_{results}, failIds_{failIds} {}

  // Writes the count of lines into the command. Due before all else.
  bool prepare();
  bool discard(int32_t count);
  // Replaces the collection with an empty one that has room for so many frames.
  bool makeRoom(qebSnsrTestCollFrmsData_t& collection, int32_t frames) const;
  // Captures until the collection holds `target` frames or the attempts are used up. Bad frames are left out.
  bool collect(qebSnsrTestCollFrmsData_t& collection, int32_t target, int32_t maxAttempts, int32_t& attempts);

  int32_t framesIn(const qebSnsrTestCollFrmsData_t& collection) const;
  // The collected frames as one, each below the last.
  torvTestFrameData_t stackOf(const qebSnsrTestCollFrmsData_t& collection) const;

 private:
  uint32_t frameSize() const { return uint32_t{command_.linesPerFrame} * command_.lineLength; }
  bool capture();
  bool isGoodFrame() const;

  joxDevice_t* hDevice_;
  qebSnsrTestGpCmd_t& command_;
  const Results& results_;
  FailIds failIds_;
  pal::Buffer<> pFrameData_;
  uint32_t expectedSize_ = 0;
  uint32_t receivedSize_ = 0;
};

// The sensor cannot end a transfer whose size is a multiple of 64 bytes, so such a frame is asked for with a line more.
constexpr uint16_t linesToAskFor(uint16_t lines, uint16_t lineLength) {
  return static_cast<uint16_t>(uint32_t{lines} * lineLength % 64 == 0 ? lines + 1 : lines);
}

void setLineCount(qebSnsrTestGpCmd_t& command, uint16_t lines);

// Makes `to` a command of these bytes with the geometry of `shape`, a descriptor or another command. After a failure
// it is empty.
[[nodiscard]] qebResult_t copyCommand(qebSnsrTestGpCmd_t& to, uint32_t mode, const auto& shape, pal::Bytes bytes) {
  to = {};
  QEB_CHECK(to.pCmd.assign(bytes));
  to.mode = mode;
  to.colOffset = shape.colOffset;
  to.lineLength = shape.lineLength;
  to.linesPerFrame = shape.linesPerFrame;
  return QEB_RESULT_OK;
}

// Leaves the command's first `length` bytes in the context, for later collections.
bool saveCommand(const qebSnsrTestGpCmd_t& command, uint32_t length, qebSnsrTestCtx_t& ctx, const Results& results,
                 uint32_t failId);

[[nodiscard]] qebResult_t parseCommand(const qebSnsrTestGpCmd_t& command, uint8_t headerLength,
                                       torvTest2DGpInfo_t& info);

// Records of the datalog, written if the request has that option. `format` makes the title from `name`. An empty
// frame is left out.
void logCommand(qebSnsrTestCtx_t& ctx, qebSnsrTestDatalogOption_t option, const qebSnsrTestGpCmd_t& command,
                const char* format, const char* name);
void logFrame(qebSnsrTestCtx_t& ctx, qebSnsrTestDatalogOption_t option, const torvTestFrameData_t& frame,
              const char* format, const char* name);

// The context to give a routine of the frame library, which then describes its work if the request has that option.
inline qebSnsrTestCtx_t* ifLogging(qebSnsrTestCtx_t& ctx, qebSnsrTestDatalogOption_t option) {
  return ctx.logs(option) ? &ctx : nullptr;
}

inline Crc16& add(Crc16& crc, const qebSnsrTestBounds_t& bounds) {
  return crc.u16(bounds.colStart).u16(bounds.colEnd).u16(bounds.rowStart).u16(bounds.rowEnd);
}

}  // namespace snsrTest
