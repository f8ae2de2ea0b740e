// The area sensor's tests, which run as patches in its boot loader.
#include <algorithm>

#include "jox/joxContext.h"
#include "joxSensorTest/executionEngine/qebSnsrTestChipSections.h"
#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSensorControl.h"
#include "pal/os/palTime.h"
#include "scs/device/scsIdentity.h"
#include "scs/protocol/scsSystemCommands.h"

using namespace snsrTest;

namespace {

using Command = qebSnsrTestBldrCommand_t;
using Setup = qebSnsrTestBldrAtePatchSetup_t;

enum Value : uint32_t { kValueRunStatus = kFirstMeasuredValue, kValueRunWord, kValueCount };

enum FailId : uint32_t {
  kFailEnter = 1,
  kFailExit,
  kFailReset,
  kFailPatchData,
  kFailDownload,
  kFailRun = 9,
  kFailFirmware,
  kFailFrame1,
  kFailFrame2,
  kFailDebug,
  kFailMemory,
  kFailFrame1Missing,
  kFailFrame2Missing,
};

// What the steps for the two frames differ in.
struct FrameSteps {
  Setup::Flags read;
  Setup::Flags keep;
  Setup::Flags log;
  Command Setup::*command;
  Frame Findings::*kept;
  FailId failRead;
  FailId failMissing;
  const char* missingText;
};

constexpr FrameSteps kFrame1{Setup::kReadFrame1,   Setup::kKeepFrame1, Setup::kLogFrame1,  &Setup::frame1,
                             &Findings::ateFrame1, kFailFrame1,        kFailFrame1Missing, "pFrame1Data is NULL\n"};
constexpr FrameSteps kFrame2{Setup::kReadFrame2,   Setup::kKeepFrame2, Setup::kLogFrame2,  &Setup::frame2,
                             &Findings::ateFrame2, kFailFrame2,        kFailFrame2Missing, "pFrame2Data is NULL\n"};

struct FrameReply {
  uint16_t cols;
  uint16_t rows;
  pal::Bytes values;  // empty if the reply does not hold them all
};

FrameReply parseFrame(pal::Bytes reply) {
  pal::ByteReader in{reply};
  in.skip(sizeof(uint32_t));
  const auto cols = static_cast<uint16_t>(in.u32());
  const auto rows = static_cast<uint16_t>(in.u32());
  return {cols, rows, in.bytes(uint64_t{cols} * rows * sizeof(int16_t))};
}

// One run of a setup. Each step returns whether the next may follow.
class Run {
 public:
  Run(joxDevice_t* hDevice, const Setup& setup, qebSnsrTestCtx_t& ctx) : hDevice_{hDevice}, setup_{setup}, ctx_{ctx} {}

  qebResult_t execute(qebSnsrTestBin_t* pBin) {
    values_[kValueSetupCrc] = qebSnsrTesBldrAtePatchCRC(&setup_);
    // If a step fails, no later section may judge the frames of an earlier unit in place of this one's.
    if (asks(Setup::kKeepFrame1)) ctx_.ateFrame1.reset();
    if (asks(Setup::kKeepFrame2)) ctx_.ateFrame2.reset();

    if (enterBootLoader() && loadPatch() && runPatch() && handleFrame(kFrame1) && handleFrame(kFrame2)) {
      handleDebugData();
    }
    exitBootLoader();
    QEB_CHECK(result_);
    return finishSection(pBin, ctx_, values_, checkValues_);
  }

 private:
  bool asks(Setup::Flags step) const { return (setup_.flags & step) != 0; }
  bool logs() const { return ctx_.logs(QEB_SNSR_TEST_LOG_CALCULATED); }
  scsSensor_t* sensor() const { return jox::sensorOf(hDevice_); }

  bool succeeded(qebResult_t result, const char* call) const {
    if (result != QEB_RESULT_OK) log_.warn("%s failed result = %d [%s] \n", call, result, DbgQebResult(result));
    return result == QEB_RESULT_OK;
  }

  // For a call without which the section cannot run.
  bool require(qebResult_t result, const char* call, FailId failId) {
    result_ = result;
    return succeeded(result, call) || results_.fail(result, failId);
  }

  bool allocated(qebResult_t result) { return results_.check(result, kFailMemory, "Memory allocation failed.\n"); }

  // The reply keeps its capacity, filled up with zeros; `length` tells how much of it came.
  bool send(const Command& command, FailId failId, pal::Buffer<>& reply, uint32_t& length) {
    if (!allocated(reply.allocate(command.replyCapacity))) return false;
    result_ = sendBldrAtePatchCommand(hDevice_, command.bytes.data(), static_cast<uint32_t>(command.bytes.size()),
                                      reply.size(), reply.data(), &length, values_, failId);
    return result_ == QEB_RESULT_OK;
  }

  bool enterBootLoader() {
    if (!asks(Setup::kEnterBootLoader)) return true;
    log_.status("%s Entering Bootloader Mode\n", setup_.hdr.name);
    return require(scsSensorEnterBootLoaderMode(sensor()), "scsSensorEnterBootLoaderMode", kFailEnter) &&
           require(joxDeviceHardReset(hDevice_), "joxDeviceHardReset", kFailReset) &&
           require(awaitSensor(hDevice_), "scsSensorGetVersion", kFailReset);
  }

  bool loadPatch() {
    if (!asks(Setup::kLoadPatch)) return true;
    log_.status("Looking up patch ID %d\n", setup_.patchId);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const qebResult_t found = qebSnsrTestGetPatchData(setup_.patchId, QEB_SNSR_TEST_PATCH_XE, &data, &size, hDevice_);
    if (!require(found, "qebSnsrTestGetPatchData", kFailPatchData)) return false;
    const qebBlobData_s image = pal::blobOf({data, size});
    return require(scsSensorDownloadBootLoaderPatch(sensor(), &image), "scsSensorDownloadBootLoaderPatch",
                   kFailDownload);
  }

  bool runPatch() {
    if (!asks(Setup::kRunPatch)) return true;
    pal::Buffer<> reply;
    uint32_t length = 0;
    if (!send(setup_.run, kFailRun, reply, length)) return false;
    pal::ByteReader in{reply};
    values_[kValueRunStatus] = in.i32();
    values_[kValueRunWord] = in.i32();
    palSleep(setup_.runWaitMs);
    return true;
  }

  bool handleFrame(const FrameSteps& steps) {
    const Command& command = setup_.*steps.command;
    pal::Buffer<> reply;
    uint32_t length = 0;
    if (asks(steps.read) && !send(command, steps.failRead, reply, length)) return false;
    if (!asks(steps.keep) && !asks(steps.log)) return true;
    if (!asks(steps.read)) return results_.fail(QEB_RESULT_GEN_NULL_POINTER, steps.failMissing, steps.missingText);

    const FrameReply frame = parseFrame(reply.span().first(length));
    if (frame.values.empty()) {
      // A firmware status that was noted says more than this does.
      if (!results_.failed()) results_.fail(QEB_RESULT_GEN_BAD_PARAM, steps.failRead, "Incomplete frame\n");
      return true;
    }
    if (asks(steps.keep) && !keepFrame(frame, ctx_.*steps.kept)) return false;
    if (asks(steps.log) && logs()) logFrame(frame, command.label);
    return true;
  }

  bool keepFrame(const FrameReply& frame, Frame& kept) {
    if (!allocated(kept.allocate(frame.cols, frame.rows))) return false;
    pal::ByteReader in{frame.values};
    for (int16_t& value : kept.values()) value = in.i16();
    return true;
  }

  void logFrame(const FrameReply& frame, const char* label) {
    print(ctx_, "Start of %s %s Data:\n", setup_.hdr.name, label);
    pal::ByteWriter out = appendRecord(ctx_, QEB_SNSR_TEST_RECORD_2D_INT16, 4 + frame.values.size(), Room::kReserved);
    out.u16(frame.rows).u16(frame.cols).bytes(frame.values);
    print(ctx_, "End of %s %s Data:\n\n", setup_.hdr.name, label);
  }

  void handleDebugData() {
    pal::Buffer<> reply;
    uint32_t length = 0;
    if (!asks(Setup::kReadDebugData) || !send(setup_.debug, kFailDebug, reply, length)) return;
    if (!asks(Setup::kParseDebugData)) return;
    if (logs()) logDebugData(reply);
    if (setup_.checkCount == 0 || !allocated(checkValues_.allocate(setup_.checkCount))) return;

    // A position is bounded as if it counted words, but picks a byte. The limits of the stations are made for that.
    std::ranges::transform(setup_.checks(), checkValues_.begin(), [&](const qebSnsrTestPatchCheck_t& check) {
      if (check.position > reply.size() / 4 || reply.empty()) return 0;
      return static_cast<int32_t>(shiftRight(reply[check.position] & check.andMask, check.shift & 0xFF));
    });
  }

  void logDebugData(const pal::Buffer<>& data) {
    constexpr uint32_t kHeadSize = 12;
    constexpr uint32_t kLineWidth = 16;
    constexpr uint32_t kHexadecimal = 1;
    const auto tableSize = static_cast<uint32_t>(setup_.decodeTable.size());
    const uint64_t size = uint64_t{kHeadSize} + data.size() + tableSize;

    if (tableSize != 0) {
      print(ctx_, "Start of %s Debug Data:\n", setup_.hdr.name);
      pal::ByteWriter out = appendRecord(ctx_, QEB_SNSR_TEST_RECORD_PATCH_DEBUG, size, Room::kReserved);
      out.u32(setup_.debugKind).u32(data.size()).u32(tableSize).bytes(data).bytes(setup_.decodeTable);
      print(ctx_, "End of %s Debug Data:\n\n", setup_.hdr.name);
    } else {
      print(ctx_, "Start of %s Debug Data:", setup_.hdr.name);
      pal::ByteWriter out = appendRecord(ctx_, QEB_SNSR_TEST_RECORD_RAW_DATA, size, Room::kReserved);
      out.u32(data.size()).u32(kLineWidth).u32(kHexadecimal).bytes(data);
      print(ctx_, "\nEnd of %s Debug Data:\n\n", setup_.hdr.name);
    }
  }

  // Runs after any failure too. Its own failures show only as the fail id, but one that the link caused still has the
  // section run again: the sensor may have been left in its boot loader.
  void exitBootLoader() {
    if (!asks(Setup::kExitBootLoader)) return;
    log_.status("%s Exiting Bootloader Mode\n", setup_.hdr.name);
    int32_t& failId = values_[kValueFailId];
    if (!leaving(scsSensorExitBootLoaderMode(sensor()), "scsSensorExitBootLoaderMode")) failId = kFailExit;
    if (!leaving(joxDeviceHardReset(hDevice_), "joxDeviceHardReset")) failId = kFailReset;
    if (!leaving(awaitSensor(hDevice_), "scsSensorGetVersion")) failId = kFailReset;
  }

  bool leaving(qebResult_t result, const char* call) const {
    noteLinkFailure(result);
    return succeeded(result, call);
  }

  static constexpr const char* kFunction = "qebSnsrTestBldrAtePatch";

  joxDevice_t* hDevice_;
  const Setup& setup_;
  qebSnsrTestCtx_t& ctx_;
  pal::Log log_{kSystemExec, kFunction};
  qebResult_t result_ = QEB_RESULT_OK;  // a failure here takes the place of the result record
  int32_t values_[kValueCount] = {};
  Results results_{values_, kFunction};
  pal::Buffer<int32_t> checkValues_;
};

}  // namespace

qebResult_t sendBldrAtePatchCommand(joxDevice_t* hDevice, const uint8_t* command, uint32_t commandLength,
                                    uint32_t replyCapacity, uint8_t* reply, uint32_t* replyLength, int32_t* values,
                                    uint32_t failId) {
  pal::Trace trace{kSystemExec};
  if (command == nullptr || reply == nullptr || replyLength == nullptr || values == nullptr) {
    return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  }
  const Results results{{values, kFirstMeasuredValue}};
  const Answer answer = sendCommand(hDevice, {command, commandLength}, {reply, replyCapacity});
  if (answer.result != QEB_RESULT_OK) {
    results.fail(answer.result, failId, "joxTestSendCommand failed result = %d [%s] - internal fail location: %d\n",
                 answer.result, DbgQebResult(answer.result), failId);
    return trace.leave(answer.result);
  }

  *replyLength = static_cast<uint32_t>(answer.bytes.size());
  if (answer.status != 0) {
    results.fail(answer.status, kFailFirmware, "joxTestSendCommand failed fw result = %d\n", answer.status);
  }
  return trace.leave(QEB_RESULT_OK);
}

uint16_t qebSnsrTesBldrAtePatchCRC(const qebSnsrTestBldrAtePatchSetup_t* pSetup) {
  Crc16 crc;
  crc.u32(pSetup->flags).u32(pSetup->reserved).u32(pSetup->debugKind).u8(pSetup->checkCount);
  return add(crc, pSetup->checks()).value();
}

qebResult_t qebSnsrTestBldrAtePatch(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                    qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  return trace.leave(Run{hDevice, setupOf<Setup>(hTestInfo), *pCtx}.execute(pBin));
}

void qebSnsrTestGubrinBldrPatchDummyFunction() {}
