// The tests that run inside a sensor's own firmware: ROM checksum, memory tests, OTP diagnostic, ATE patches.
#include <algorithm>

#include "joxSensorTest/common/torvTestFrame.h"
#include "joxSensorTest/executionEngine/qebSnsrTestChipSections.h"
#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSensorControl.h"
#include "pal/os/palTime.h"
#include "scs/protocol/qebFwCommand.h"

using namespace snsrTest;

namespace {

enum Value : uint32_t { kValueStatusWord = kFirstMeasuredValue, kValueCount };

constexpr uint32_t kFailMemory = 1;
constexpr uint32_t kStatusSize = 2;
constexpr uint32_t kWordSize = 4;

uint32_t kindOf(uint32_t patchType) { return patchType & 0xFF; }

// 0 for a word that lies outside the data.
uint32_t wordAt(pal::Bytes data, uint32_t position) {
  pal::ByteReader in{data};
  in.seek(uint64_t{position} * kWordSize);
  return in.u32();
}

// Reports the masked first word of a patch's data, and one value for each of the setup's checks.
bool pickValues(const auto& setup, pal::Bytes data, const Results& results, pal::Buffer<int32_t>& checkValues) {
  if (data.size() <= kWordSize) return true;
  results[kValueStatusWord] = static_cast<int32_t>(wordAt(data, 0) & setup.statusAndMask);
  if (setup.checkCount == 0) return true;

  if (!results.check(checkValues.allocate(setup.checkCount), kFailMemory, "allocation fail for pChckRes")) return false;
  std::ranges::transform(setup.checks(), checkValues.begin(), [&](const qebSnsrTestPatchCheck_t& check) {
    return static_cast<int32_t>(shiftRight(wordAt(data, check.position) & check.andMask, check.shift));
  });
  return true;
}

// All of a raw-data block but its last line, in which the two kinds of patch differ.
void beginRawData(const char* name, pal::Bytes data, qebSnsrTestCtx_t& ctx) {
  constexpr uint32_t kLineWidth = 64;
  const auto size = static_cast<uint32_t>(data.size());
  print(ctx, "\n\nStart of %s Raw Data\n", name);
  print(ctx, "Reply Data Size =, %d\n", size);
  if (size == 0) return;
  qebSnsrTestWriteRawSnsrDataToLog2Uint8(data.data(), size, kLineWidth, Title{"%s Patch Reply", name}.text, 0, &ctx);
}

// ---- ROM checksum

namespace rom {

using Setup = qebSnsrTestRomChcksumSetup_t;

enum FailId : uint32_t { kFailLoad = 2, kFailMethod, kFailCommand, kFailFirmware, kFailUnload };

constexpr uint8_t kChecksumCommand = 0x21;
constexpr uint8_t kChecksumSizeByMethod[] = {4, 4, 32, 20};

void logReply(const char* name, pal::Bytes reply, qebSnsrTestCtx_t& ctx) {
  const pal::Bytes checksum = reply.subspan(kStatusSize);
  print(ctx, "\nStart of %s Raw Data\n", name);
  print(ctx, "  FW Reply =, 0x%02x 0x%02x\n", reply[0], reply[1]);
  torvTestWrite1DByteDataToLogFile(checksum.data(), static_cast<uint32_t>(checksum.size()), 1, "Checksum", &ctx);
  print(ctx, "End of %s Raw Data\n", name);
}

bool verify(joxDevice_t* hDevice, const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx) {
  const qebResult_t loaded = qebSnsrTestLoadInternalPatch(setup.patchId, kindOf(setup.patchType), 1, hDevice);
  if (!results.check(loaded, kFailLoad, "load patch error %d\n")) return false;

  const uint32_t method = setup.checkCmd & Setup::kMethodMask;
  if (method >= std::size(kChecksumSizeByMethod)) {
    return results.fail(QEB_RESULT_GEN_INVALID, kFailMethod, "checksum method is not supported\n");
  }
  const uint8_t request[] = {kChecksumCommand, static_cast<uint8_t>(setup.checkCmd)};
  uint8_t reply[kStatusSize + std::ranges::max(kChecksumSizeByMethod)];
  const Answer answer = sendCommand(hDevice, request, {reply, kStatusSize + kChecksumSizeByMethod[method]});
  if (!results.check(answer.result, kFailCommand, "fail patch execute %d\n")) return false;
  if (answer.status != 0) {
    if ((setup.checkCmd & Setup::kReportStatus) != 0) results[kValueStatusWord] = answer.status;
    return results.fail(0, kFailFirmware, "fail patch execute fw status %d\n", answer.status);
  }

  if (!results.check(unloadPatch(hDevice), kFailUnload, "unload patch error %d\n")) return false;
  if (ctx.logs(QEB_SNSR_TEST_LOG_DETAILS)) logReply(setup.hdr.name, answer.bytes, ctx);
  return true;
}

}  // namespace rom

// ---- Patches that run on receipt

namespace autoRun {

using Setup = qebSnsrTestAutoRunPatchSetup_t;

enum FailId : uint32_t { kFailUnload = 2, kFailLoad = 4, kFailFirmware, kFailCheckCount };

void logDiagnosis(const char* name, pal::Bytes reply, qebSnsrTestCtx_t& ctx) {
  constexpr uint32_t kMaxFailures = 10;
  pal::ByteReader in{reply};
  print(ctx, "Start of %s Parsed Raw Data\n", name);
  print(ctx, "  Patch Reply Status =, 0x%04x\n", in.u16());
  const uint32_t failCount = in.u16();
  print(ctx, "  Fail Cout =, %d\n", failCount);
  print(ctx, "  Tests Runs =, 0x%08x\n", in.u32());
  print(ctx, "  Tests Failed =, 0x%08x\n", in.u32());
  for (uint32_t failure = 0; failure < std::min(failCount, kMaxFailures); ++failure) {
    const auto [test, address, expected, actual] = std::array{in.u32(), in.u32(), in.u32(), in.u32()};
    print(ctx, "  Failure %d,  Test Failed =, %d,  Addr =, 0x%08x,  Expected Val =, 0x%08x,  Actual Val =, 0x%08x\n",
          failure, test, address, expected, actual);
  }
  print(ctx, "End of %s Parsed Raw Data\n", name);
}

bool pickCounters(const Setup& setup, const Answer& answer, const Results& results, pal::Buffer<int32_t>& checkValues) {
  pal::ByteReader in = answer.payload();
  const int32_t counters[] = {answer.status, in.u16(), in.i32(), in.i32()};
  if (setup.checkCount != std::size(counters)) {
    return results.fail(QEB_RESULT_GEN_BAD_PARAM, kFailCheckCount,
                        "wrong number of tests specified for otp diag check");
  }
  return results.check(checkValues.assign(counters), kFailMemory, "allocation fail for pChckRes");
}

// Sends the patch as a plain command, so that the host does not take it for resident, and receives its verdict.
bool download(joxDevice_t* hDevice, const Setup& setup, const Results& results, pal::Buffer<>& reply, Answer& answer) {
  const uint8_t* image = nullptr;
  uint32_t imageSize = 0;
  const qebResult_t found =
      qebSnsrTestGetPatchData(setup.patchId, kindOf(setup.patchType), &image, &imageSize, hDevice);
  if (found != QEB_RESULT_OK) return results.fail(found, kFailUnload);

  pal::Buffer<> request;
  if (request.allocate(uint64_t{1} + imageSize) != QEB_RESULT_OK ||
      reply.allocate(setup.replyDataLength) != QEB_RESULT_OK) {
    return results.fail(QEB_RESULT_SYS_OUT_OF_MEMORY, kFailMemory);
  }
  pal::ByteWriter{request}.u8(QEBFW_CMD_PATCH).bytes({image, imageSize});

  answer = sendCommand(hDevice, request, reply);
  if (!results.check(answer.result, kFailLoad, "fail patch to load / run %d\n")) return false;

  // The verdict follows the status and 0 means a pass, so a reply that ends before it has not answered.
  const bool verdictCame = answer.bytes.size() >= std::min(reply.size(), kStatusSize + kWordSize);
  if (answer.status == 0 && !verdictCame) answer.status = Answer::kNoStatus;
  if (answer.status == 0 || (setup.flags & Setup::kSkipFwReplyCheck) != 0) return true;
  return results.fail(answer.status, kFailFirmware, "fail patch execute fw status %d\n", answer.status);
}

void run(joxDevice_t* hDevice, const Setup& setup, const Results& results, pal::Buffer<int32_t>& checkValues,
         qebSnsrTestCtx_t& ctx) {
  const bool unloadFirst = (setup.flags & Setup::kUnloadPatchStart) != 0;
  if (unloadFirst && !results.check(unloadPatch(hDevice), kFailUnload, "unload patch error %d\n")) return;

  pal::Buffer<> reply;
  Answer answer{};
  if (!download(hDevice, setup, results, reply, answer)) return;

  const bool isDiagnostic = (setup.flags & Setup::kOtpDiagnostic) != 0;
  if (ctx.logs(QEB_SNSR_TEST_LOG_DETAILS)) {
    beginRawData(setup.hdr.name, reply, ctx);
    print(ctx, "\nEnd of %s Raw Data\n\n", setup.hdr.name);
    if (isDiagnostic) logDiagnosis(setup.hdr.name, reply, ctx);
  }

  const pal::Bytes words = reply.span().subspan(std::min(reply.size(), kStatusSize));
  const bool picked =
      isDiagnostic ? pickCounters(setup, answer, results, checkValues) : pickValues(setup, words, results, checkValues);
  if (picked && (setup.flags & Setup::kUnloadPatchEnd) != 0) static_cast<void>(unloadPatch(hDevice));
}

}  // namespace autoRun

// ---- Patches that are told to measure

namespace ate {

using Setup = qebSnsrTestAtePatchSetup_t;

enum FailId : uint32_t { kFailLoad = 2, kFailRun, kFailRunStatus, kFailFetch, kFailFetchStatus, kFailReset = 8 };

bool start(joxDevice_t* hDevice, const Setup& setup, const Results& results) {
  const qebResult_t loaded = qebSnsrTestLoadInternalPatch(setup.patchId, kindOf(setup.patchType), 1, hDevice);
  if (!results.check(loaded, kFailLoad, "load patch error %d\n")) return false;

  const uint8_t request[] = {kPatchRun};
  uint8_t reply[kStatusSize];
  const Answer answer = sendCommand(hDevice, request, reply);
  if (!results.check(answer.result, kFailRun, "fail patch execute %d\n")) return false;
  return answer.status == 0 || results.fail(0, kFailRunStatus, "fail patch execute fw status %d\n", answer.status);
}

bool fetch(joxDevice_t* hDevice, const Setup& setup, const Results& results, pal::Buffer<int32_t>& checkValues,
           qebSnsrTestCtx_t& ctx) {
  constexpr uint32_t kReplyHeadSize = 4;
  pal::Buffer<> reply;
  if (reply.allocate(uint64_t{kReplyHeadSize} + setup.replyDataLength) != QEB_RESULT_OK) {
    return results.fail(QEB_RESULT_SYS_OUT_OF_MEMORY, kFailMemory);
  }
  const uint8_t request[] = {kPatchFetch};
  const Answer answer = sendCommand(hDevice, request, reply);
  if (!results.check(answer.result, kFailFetch, "fail read results %d\n")) return false;
  if (answer.status != 0) {
    return results.fail(answer.status, kFailFetchStatus, "fail read results fw status %d\n", answer.status);
  }

  const pal::Bytes data = reply.span().subspan(kReplyHeadSize);
  if ((setup.flags & Setup::kSaveDataToCtx) != 0 &&
      !results.check(ctx.ateReply.assign(data), kFailMemory, "allocation fail for reply storarge in test context\n")) {
    return false;
  }
  if (ctx.logs(QEB_SNSR_TEST_LOG_DETAILS)) {
    beginRawData(setup.hdr.name, data, ctx);
    print(ctx, "End of %s Raw Data\n", setup.hdr.name);
  }
  return pickValues(setup, data, results, checkValues);
}

void run(joxDevice_t* hDevice, const Setup& setup, const Results& results, pal::Buffer<int32_t>& checkValues,
         qebSnsrTestCtx_t& ctx) {
  if ((setup.flags & Setup::kReadOnly) == 0) {
    if (!start(hDevice, setup, results) || (setup.flags & Setup::kRunOnly) != 0) return;
    palSleep(setup.runWaitMs);
  }
  if (!fetch(hDevice, setup, results, checkValues, ctx)) return;

  if ((setup.flags & Setup::kUnloadPatch) != 0) static_cast<void>(unloadPatch(hDevice));
  if ((setup.flags & Setup::kSoftReset) != 0 &&
      results.check(qebSnsrTestResetSensor(hDevice, QEB_SNSR_TEST_RESET_SOFT), kFailReset, "reset error %d\n")) {
    palSleep(setup.resetWaitMs);
  }
}

}  // namespace ate

}  // namespace

uint16_t qebSnsrTestRomChcksumCRC(const qebSnsrTestRomChcksumSetup_t* pSetup) {
  return Crc16{}.u32(pSetup->checkCmd).u32(pSetup->patchId).u8(pSetup->patchType).value();
}

qebResult_t qebSnsrTestRomChcksum(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                  qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<rom::Setup>(hTestInfo);

  int32_t values[kValueCount] = {qebSnsrTestRomChcksumCRC(&setup)};
  rom::verify(hDevice, setup, Results{values}, *pCtx);
  return trace.leave(finishSection(pBin, *pCtx, values));
}

uint16_t qebSnsrTestAutoRunPatchCRC(const qebSnsrTestAutoRunPatchSetup_t* pSetup) {
  Crc16 crc;
  crc.u32(pSetup->flags).u32(pSetup->patchId).u32(pSetup->patchType);
  crc.u32(pSetup->replyDataLength).u32(pSetup->statusAndMask).u8(pSetup->checkCount);
  for (const auto [position, andMask, shift] : pSetup->checks()) crc.u32(position).u32(andMask).u8(shift);
  return crc.value();
}

qebResult_t qebSnsrTestAutoRunPatch(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                    qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<autoRun::Setup>(hTestInfo);
  pCtx->ateReply.reset();

  int32_t values[kValueCount] = {qebSnsrTestAutoRunPatchCRC(&setup)};
  pal::Buffer<int32_t> checkValues;
  autoRun::run(hDevice, setup, Results{values}, checkValues, *pCtx);
  return trace.leave(finishSection(pBin, *pCtx, values, checkValues));
}

uint16_t qebSnsrTestAtePatchCRC(const qebSnsrTestAtePatchSetup_t* pSetup) {
  Crc16 crc;
  crc.u32(pSetup->flags).u32(pSetup->patchId).u32(pSetup->patchType).u32(pSetup->runWaitMs).u32(pSetup->resetWaitMs);
  crc.u32(pSetup->replyDataLength).u32(pSetup->statusAndMask).u8(pSetup->checkCount);
  return add(crc, pSetup->checks()).value();
}

qebResult_t qebSnsrTestAtePatch(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<ate::Setup>(hTestInfo);
  pCtx->ateReply.reset();

  int32_t values[kValueCount] = {qebSnsrTestAtePatchCRC(&setup)};
  pal::Buffer<int32_t> checkValues;
  ate::run(hDevice, setup, Results{values}, checkValues, *pCtx);
  return trace.leave(finishSection(pBin, *pCtx, values, checkValues));
}
