// All frames here are scaled to tenths of a level, and so are the thresholds.
#include "joxSensorTest/common/setups/frameSetups.h"

#include <array>

#include "joxSensorTest/common/setups/testPatchIds.h"

namespace snsrTest::setups {
namespace {

using Collection = qebSnsrTestCollFrmsSetup_t;
using Calibration = qebSnsrTestPxlPxlGpSetup_t;
using FingerDetect = qebSnsrTestFDetScrPatchSetup_t;

constexpr qebSnsrTestBounds_t kWholeFrame{};
constexpr qebSnsrTestRxStdDev_t kEveryRx{};
constexpr qebSnsrTestWhiteNoiseZone_t kNoiseZones[] = {{QEB_SNSR_TEST_INCLUDE_ZONE, kWholeFrame}};

// The whole frame, and then its two rows of three parts.
template <int Columns, int Rows>
constexpr auto kSnrZones = [] {
  constexpr uint8_t kTrimPercent = 5;
  std::array<qebSnsrTestSnrZone_t, 7> zones{};
  zones.fill({QEB_SNSR_TEST_INCLUDE_ZONE, kWholeFrame, kTrimPercent, kTrimPercent});
  for (int part = 0; part < 6; ++part) {
    const int across = part % 3;
    const int down = part / 3;
    zones[1 + part].bounds = {static_cast<uint16_t>(Columns * across / 3),
                              static_cast<int16_t>(Columns * (across + 1) / 3 - 1),
                              static_cast<uint16_t>(Rows * down / 2), static_cast<int16_t>(Rows * (down + 1) / 2 - 1)};
  }
  return zones;
}();

constexpr Collection collection(const char* name, uint32_t flags) {
  return {.hdr = {QEB_SNSR_TEST_COLL_FRMS_TYPE, 1, name},
          .flags = flags | Collection::kUseSavedGpCmd | Collection::kScaleRaw,
          .discardFrames = 1,
          .collectFrames = 30,
          .maxAttempts = 80,
          .centerValue = 1275,
          .scaleMultiply = 10,
          .scaleDivide = 1,
          .stdDevScale = 1};
}

struct Names {
  const char *collNoStim, *baseFrm, *pxlUniform, *whtNs, *collStim, *snr, *pxlRspFrm;
};

constexpr FrameTests frameTests(const Names& names, std::span<const qebSnsrTestSnrZone_t> snrZones) {
  return {.collNoStim = collection(names.collNoStim, Collection::kCalcStdDev),
          .baseFrm = {.hdr = {QEB_SNSR_TEST_BASELINE_FRM_TYPE, 2, names.baseFrm},
                      .bounds = kWholeFrame,
                      .highThreshold = 2300,
                      .lowThreshold = 200,
                      .maxRowFails = 20,
                      .maxColFails = 20,
                      .maxCsctFails = 1,
                      .maxCsctGroups = 4,
                      .maxRowStdDev = 550,
                      .maxColStdDev = 550,
                      .noiseThreshold = 70},
          .pxlUniform = {.hdr = {QEB_SNSR_TEST_PXL_UNIFORM_TYPE, 1, names.pxlUniform},
                         .bounds = {8, -8, 8, -8},
                         .thresholdX10 = 750},
          .whtNs = {.hdr = {QEB_SNSR_TEST_WHITE_NOISE_TYPE, 1, names.whtNs}, .zones = kNoiseZones},
          .collStim = collection(names.collStim, Collection::kStimulus),
          .snr = {.hdr = {QEB_SNSR_TEST_SNR_TYPE, 1, names.snr},
                  .flags = qebSnsrTestSnrSetup_t::kBaselineCorrect | qebSnsrTestSnrSetup_t::kSaveSignal,
                  .centerValueX10 = 1280,
                  .pRxStdDev = &kEveryRx,
                  .zones = snrZones},
          .pxlRspFrm = {.hdr = {QEB_SNSR_TEST_PXL_RESPONSE_TYPE, 2, names.pxlRspFrm},
                        .flags = qebSnsrTestPxlResponseSetup_t::kUseSignalFrame,
                        .bounds = kWholeFrame,
                        .threshold = 3,
                        .maxRowFails = 10,
                        .maxColFails = 10,
                        .maxCsctFails = 3,
                        .maxCsctGroups = 1,
                        .pxlMultiply = 1,
                        .pxlDivide = 10,
                        .centerValue = 128}};
}

}  // namespace

// The scale and the lines are those of the flex table, so that one reference in the OTP serves start-up and test.
constinit const Calibration kPxlPxlGp181{.hdr = {QEB_SNSR_TEST_PXL_PXL_GP_TYPE, 1, "bldPxlPxlGp2_dnm_181"},
                                         .flags = Calibration::kApplyLnaLeft | Calibration::kGetCorrectionData |
                                                  Calibration::kFineTune | Calibration::kScoreCompare,
                                         .coarse = {.discard = 1, .collect = 8, .maxAttempts = 16},
                                         .fine = {.discard = 1, .collect = 8, .maxAttempts = 16},
                                         .minDelta = 6,
                                         .scaleMultiply = 10,
                                         .scaleDivide = 22,
                                         .otpLines = {16, 36, 56, 76, 96},
                                         .scoreLimit = 20,
                                         .scoreDivisor = 800,
                                         .pGpDesc = &kGetPrint181};

constinit const Calibration kPxlPxlGp219{
    .hdr = {QEB_SNSR_TEST_PXL_PXL_GP_TYPE, 1, "bldPxlPxlGp2_dnm_219"},
    .flags = Calibration::kApplyLnaLeft | Calibration::kApplyPgaLeft | Calibration::kSkipPerPixelCal,
    .pGpDesc = &kGetPrint219};

constexpr uint32_t kUnusedFlag = 0x10;
constinit const FingerDetect kFDetScore289{
    .hdr = {QEB_SNSR_TEST_FDET_SCR_PATCH_TYPE, 1, "klt2_6_20_finger_detect_score_patch_test"},
    .flags = FingerDetect::kApplyLnaLeft | FingerDetect::kApplyLnaRight | FingerDetect::kApplyPerPixelCal | kUnusedFlag,
    .pGpDesc = &kGetPrint289,
    .fDetPatchId = patches::kFingerDetectScore620};

constinit const FrameTests kFrames181 =
    frameTests({"collNoStim_dnm_181", "baseFrm_dnm_181", "pxlUniform_dnm_181", "whtNs_dnm_181", "collStim_dnm_181",
                "snr_dnm_181", "pxlRspFrm_dnm_181"},
               kSnrZones<112, 112>);
constinit const FrameTests kFrames219 =
    frameTests({"collNoStim_dnm_219", "baseFrm_dnm_219", "pxlUniform_dnm_219", "whtNs_dnm_219", "collStim_dnm_219",
                "snr_dnm_219", "pxlRspFrm_dnm_219"},
               kSnrZones<144, 144>);
constinit const FrameTests kFrames289 =
    frameTests({"collNoStim_klt2_289", "baseFrm_klt2_289", "pxlUniform_klt2_289", "whtNs_klt2_289", "collStim_klt2_289",
                "snr_klt2_289", "pxlRspFrm_klt2_289"},
               kSnrZones<144, 56>);

constinit const qebSnsrTestGubrinSnrSetup_t kSnrGubrin{
    .hdr = {QEB_SNSR_TEST_GUBRIN_SNR_TYPE, 1, "snr_gubrin"},
    .params = {.frameCount = 30,
               .width = 56,
               .height = 144,
               .rowStart = 4,
               .rowEnd = 140,
               .colStart = 4,
               .colEnd = 52,
               .overall = {.snr = {625, 60}, .signal = {6250, 552}, .noise = {25, 2}},
               .zone = {.snr = {625, 48}, .signal = {6250, 510}, .noise = {25, 2}}}};

}  // namespace snsrTest::setups
