#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/executionEngine/frameCapture.h"
#include "joxSensorTest/executionEngine/qebSnsrTestFrameTests.h"

using namespace snsrTest;

namespace {

using Setup = qebSnsrTestPxlPxlGpSetup_t;

enum Value : uint8_t {
  kCoarseCounts = kFirstMeasuredValue,  // discarded, attempts, good
  kFineCounts = kCoarseCounts + 3,
  kPlainScore = kFineCounts + 3,
  kScore,
  kScoreLimit,
  kScorePassed,
  kLineScores,
  kValueCount = kLineScores + TORV_TEST_PPC_SCORE_LINES,
};

enum FailId : uint32_t {
  kFailMemory = 1,
  kFailNoCommand = 2,
  kFailParse = 3,
  kFailSize = 4,
  kFailOtpData = 5,  // the LNA offsets, or the reference lines
  kFailReplaceLna = 6,
  kFailPgaData = 7,
  kFailReplacePga = 8,
  kFailCapture = 9,
  kFailTooFewFrames = 10,
  kFailAverage = 11,
  kFailCorrections = 12,
  kFailRatios = 13,
  kFailScore = 16,
};

struct OffsetTag {
  pal::Buffer<> Findings::*data;
  FailId missing;
  FailId notReplaced;
  const char* missingText;
};

constexpr OffsetTag kLna{&Findings::lnaOffsetTag, kFailOtpData, kFailReplaceLna,
                         "No / wrong LNA Offset data from OTP \n"};
constexpr OffsetTag kPga{&Findings::pgaOffsetTag, kFailPgaData, kFailReplacePga,
                         "No / wrong PGA Offset data from OTP \n"};

struct OffsetCopy {
  Setup::Flags flag;
  const OffsetTag& tag;
  uint8_t qebSnsrTestGpDesc_t::*group;
};

constexpr OffsetCopy kOffsetCopies[] = {
    {Setup::kApplyLnaLeft, kLna, &qebSnsrTestGpDesc_t::lnaLeftGroup},
    {Setup::kApplyLnaRight, kLna, &qebSnsrTestGpDesc_t::lnaRightGroup},
    {Setup::kApplyPgaLeft, kPga, &qebSnsrTestGpDesc_t::pgaLeftGroup},
    {Setup::kApplyPgaRight, kPga, &qebSnsrTestGpDesc_t::pgaRightGroup},
};

struct ScoreMethod {
  Setup::Flags flag;
  decltype(&torvTestCalcPerPxl5LnCalVarFromOTP) calculate;
  uint32_t columnStep;  // of the reference
  Value firstValue;
  uint32_t valueCount = 1;
};

constexpr ScoreMethod kScoreMethods[] = {
    {Setup::kScoreCompare, torvTestCalcPerPxl5LnCalVarFromOTP, 1, kPlainScore},
    {Setup::kScoreSubtractDc, torvTestCalcPerPxl5LnCalVarFromOTP_2, 1, kScore},
    {Setup::kScoreSubtractDcWithStep, torvTestCalcPerPxl5LnCalVarFromOTP_3, 2, kScore},
    {Setup::kScorePerLine, torvTestCalcPerPxl5LnCalVarFromOTP_5lineEach, 1, kLineScores, TORV_TEST_PPC_SCORE_LINES},
};

constexpr uint32_t kAnyScore =
    Setup::kScoreCompare | Setup::kScoreSubtractDc | Setup::kScoreSubtractDcWithStep | Setup::kScorePerLine;
constexpr uint32_t kPlainScoreDivisor = 4096;
constexpr uint32_t kLate222ScoreLimit = 10;

// A version word of the module-test information: the version in the low three bytes, the revision in the top one.
constexpr uint32_t kMtVersionMask = 0xFFFFFF;
constexpr uint32_t kMtRevisionShift = 24;

constexpr uint32_t kLate222FlexId = 222;

// Modules of flex 222 that went through the later revisions of the module test have a score limit of their own.
bool isLate222(const Findings& findings) {
  pal::ByteReader info{findings.mtInfo};
  const auto revisionAbove = [&](uint32_t part, uint32_t version, uint32_t revision) {
    const uint32_t partWord = info.u32();
    const uint32_t versionWord = info.u32();
    return partWord == part && (versionWord & kMtVersionMask) == version && versionWord >> kMtRevisionShift > revision;
  };
  return findings.flexId == kLate222FlexId && revisionAbove(0x06005505, 0x119, 9) &&
         revisionAbove(0x60008005, 0x133, 3);
}

class Calibration {
 public:
  Calibration(joxDevice_t* hDevice, const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx)
      : hDevice_{hDevice}, setup_{setup}, results_{results}, ctx_{ctx} {}

  void run() {
    if (!loadCommand() || !copyOffsets()) return;
    const bool calibrated = has(Setup::kSkipPerPixelCal) ? maySkip() : calibrate();
    if (calibrated && !save()) return;
    logCommand(ctx_, QEB_SNSR_TEST_LOG_DETAILS, gpCmd_, "%s Saved", name());
  }

 private:
  bool has(uint32_t anyOf) const { return (setup_.flags & anyOf) != 0; }
  const char* name() const { return setup_.hdr.name; }

  bool loadCommand() {
    const qebSnsrTestGpDesc_t* desc = setup_.pGpDesc;
    if (desc == nullptr) {
      return results_.fail(QEB_RESULT_GEN_BAD_PARAM, kFailNoCommand, "No get print command specified\n");
    }
    return results_.check(copyCommand(gpCmd_, 0, *desc, desc->command()), kFailMemory, "gpCmd allocation fail \n") &&
           results_.check(parseCommand(gpCmd_, desc->headerLength, info_), kFailParse,
                          "torvTestGet2DGpInfoFromCmd error %d\n");
  }

  bool copyOffsets() const {
    for (const auto& [flag, tag, group] : kOffsetCopies) {
      if (!has(flag)) continue;
      const pal::Buffer<>& offsets = ctx_.*tag.data;
      if (offsets.size() < info_.linesPerFrame) {
        return results_.fail(QEB_RESULT_GEN_BAD_PARAM, tag.missing, tag.missingText);
      }
      const qebResult_t result =
          torvTestGpRepLnUpGrpPayload(&info_, setup_.pGpDesc->*group, offsets.data(), info_.linesPerFrame);
      if (!results_.check(result, tag.notReplaced, "Error replacing LNA offset data (%d) \n")) return false;
    }
    return true;
  }

  // A score that was asked for is measured or refused, for 0 would read as a perfect one.
  bool maySkip() const {
    return !has(kAnyScore) || results_.fail(QEB_RESULT_GEN_BAD_PARAM, kFailScore, "no corrections to score\n");
  }

  bool calibrate() {
    if (!allocate(ppcFrame_, "ppcFrame") || !average(ppcFrame_, setup_.coarse, kCoarseCounts, "%s Initial Data")) {
      return false;
    }
    const bool keepsCorrections = has(Setup::kGetCorrectionData | Setup::kFineTuneWithPixelCheck);
    if (keepsCorrections && !allocate(ppcCorrFrame_, "ppcCorrFrame")) return false;
    if (!writeCorrections(0, nullptr, "%s Initial Correction Values")) return false;

    const bool tunes = has(Setup::kFineTune | Setup::kFineTuneWithPixelCheck);
    if (tunes && !fineTune()) return false;
    return (!tunes && !has(kAnyScore)) || compareWithOtp();
  }

  bool allocate(Frame& frame, const char* frameName) const {
    const auto columns = static_cast<uint16_t>(std::max(gpCmd_.lineLength - gpCmd_.colOffset, 0));
    const qebResult_t result = frame.allocate(columns, gpCmd_.linesPerFrame);
    return result == QEB_RESULT_OK || results_.fail(result, kFailMemory, "%s allocation fail \n", frameName);
  }

  bool average(Frame& frame, const qebSnsrTestFrameCounts_t& counts, Value firstValue, const char* titleFormat) {
    qebSnsrTestGp2CollParams_t params{.flags = setup_.flags,
                                      .discardCount = counts.discard,
                                      .averageCount = counts.collect,
                                      .maxAttempts = counts.maxAttempts,
                                      .idxDiscarded = firstValue,
                                      .idxAttempts = static_cast<uint8_t>(firstValue + 1),
                                      .idxGood = static_cast<uint8_t>(firstValue + 2)};
    palSprintf(params.title, sizeof params.title, titleFormat, name());
    qebSnsrTestBldGp2CollAvFr(hDevice_, &gpCmd_, &frame, &params, results_.data(), &ctx_);
    return !results_.failed();
  }

  bool writeCorrections(uint32_t flags, const Frame* ratios, const char* titleFormat) {
    const torvTestPpcLnUpdParams_t params{flags | (has(Setup::kRotateLines) ? TORV_TEST_PPC_ROTATE_LINES : 0),
                                          setup_.pGpDesc->firstPerPixelGroup, setup_.scaleMultiply, setup_.scaleDivide};
    const qebResult_t result =
        torvTest2dGpPerPixelCalLnUpdate(&info_, &ppcFrame_, &params, ppcCorrFrame_ ? &ppcCorrFrame_ : nullptr, ratios);
    if (!results_.check(result, kFailCorrections, "torvTest2dGpPerPixelCalLnUpdate error %d\n")) return false;
    logFrame(ctx_, QEB_SNSR_TEST_LOG_CALCULATED, ppcCorrFrame_, titleFormat, name());
    return true;
  }

  // Measures how far the first corrections really moved each pixel, and corrects it again by that gain.
  bool fineTune() {
    Frame ppcFrameFine;
    Frame ratioFrame_x100;
    if (!allocate(ppcFrameFine, "ppcFrameFine") || !average(ppcFrameFine, setup_.fine, kFineCounts, "%s Fine Tune") ||
        !allocate(ratioFrame_x100, "ratioFrame_x100")) {
      return false;
    }
    const bool extrapolates = has(Setup::kFineTuneWithPixelCheck);
    const torvTestPpcRatioParams_t params{extrapolates ? TORV_TEST_PPC_EXTRAPOLATE : 0, setup_.scaleMultiply,
                                          setup_.scaleDivide, setup_.minDelta};
    const qebResult_t result =
        torvTest2dGpPpcRatioCalc(&ppcFrame_, &ppcFrameFine, &ppcCorrFrame_, &ratioFrame_x100, &params);
    if (!results_.check(result, kFailRatios, "torvTest2dGpPpcRatioCalc error %d\n")) return false;
    logFrame(ctx_, QEB_SNSR_TEST_LOG_CALCULATED, ratioFrame_x100, "%s Corr Ratio Values (x100)", name());
    return writeCorrections(extrapolates ? TORV_TEST_PPC_USE_CORRECTIONS : 0, &ratioFrame_x100,
                            "%s Fine Correction Values");
  }

  bool compareWithOtp() {
    for (const ScoreMethod& method : kScoreMethods) {
      if (!has(method.flag)) continue;
      if (ctx_.hpfBaselineTag.size() != TORV_TEST_PPC_SCORE_LINES * ppcFrame_.cols / method.columnStep) {
        results_.fail(QEB_RESULT_GEN_BAD_PARAM, kFailOtpData, "No / wrong PPC comparison data from OTP \n");
      } else if (!score(method)) {
        return false;
      }
    }
    logFrame(ctx_, QEB_SNSR_TEST_LOG_CALCULATED, otpLines_, "%s", "5-line score OTP");
    logFrame(ctx_, QEB_SNSR_TEST_LOG_CALCULATED, calLines_, "%s", "5-line score Frame");
    logCommand(ctx_, QEB_SNSR_TEST_LOG_CALCULATED, gpCmd_, "%s Pxl-Pxl Cal Gp", name());
    return !results_.failed();
  }

  bool score(const ScoreMethod& method) {
    torvTestPpcScoreParams_t params{
        .scoreDivisor = method.flag == Setup::kScoreCompare ? kPlainScoreDivisor : setup_.scoreDivisor,
        .lineCount = TORV_TEST_PPC_SCORE_LINES};
    std::ranges::copy(setup_.otpLines, params.lineIndex);
    const auto* reference = reinterpret_cast<const int8_t*>(ctx_.hpfBaselineTag.data());
    uint32_t scores[TORV_TEST_PPC_SCORE_LINES] = {};
    const qebResult_t result = method.calculate(&ppcCorrFrame_, reference, ctx_.hpfBaselineTag.size(), &params, scores);
    adopt(otpLines_, params.otpLines);
    adopt(calLines_, params.calLines);
    if (!results_.check(result, kFailScore, "PPC comparison score error %d\n")) return false;

    std::copy_n(scores, method.valueCount, &results_[method.firstValue]);
    if (method.firstValue == kScore) {
      const bool ownLimit = method.flag == Setup::kScoreSubtractDc && isLate222(ctx_);
      const uint32_t limit = ownLimit ? kLate222ScoreLimit : setup_.scoreLimit;
      results_[kScoreLimit] = static_cast<int32_t>(limit);
      results_[kScorePassed] = scores[0] <= limit ? 1 : 0;
    }
    return true;
  }

  static void adopt(Frame& owner, const torvTestFrameData_t& frame) {
    owner.reset();
    static_cast<torvTestFrameData_t&>(owner) = frame;
  }

  bool save() const {
    const int32_t trim = has(Setup::kTrimCommand) ? setup_.trimBytes : 0;
    if (trim < 0 || trim >= gpCmd_.cmdLength()) {
      return results_.fail(QEB_RESULT_GEN_BAD_PARAM, kFailSize, "cannot trim %d bytes from the command\n", trim);
    }
    return saveCommand(gpCmd_, gpCmd_.cmdLength() - trim, ctx_, results_, kFailMemory);
  }

  joxDevice_t* hDevice_;
  const Setup& setup_;
  const Results& results_;
  qebSnsrTestCtx_t& ctx_;
  qebSnsrTestGpCmd_t gpCmd_{};
  torvTest2DGpInfo_t info_{};
  Frame ppcFrame_;      // the average without any correction
  Frame ppcCorrFrame_;  // the corrections, if the setup keeps them
  Frame otpLines_;
  Frame calLines_;
};

bool collectAverage(joxDevice_t* hDevice, qebSnsrTestGpCmd_t& command, torvTestFrameData_t* average,
                    const qebSnsrTestGp2CollParams_t& params, const Results& results, qebSnsrTestCtx_t& ctx) {
  if (!hasData(average) || average->rows != command.linesPerFrame ||
      average->cols != command.lineLength - command.colOffset) {
    return results.fail(QEB_RESULT_GEN_BAD_PARAM, kFailSize, "pAvFrame Wrong Size \n");
  }
  FrameCapture capture{hDevice, command, results, {kFailMemory, kFailSize, kFailCapture}};
  if (!capture.prepare() || !capture.discard(params.discardCount)) return false;
  results[params.idxDiscarded] = params.discardCount;

  qebSnsrTestCollFrmsData_t& frames = ctx.collFrmsData;
  int32_t attempts = 0;
  if (!capture.makeRoom(frames, params.averageCount) ||
      !capture.collect(frames, params.averageCount, params.maxAttempts, attempts)) {
    return false;
  }
  const int32_t good = capture.framesIn(frames);
  results[params.idxAttempts] = attempts;
  results[params.idxGood] = good;
  const auto tooFew = [&] {
    return results.fail(QEB_RESULT_GEN_BUFFER_TOO_SMALL, kFailTooFewFrames, "not enough frame data\n");
  };
  if (good == 0) return tooFew();

  const torvTestFrameData_t raw = capture.stackOf(frames);
  logCommand(ctx, QEB_SNSR_TEST_LOG_RAW_VALUES, command, "%s", params.title);
  logFrame(ctx, QEB_SNSR_TEST_LOG_FRAMES, raw, "%s Concatenated Raw Data", params.title);
  if (good < params.averageCount && (params.flags & Setup::kIgnoreCollectionError) == 0) return tooFew();

  const qebResult_t result =
      torvTestCalcAvStdevFrameDataInt16(&raw, command.linesPerFrame, command.colOffset, average, nullptr, 1);
  if (!results.check(result, kFailAverage, "torvTestCalcAvStdevFrameDataInt16 error %d\n")) return false;
  logFrame(ctx, QEB_SNSR_TEST_LOG_CALCULATED, *average, "%s Raw Data Av Frame", params.title);
  return true;
}

}  // namespace

uint16_t qebSnsrTestBldPxlPxlGp2CRC(const qebSnsrTestPxlPxlGpSetup_t* pSetup) {
  Crc16 crc;
  if (pSetup == nullptr) return crc.value();
  crc.u32(pSetup->flags).u32(pSetup->getDataWaitTime);
  for (const auto& counts : {pSetup->coarse, pSetup->fine}) {
    crc.u8(counts.discard).u8(counts.collect).u8(counts.maxAttempts);
  }
  crc.u16(pSetup->minDelta).u32(pSetup->scaleMultiply).u32(pSetup->scaleDivide).u16(pSetup->trimBytes);
  crc.bytes(pSetup->otpLines).u8(0).u16(0);
  if (const qebSnsrTestGpDesc_t* desc = pSetup->pGpDesc) {
    crc.u16(desc->linesPerFrame).u16(desc->lineLength).u8(desc->colOffset).u8(desc->headerLength).u8(desc->rxGroup);
    crc.u8(desc->lnaLeftGroup).u8(desc->lnaRightGroup).u8(desc->pgaLeftGroup).u8(desc->pgaRightGroup);
    crc.u8(desc->firstPerPixelGroup).u16(0).u16(desc->cmdLength).bytes(desc->command());
  }
  return crc.value();
}

qebResult_t qebSnsrTestBldGp2CollAvFr(joxDevice_t* hDevice, qebSnsrTestGpCmd_t* pGpCmd, torvTestFrameData_t* pAvFrame,
                                      const qebSnsrTestGp2CollParams_t* pParams, int32_t* values,
                                      qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (pGpCmd == nullptr || pParams == nullptr || values == nullptr || pCtx == nullptr ||
      std::max({pParams->idxDiscarded, pParams->idxAttempts, pParams->idxGood}) >= kValueCount) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "bad input parameter\n");
  }
  collectAverage(hDevice, *pGpCmd, pAvFrame, *pParams, Results{{values, kValueCount}}, *pCtx);
  pCtx->collFrmsData = {};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestBldPxlPxlGp2(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                    qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<Setup>(hTestInfo);
  int32_t values[kValueCount] = {qebSnsrTestBldPxlPxlGp2CRC(&setup)};
  Calibration{hDevice, setup, Results{values}, *pCtx}.run();
  return trace.leave(finishSection(pBin, *pCtx, values));
}
