#include "joxSensorTest/executionEngine/frameCapture.h"

#include <jox/joxTest.h>

#include <algorithm>

#include "joxSensorTest/common/getPrintLayout.h"

namespace snsrTest {
namespace {

constexpr uint32_t kRowNumberOffset = 2;  // in a line's header
constexpr uint32_t kSpareBytes = 300;     // so that a frame that is too long shows as such

}  // namespace

bool FrameCapture::prepare() {
  if (command_.linesPerFrame < 2 || command_.lineLength <= command_.colOffset || frameSize() > UINT16_MAX ||
      command_.cmdLength() < kHeaderWithId) {
    return results_.fail(QEB_RESULT_GEN_BAD_PARAM, failIds_.geometry, "unusable frame of %d lines of %d bytes\n",
                         command_.linesPerFrame, command_.lineLength);
  }
  const uint16_t lines = linesToAskFor(command_.linesPerFrame, command_.lineLength);
  setLineCount(command_, lines);
  expectedSize_ = uint32_t{lines} * command_.lineLength;
  return results_.check(pFrameData_.allocate(expectedSize_ + kSpareBytes), failIds_.memory,
                        "pFrameData allocation fail \n");
}

bool FrameCapture::capture() {
  std::ranges::fill(pFrameData_, 0);
  const qebBlobData_s request = command_.pCmd.blob();
  qebBlobData_s data = pFrameData_.blob();
  const qebResult_t result = joxTestGetPrintBulkSaveReqGp(hDevice_, &request, &data, nullptr, command_.mode);
  receivedSize_ = data.length;
  return (result == QEB_RESULT_OK && receivedSize_ != 0) ||
         results_.fail(result, failIds_.capture, "qebTestGetPrintBulk error %d\n", result);
}

// The last line but one must carry its own number; chips differ in which of two bytes holds it.
bool FrameCapture::isGoodFrame() const {
  const uint32_t number = command_.linesPerFrame - 1U;
  const uint8_t* field = &pFrameData_[(number - 1) * command_.lineLength + kRowNumberOffset];
  if (command_.mode == JOX_TEST_MODE_LINE_AVERAGE) return field[0] == number;
  return receivedSize_ == expectedSize_ && (field[0] == number || field[1] == number);
}

bool FrameCapture::discard(int32_t count) {
  for (int32_t done = 0; done < count; ++done) {
    if (!capture()) return false;
  }
  return true;
}

bool FrameCapture::makeRoom(qebSnsrTestCollFrmsData_t& collection, int32_t frames) const {
  collection = {};
  const int32_t mostFrames = UINT16_MAX / command_.linesPerFrame;  // a stack counts its rows in 16 bits
  return results_.check(collection.pData.allocate(uint64_t{frameSize()} * std::clamp(frames, 0, mostFrames)),
                        failIds_.memory, "collFrmsData.pData allocation fail \n");
}

bool FrameCapture::collect(qebSnsrTestCollFrmsData_t& collection, int32_t target, int32_t maxAttempts,
                           int32_t& attempts) {
  for (attempts = 0; attempts < maxAttempts && framesIn(collection) < target; ++attempts) {
    if (!capture()) return false;
    if (!isGoodFrame() || collection.pData.size() - collection.count < frameSize()) continue;
    std::copy_n(pFrameData_.begin(), frameSize(), &collection.pData[collection.count]);
    collection.count += frameSize();
  }
  return true;
}

int32_t FrameCapture::framesIn(const qebSnsrTestCollFrmsData_t& collection) const {
  return static_cast<int32_t>(collection.count / frameSize());
}

torvTestFrameData_t FrameCapture::stackOf(const qebSnsrTestCollFrmsData_t& collection) const {
  const auto rows = static_cast<uint16_t>(framesIn(collection) * command_.linesPerFrame);
  return {command_.lineLength, rows, collection.pData.data()};
}

void setLineCount(qebSnsrTestGpCmd_t& command, uint16_t lines) {
  pal::ByteWriter out{command.pCmd};
  out.seek(kLineCountOffset);
  out.u16(lines);
}

bool saveCommand(const qebSnsrTestGpCmd_t& command, uint32_t length, qebSnsrTestCtx_t& ctx, const Results& results,
                 uint32_t failId) {
  return results.check(copyCommand(ctx.savedGpCmd, command.mode, command, command.pCmd.span().first(length)), failId,
                       "gpCmd to test context allocation fail \n");
}

qebResult_t parseCommand(const qebSnsrTestGpCmd_t& command, uint8_t headerLength, torvTest2DGpInfo_t& info) {
  info = {command.pCmd.data(), command.cmdLength(), headerLength};
  return torvTestGet2DGpInfoFromCmd(&info);
}

void logCommand(qebSnsrTestCtx_t& ctx, qebSnsrTestDatalogOption_t option, const qebSnsrTestGpCmd_t& command,
                const char* format, const char* name) {
  if (!ctx.logs(option)) return;
  qebSnsrTestWriteGpCmdDatalog(command.pCmd.data(), command.cmdLength(), kHeaderWithId, Title{format, name}.text, &ctx);
}

void logFrame(qebSnsrTestCtx_t& ctx, qebSnsrTestDatalogOption_t option, const torvTestFrameData_t& frame,
              const char* format, const char* name) {
  if (ctx.logs(option)) torvTestWrite2DDataToLogFile(&frame, Title{format, name}.text, &ctx);
}

}  // namespace snsrTest
