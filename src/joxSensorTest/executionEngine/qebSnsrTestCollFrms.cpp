#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/executionEngine/frameCapture.h"
#include "joxSensorTest/executionEngine/qebSnsrTestFrameTests.h"

using namespace snsrTest;

namespace {

using Setup = qebSnsrTestCollFrmsSetup_t;

enum Value : uint32_t { kDiscarded = kFirstMeasuredValue, kAttempts, kFramesHeld, kValueCount };

enum FailId : uint32_t {
  kFailMemory = 1,
  kFailCommand = 2,
  kFailCapture = 7,
  kFailTooFewFrames = 8,
  kFailAverage = 11,
  kFailRawAverage = 16,
  kFailNoSavedCommand = 17,
};

constexpr uint32_t kModeOfSetupCommand = 1;

class Collection {
 public:
  Collection(joxDevice_t* hDevice, const Setup& setup, const Results& results, qebSnsrTestCtx_t& ctx)
      : setup_{setup},
        results_{results},
        ctx_{ctx},
        capture_{hDevice, gpCmd_, results, {kFailMemory, kFailCommand, kFailCapture}} {}

  void run() {
    pal::ScopeExit dropFrames{[this] { ctx_.collFrmsData = {}; }};
    const qebResult_t result = qebSnsrTestCollFrmsGetGpCmd(&setup_, results_.data(), kValueCount, &gpCmd_, &ctx_);
    if (!results_.check(result, kFailCommand, "qebSnsrTestCollFrmsGetGpCmd \n") || results_.failed()) return;
    if (!capture_.prepare() || !collect()) return;
    if (has(Setup::kSkipCalculation)) return dropFrames.dismiss();

    if (!has(Setup::kUseSavedGpCmd)) logCommand(ctx_, QEB_SNSR_TEST_LOG_DETAILS, gpCmd_, "%s Data Collection", name());
    torvTestFrameData_t raw = capture_.stackOf(ctx_.collFrmsData);
    logFrame(ctx_, QEB_SNSR_TEST_LOG_FRAMES, raw, "%s Concatenated Raw Data", name());
    if (!has(Setup::kIgnoreCollectionError) && !holdsAtLeast(setup_.collectFrames)) return;
    if (has(Setup::kCalcRawAverage) && !averageRaw(raw)) return;
    reduce(raw);
  }

 private:
  bool has(Setup::Flags flag) const { return (setup_.flags & flag) != 0; }
  const char* name() const { return setup_.hdr.name; }

  bool holdsAtLeast(int32_t frames) const {
    const int32_t held = results_[kFramesHeld];
    return held >= frames || results_.fail(0, kFailTooFewFrames, "not enough frame data %d\n", held);
  }

  bool collect() {
    qebSnsrTestCollFrmsData_t& frames = ctx_.collFrmsData;
    int32_t target = setup_.collectFrames;
    if (has(Setup::kContinueCollection)) {
      target = capture_.framesIn(frames) + setup_.discardFrames;
    } else {
      if (!capture_.discard(setup_.discardFrames)) return false;
      results_[kDiscarded] = std::max<int32_t>(setup_.discardFrames, 0);
      if (!capture_.makeRoom(frames, has(Setup::kCenterIsTotalFrames) ? setup_.centerValue : target)) return false;
    }
    int32_t attempts = 0;
    if (!capture_.collect(frames, target, setup_.maxAttempts, attempts)) return false;
    results_[kAttempts] = attempts;
    results_[kFramesHeld] = capture_.framesIn(frames);
    return holdsAtLeast(1);
  }

  bool allocate(Frame& frame, const char* failure) const {
    const auto columns = static_cast<uint16_t>(gpCmd_.lineLength - gpCmd_.colOffset);
    return results_.check(frame.allocate(columns, gpCmd_.linesPerFrame), kFailMemory, failure);
  }

  bool averageRaw(const torvTestFrameData_t& raw) const {
    Frame& kept = has(Setup::kStimulus) ? ctx_.stimRawAvFrame : ctx_.noStimRawAvFrame;
    kept.reset();
    Frame average;
    if (!allocate(average, "pAvFrame(Raw)->pData allocation fail \n")) return false;
    const qebResult_t result =
        torvTestCalcAvStdevFrameDataInt16(&raw, gpCmd_.linesPerFrame, gpCmd_.colOffset, &average, nullptr, 1);
    if (!results_.check(result, kFailRawAverage, "torvTestCalcAvStdevFrameDataInt16 error %d\n")) return false;
    logFrame(ctx_, QEB_SNSR_TEST_LOG_CALCULATED, average, "%s Raw Data Av Frame", name());
    kept = std::move(average);
    return true;
  }

  torvTestFrameAvParams_t reduction() const {
    return {.linesPerFrame = gpCmd_.linesPerFrame,
            .colOffset = gpCmd_.colOffset,
            .decode = has(Setup::kDecode),
            .decodeStart = gpCmd_.colOffset,
            .decodeEnd = static_cast<uint16_t>(gpCmd_.lineLength - 1),
            .scaleRaw = has(Setup::kScaleRaw),
            .rawMult = setup_.scaleMultiply,
            .rawDiv = setup_.scaleDivide,
            .stdDevScale = setup_.stdDevScale,
            .lineCenter = has(Setup::kLineAverage),
            .lnCntrCalcStart = static_cast<uint16_t>(setup_.avStartPxl),
            .lnCntrCalcEnd = static_cast<uint16_t>(setup_.avEndPxl),
            .lnCntrApplyStart = static_cast<uint16_t>(setup_.corrStartPxl),
            .lnCntrApplyEnd = static_cast<uint16_t>(setup_.corrEndPxl),
            .lnCntrTarget = setup_.centerValue,
            .scaleCalc = has(Setup::kScaleCalculated),
            .calcMult = setup_.scaleMultiply,
            .calcDiv = setup_.scaleDivide};
  }

  // The context gets the frames only when they are complete: one of zeros would pass for a pixel array without noise.
  void reduce(torvTestFrameData_t& raw) const {
    Frame& keptAverage = has(Setup::kStimulus) ? ctx_.stimAvFrame : ctx_.noStimAvFrame;
    Frame& keptStdDev = has(Setup::kStimulus) ? ctx_.stimStdDevFrame : ctx_.noStimStdDevFrame;
    keptAverage.reset();
    keptStdDev.reset();

    Frame average;
    Frame stdDev;
    pal::Buffer<int16_t> pTempMem;
    if (!allocate(average, "pAvFrame->pData allocation fail \n")) return;
    if (has(Setup::kCalcStdDev) && !allocate(stdDev, "pStdevFrame->pData allocation fail \n")) return;
    if (stdDev && has(Setup::kLineAverage) &&
        !results_.check(pTempMem.allocate(valuesOf(raw).size() + average.values().size()), kFailMemory,
                        "pTempMem allocation fail \n")) {
      return;
    }

    qebSnsrTestCtx_t* log = ifLogging(ctx_, QEB_SNSR_TEST_LOG_CALCULATED);
    if (log != nullptr) print(ctx_, "%s Calculated Data", name());
    const torvTestFrameAvParams_t params = reduction();
    const qebResult_t result =
        torvTestSensorFrameDataToAvStdevInt16(&raw, &params, &average, stdDev ? &stdDev : nullptr, pTempMem.data(),
                                              static_cast<uint32_t>(pTempMem.span().size_bytes()), log);
    if (!results_.check(result, kFailAverage, "torvTestSensorFrameDataToAvStdevInt16 error %d\n")) return;
    keptAverage = std::move(average);
    keptStdDev = std::move(stdDev);
    if (log != nullptr && has(Setup::kDecode)) {
      logFrame(ctx_, QEB_SNSR_TEST_LOG_FRAMES, raw, "%s Sensor Data After Adv. Sig. Proc.", name());
    }
  }

  const Setup& setup_;
  const Results& results_;
  qebSnsrTestCtx_t& ctx_;
  qebSnsrTestGpCmd_t gpCmd_{};
  FrameCapture capture_;
};

bool chooseCommand(const Setup& setup, const Results& results, qebSnsrTestGpCmd_t& command, qebSnsrTestCtx_t& ctx) {
  constexpr const char* kNoMemory = "gpCmd allocation fail \n";
  if ((setup.flags & Setup::kUseSavedGpCmd) != 0) {
    const qebSnsrTestGpCmd_t& saved = ctx.savedGpCmd;
    if (saved.pCmd.empty()) {
      return results.fail(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, kFailNoSavedCommand, "no saved get print \n");
    }
    return results.check(copyCommand(command, saved.mode, saved, saved.pCmd), kFailMemory, kNoMemory);
  }

  const qebSnsrTestCollGpDesc_t* own = setup.pGpDesc;
  if (own == nullptr) {
    return results.fail(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, kFailCommand, "no get print specified \n");
  }
  if (!results.check(copyCommand(command, kModeOfSetupCommand, *own, own->command()), kFailMemory, kNoMemory)) {
    return false;
  }
  return (setup.flags & Setup::kSaveGpCmd) == 0 || saveCommand(command, own->cmdLength, ctx, results, kFailMemory);
}

}  // namespace

uint16_t qebSnsrTestCollFrmsCRC(const qebSnsrTestCollFrmsSetup_t* pSetup) {
  Crc16 crc;
  if (pSetup == nullptr) return crc.value();
  crc.u32(pSetup->flags).u32(pSetup->getDataWaitTime);
  crc.u16(pSetup->discardFrames).u16(pSetup->collectFrames).u16(pSetup->maxAttempts).u16(pSetup->centerValue);
  crc.u16(pSetup->avStartPxl).u16(pSetup->avEndPxl).u16(pSetup->corrStartPxl).u16(pSetup->corrEndPxl);
  crc.u16(pSetup->scaleMultiply).u16(pSetup->scaleDivide).u16(pSetup->advProcStartPxl).u16(pSetup->advProcEndPxl);
  crc.u8(pSetup->stdDevScale);
  if (const qebSnsrTestCollGpDesc_t* desc = pSetup->pGpDesc) {
    crc.u16(desc->linesPerFrame).u16(desc->lineLength).u8(desc->colOffset).bytes(desc->command());
  }
  return crc.value();
}

qebResult_t qebSnsrTestCollFrmsGetGpCmd(const qebSnsrTestCollFrmsSetup_t* pSetup, int32_t* values, uint32_t valueCount,
                                        qebSnsrTestGpCmd_t* pGpCmd, qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (pSetup == nullptr || values == nullptr || valueCount < kFirstMeasuredValue || pGpCmd == nullptr ||
      pCtx == nullptr) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "bad input parameter\n");
  }
  chooseCommand(*pSetup, Results{{values, valueCount}}, *pGpCmd, *pCtx);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestCollFrms(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                                qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
  const auto& setup = setupOf<Setup>(hTestInfo);
  int32_t values[kValueCount] = {qebSnsrTestCollFrmsCRC(&setup)};
  Collection{hDevice, setup, Results{values}, *pCtx}.run();
  return trace.leave(finishSection(pBin, *pCtx, values));
}
