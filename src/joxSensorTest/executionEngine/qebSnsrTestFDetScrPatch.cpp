#include <algorithm>

#include "joxSensorTest/executionEngine/frameCapture.h"
#include "joxSensorTest/executionEngine/qebSnsrTestFrameTests.h"
#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"

using namespace snsrTest;

namespace {

using Setup = qebSnsrTestFDetScrPatchSetup_t;

enum Value : uint32_t { kTestStatus = kFirstMeasuredValue, kScore = 6, kValueCount };

enum FailId : uint32_t {
  kFailMemory = 3,
  kFailStatus = 6,
  kFailNoCommand = 14,
  kFailParse = 16,
  kFailLnaData = 17,
  kFailReplaceLna = 18,
  kFailReplaceCorrections = 19,
};

// The fail ids that the log calls by name.
struct Place {
  uint32_t failId;
  const char* label;
};

constexpr Place kInitialLoad{1, "QEB_SNSR_TEST_FDET_SCORE_PATCH_INITIAL_LOAD_FAIL"};
constexpr Place kPatchLoad{2, "QEB_SNSR_TEST_FDET_SCORE_PATCH_FDETECT_LOAD_FAIL"};
constexpr Place kSetLimit{4, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_SET_LIMIT_TYPE_FAIL"};
constexpr Place kRun{5, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_RUN_FAIL"};
constexpr Place kReadLnaTag{7, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_READ_LNA_TAG_FAIL"};
constexpr Place kReadCalTag{8, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_READ_PER_PIXEL_CAL_FAIL"};
constexpr Place kReadFrame{9, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_READ_FRAME_DATA_FAIL"};
constexpr Place kReadCorrections{10, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_READ_PPC_CORRECTION_FRAME_FAIL"};
constexpr Place kReadLineUpdate{11, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_READ_LINEUPDATE_CORRECTION_FRAME_FAIL"};
constexpr Place kReadScoreData{12, "QEB_SNSR_TEST_FDET_SCORE_PATCH_CMD_READ_SETUP_DATA_FAIL"};
constexpr Place kBuild{15, "QEB_SNSR_TEST_FDET_SCORE_PATCH_BLD_PXLPXL_GP_FAIL"};

constexpr uint8_t kLnaTagItem = 1;
constexpr uint8_t kCorrectionsItem = 6;
constexpr uint32_t kTagHeaderSize = 16;
constexpr uint32_t kFrameHeaderSize = 12;
constexpr uint32_t kBytesPerLogLine = 16;

struct Item {
  uint8_t number;
  const Place& place;
  const char* title;
  uint32_t loggedFrom = 0;
  uint32_t bytesPerLine = kBytesPerLogLine;
};

constexpr Item kItems[] = {
    {kLnaTagItem, kReadLnaTag, "Finger Detect::Read LNA TAG"},
    {2, kReadCalTag, "Finger Detect::Read PPC Calibration Tag"},
    {3, kReadFrame, "Finger Detect::Read Frame"},
    {kCorrectionsItem, kReadCorrections, "Finger Detect::Read PPC Correction Frame"},
    {4, kReadLineUpdate, "Finger Detect::Read Line Update Correction Frame", kFrameHeaderSize, 224},
    {5, kReadScoreData, "Finger Detect::Read Score data"},
};

pal::Bytes after(uint32_t headerSize, pal::Bytes item) {
  return item.subspan(std::min<size_t>(headerSize, item.size()));
}

class PatchRun {
 public:
  PatchRun(joxDevice_t* hDevice, const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx)
      : hDevice_{hDevice}, setup_{setup}, results_{results}, ctx_{ctx} {}

  void run() {
    if (!load(setup_.initialPatchId, kInitialLoad) || !load(setup_.fDetPatchId, kPatchLoad)) return;
    if (!setLimitType() || !runPatch()) return;
    for (const Item& item : kItems) {
      if (!read(item)) return;
    }
    const pal::Bytes offsets = after(kTagHeaderSize, lnaTag_);
    const pal::Bytes corrections = after(kFrameHeaderSize, corrections_);
    const qebResult_t result = qebSnsrTesFDetScrPatchtBldPxlPxlGp(
        hDevice_, &setup_, offsets.data(), static_cast<uint32_t>(offsets.size()), corrections.data(),
        static_cast<uint16_t>(corrections.size()), results_.data(), &ctx_);
    check(result, kBuild, "qebSnsrTesFDetScrPatchtBldPxlPxlGp");
  }

 private:
  bool check(qebResult_t result, const Place& place, const char* call = "qebSnsrTestFDetScrPatchSendCommand") const {
    return result == QEB_RESULT_OK ||
           results_.fail(result, place.failId, "%s Internal location = %d [%s] \n", call, place.failId, place.label);
  }

  bool load(uint32_t patchId, const Place& place) const {
    return patchId == 0 || check(qebSnsrTestLoadInternalPatch(patchId, QEB_SNSR_TEST_PATCH_XE, 1, hDevice_), place,
                                 "qebSnsrTestLoadInternalPatch");
  }

  qebResult_t send(std::initializer_list<uint8_t> command, pal::MutableBytes reply) const {
    return qebSnsrTestFDetScrPatchSendCommand(hDevice_, command.begin(), static_cast<uint32_t>(command.size()),
                                              reply.data(), static_cast<uint32_t>(reply.size()), results_.data());
  }

  void document(pal::Bytes data, const char* title, uint32_t bytesPerLine = kBytesPerLogLine) const {
    if (!ctx_.logs(QEB_SNSR_TEST_LOG_DETAILS)) return;
    qebSnsrTestWriteRawSnsrDataToLog2Uint8(data.data(), static_cast<uint32_t>(data.size()), bytesPerLine, title, 0,
                                           &ctx_);
  }

  bool setLimitType() const {
    uint8_t reply[2] = {};
    if (!check(send({kPatchSetLimitType, kInSystemLimitSet, 0, 0, 0}, reply), kSetLimit)) return false;
    document(reply, "Finger Detect::Set Limit");
    return true;
  }

  bool runPatch() const {
    uint8_t reply[24] = {};
    const qebResult_t result = send({kPatchRun}, reply);
    pal::ByteReader in{reply};
    const uint16_t status = in.u16();
    in.skip(2);
    const int32_t testStatus = in.i32();
    const int32_t score = in.i32();
    // A patch that refuses the unit but has measured it still has data worth logging. Its status stays on record.
    const bool measuredAnyway = status != 0 && testStatus != 0 && score != 0;
    if (!measuredAnyway && !check(result, kRun)) return false;
    document(reply, "Finger Detect::Run");
    results_[kTestStatus] = testStatus;
    results_[kScore] = score;
    return true;
  }

  bool read(const Item& item) {
    constexpr uint32_t kSizeOffset = 6;
    uint8_t sizeReply[8] = {};
    if (!check(send({kPatchItemSize, item.number}, sizeReply), kReadLnaTag)) return false;
    pal::Buffer<> data;
    const uint16_t size = pal::ByteReader{after(kSizeOffset, sizeReply)}.u16();
    if (!results_.check(data.allocate(size), kFailMemory, "Memory allocation failed.\n")) return false;
    if (!check(send({kPatchFetch, item.number}, data), item.place)) return false;

    document(after(item.loggedFrom, data), item.title, item.bytesPerLine);
    if (item.number == kLnaTagItem) {
      lnaTag_ = std::move(data);
    } else if (item.number == kCorrectionsItem) {
      corrections_ = std::move(data);
    }
    return true;
  }

  joxDevice_t* hDevice_;
  const Setup& setup_;
  const Results& results_;
  qebSnsrTestCtx_t& ctx_;
  pal::Buffer<> lnaTag_;
  pal::Buffer<> corrections_;
};

// The first `length` bytes of `data` go into a group.
qebResult_t replace(const torvTest2DGpInfo_t& info, uint32_t group, pal::Bytes data, size_t length) {
  if (data.size() < length) return QEB_RESULT_GEN_BAD_PARAM;
  return torvTestGpRepLnUpGrpPayload(&info, group, data.data(), static_cast<uint32_t>(length));
}

// Every failure is noted. Those of the command's own structure are returned as well.
qebResult_t buildCommand(const Setup& setup, pal::Bytes offsets, pal::Bytes corrections, const Results& results,
                         qebSnsrTestCtx_t& ctx) {
  const qebSnsrTestGpDesc_t& desc = *setup.pGpDesc;
  const auto noted = [&](qebResult_t result, FailId failId, const char* format) {
    results.check(result, failId, format);
    return result;
  };
  qebSnsrTestGpCmd_t gpCmd{};
  torvTest2DGpInfo_t info{};
  if (!results.check(copyCommand(gpCmd, 0, desc, desc.command()), kFailMemory, "gpCmd allocation fail\n")) {
    return QEB_RESULT_OK;
  }
  QEB_CHECK(noted(parseCommand(gpCmd, desc.headerLength, info), kFailParse, "torvTestGet2DGpInfoFromCmd error %d\n"));

  for (const auto& [flag, group] :
       {std::pair{Setup::kApplyLnaLeft, desc.lnaLeftGroup}, {Setup::kApplyLnaRight, desc.lnaRightGroup}}) {
    if ((setup.flags & flag) == 0) continue;
    // The patch's offsets are trusted only on a unit whose OTP has some.
    if (ctx.lnaOffsetTag.size() < info.linesPerFrame) {
      results.fail(QEB_RESULT_GEN_BAD_PARAM, kFailLnaData, "No / wrong LNA Offset data from OTP \n");
      return QEB_RESULT_OK;
    }
    QEB_CHECK(noted(replace(info, group, offsets, info.linesPerFrame), kFailReplaceLna,
                    "Error replacing LNA offset data (%d) \n"));
  }
  if ((setup.flags & Setup::kApplyPerPixelCal) != 0) {
    QEB_CHECK(noted(replace(info, desc.firstPerPixelGroup, corrections, corrections.size()), kFailReplaceCorrections,
                    "Error replacing Per Pixel Cal data (%d) \n"));
  }
  setLineCount(gpCmd, linesToAskFor(info.qntyLines, info.lineLength));

  const char* name = setup.hdr.name;
  const bool savesAnyway = (setup.flags & Setup::kSkipPerPixelCal) != 0;
  if (!savesAnyway) {
    logCommand(ctx, QEB_SNSR_TEST_LOG_CALCULATED, gpCmd, "%s Finger Detect Score Patch Pxl-pxl Cal Gp", name);
  }
  const bool saves = savesAnyway || !results.failed();
  if (saves && !saveCommand(gpCmd, desc.cmdLength, ctx, results, kFailMemory)) return QEB_RESULT_OK;
  logCommand(ctx, QEB_SNSR_TEST_LOG_DETAILS, gpCmd, "%s Saved ", name);
  return QEB_RESULT_OK;
}

}  // namespace

uint16_t qebSnsrTestFDetScrPatchCRC(const qebSnsrTestFDetScrPatchSetup_t* pSetup) {
  return pSetup != nullptr ? Crc16{}.u32(pSetup->flags).value() : Crc16::kSeed;
}

qebResult_t qebSnsrTestFDetScrPatchSendCommand(joxDevice_t* hDevice, const uint8_t* command, uint32_t commandLength,
                                               uint8_t* reply, uint32_t replyLength, int32_t* values) {
  pal::Trace trace{kSystemExec};
  if (command == nullptr || reply == nullptr || values == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  const Answer answer = sendCommand(hDevice, {command, commandLength}, {reply, replyLength});
  QEB_TRY_OR(trace, warn, answer.result, "joxTestSendCommand failed with return value %s\n");
  if (answer.status != 0) {
    Results{{values, kValueCount}}.fail(answer.status, kFailStatus);
    return trace.leave(static_cast<qebResult_t>(answer.status));
  }
  return trace.leave(answer.bytes.size() == replyLength ? QEB_RESULT_OK : QEB_RESULT_GEN_ERROR);
}

qebResult_t qebSnsrTesFDetScrPatchtBldPxlPxlGp(joxDevice_t* hDevice, const qebSnsrTestFDetScrPatchSetup_t* pSetup,
                                               const uint8_t* pLnaOffsetTagData, uint32_t lnaOffsetTagDataLen,
                                               const uint8_t* pPerPixelCalData, uint16_t perPixelCalDataLen,
                                               int32_t* values, qebSnsrTestCtx_t* pSnsrTestCtx) {
  pal::Trace trace{kSystemExec};
  const std::pair<bool, const char*> refusals[] = {
      {hDevice == nullptr, "hDevice is null\n"},
      {pSetup == nullptr, "pSetup is null\n"},
      {pLnaOffsetTagData == nullptr, "pLnaOffsetTagData is null\n"},
      {lnaOffsetTagDataLen == 0, "lnaOffsetTagDataLen is zero\n"},
      {pPerPixelCalData == nullptr, "pPerPixelCalData is null\n"},
      {perPixelCalDataLen == 0, "perPixelCalDataLen is zero\n"},
      {pSnsrTestCtx == nullptr, "pSnsrTestCtx is null\n"},
      {values == nullptr, "values is null\n"},
  };
  for (const auto& [refused, why] : refusals) {
    if (refused) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, why);
  }
  if (pSetup->pGpDesc == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "No get print command specified\n");
  return trace.leave(buildCommand(*pSetup, {pLnaOffsetTagData, lnaOffsetTagDataLen},
                                  {pPerPixelCalData, perPixelCalDataLen}, Results{{values, kValueCount}},
                                  *pSnsrTestCtx));
}

qebResult_t qebSnsrTestFDetScrPatch(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                    qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<Setup>(hTestInfo);
  int32_t values[kValueCount] = {};
  const Results results{values};
  if (setup.pGpDesc == nullptr) {
    results.fail(QEB_RESULT_GEN_BAD_PARAM, kFailNoCommand, "No get print command specified\n");
  } else {
    results[kValueSetupCrc] = qebSnsrTestFDetScrPatchCRC(&setup);
    PatchRun{hDevice, setup, results, *pCtx}.run();
  }
  return trace.leave(finishSection(pBin, *pCtx, values));
}
