// The sections by themselves, on a simulated sensor: what they measure, and what they report when they cannot.
#include "joxSensorTest/common/setups/frameSetups.h"
#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"
#include "tests/joxSensorTest/frames/framesTest.h"
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

using namespace snsrTest::setups;
using testing::_;
using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Ge;
using testing::Le;
using Collection = qebSnsrTestCollFrmsSetup_t;
using Calibration = qebSnsrTestPxlPxlGpSetup_t;

auto between(int low, int high) { return AllOf(Ge(low), Le(high)); }

class FrameSections : public CoreTest {
 protected:
  // With the tags that the OTP section would have left.
  void mount(const sim::Model& model) {
    start(model);
    ASSERT_OK(ctx.lnaOffsetTag.assign(pal::Bytes{sim::otpRecord(QEB_SNSR_TEST_EXT_TAG_LNA_OFFSET)}.subspan(4)));
    ASSERT_OK(ctx.hpfBaselineTag.assign(pal::Bytes{sim::otpRecord(QEB_SNSR_TEST_EXT_TAG_HPF_BASELINE)}.subspan(4)));
  }
  void mount(std::string_view name) { mount(sim::model(name)); }

  // The record's values after the CRC; none if there is no record.
  Values run(const auto& setup) {
    log.restart();
    qebSnsrTestExecTestSection(openDevice(), &setup.hdr, &bin, &ctx);
    return log.read().outcome();
  }

  // The result and the fail id.
  Values failureOf(const auto& setup) {
    Values values = run(setup);
    if (!values.empty()) values.resize(2);
    return values;
  }

  static Collection fewFrames(Collection setup, uint32_t moreFlags = 0) {
    setup.flags |= moreFlags;
    setup.collectFrames = 6;
    setup.maxAttempts = 8;
    return setup;
  }

  static void setDefects(const sim::Defects& defects) { sim::setFaults({.defects = defects}); }

  static void fill(snsrTest::Frame& frame, uint16_t cols, uint16_t rows, auto levelOfRow) {
    ASSERT_OK(frame.allocate(cols, rows));
    for (size_t i = 0; i < frame.values().size(); ++i) frame.pData[i] = levelOfRow(i / cols);
  }

  Datalog log;
  qebSnsrTestCtx_t& ctx = log.ctx;
  qebSnsrTestBin_t bin{};
};

TEST_F(FrameSections, FineTuningFlattensPixelsWhoseGainIsAFifthOff) {
  sim::Model model = sim::model("factory-square");
  model.frontEnd.hpfGainTenths = 18;
  mount(model);
  const auto worstPixel = [&] {
    EXPECT_THAT(run(fewFrames(kFrames181.collNoStim)), ElementsAre(0, 0, 1, 6, 6));
    const auto [low, high] = std::ranges::minmax(ctx.noStimAvFrame.values());
    return std::max(1280 - low, high - 1280) / 10;
  };

  Calibration coarseOnly = kPxlPxlGp181;
  coarseOnly.flags &= ~Calibration::kFineTune;
  const Values coarse = run(coarseOnly);
  EXPECT_GT(coarse.at(8), 0) << "the score is measured without fine tuning too";
  EXPECT_GE(worstPixel(), 10);

  const Values tuned = run(kPxlPxlGp181);
  EXPECT_THAT(std::span(tuned).first(9), ElementsAre(0, 0, 1, 8, 8, 1, 8, 8, 0));
  EXPECT_LE(worstPixel(), 7);

  Calibration trusting = kPxlPxlGp181;
  trusting.minDelta = 0;
  setDefects({.stuckPixel = sim::Pixel{50, 50}, .stuckLevel = 200});
  EXPECT_THAT(failureOf(trusting), ElementsAre(0, 0));
}

TEST_F(FrameSections, CalibrationSavesItsCommandOnlyWhenAllWentWell) {
  mount("factory-square");
  Calibration setup = kPxlPxlGp181;
  setup.coarse = setup.fine = {.collect = 2, .maxAttempts = 3};
  const auto with = [&](uint32_t flags) {
    setup.flags = flags;
    return setup;
  };
  EXPECT_THAT(failureOf(with(Calibration::kApplyPgaLeft)), ElementsAre(111, 7));
  EXPECT_THAT(failureOf(with(Calibration::kFineTune)), ElementsAre(112, 13));
  EXPECT_THAT(failureOf(with(Calibration::kScoreCompare)), ElementsAre(112, 16));
  EXPECT_THAT(failureOf(with(Calibration::kGetCorrectionData | Calibration::kScoreSubtractDcWithStep)),
              ElementsAre(111, 5));
  EXPECT_THAT(failureOf(with(Calibration::kSkipPerPixelCal | Calibration::kScoreCompare)), ElementsAre(111, 16));
  EXPECT_TRUE(ctx.savedGpCmd.pCmd.empty());

  setup.trimBytes = 24;
  const uint32_t scored =
      Calibration::kApplyLnaLeft | Calibration::kFineTuneWithPixelCheck | Calibration::kScoreSubtractDc;
  const Values values = run(with(scored | Calibration::kScorePerLine | Calibration::kTrimCommand));
  EXPECT_THAT(std::span(values).subspan(9, 3), ElementsAre(Le(2), 20, 1));
  EXPECT_EQ(ctx.savedGpCmd.cmdLength(), kGetPrint181.cmdLength - 24);
  EXPECT_EQ(ctx.savedGpCmd.pCmd[3], 113) << "112 lines of 120 bytes are a multiple of 64";

  ctx.flexId = 222;
  pal::ByteWriter{ctx.mtInfo}.u32(0x06005505).u32(0x0A000119).u32(0x60008005).u32(0x04000133);
  EXPECT_EQ(run(with(scored)).at(10), 10);
}

TEST_F(FrameSections, OffsetsAloneLevelAModuleWithoutPixelCorrections) {
  sim::Model model = sim::model("factory-square");
  model.frontEnd.rows = model.frontEnd.columns = 144;
  model.frontEnd.rowErrors = sim::RowErrors::LnaAndPgaInOtp;
  model.frontEnd.pixelError = 0;
  mount(model);
  ASSERT_OK(ctx.pgaOffsetTag.assign(pal::Bytes{sim::otpRecord(QEB_SNSR_TEST_EXT_TAG_PGA_OFFSET)}.subspan(4)));

  sim::clearLogs();
  EXPECT_THAT(run(kPxlPxlGp219), Each(0));
  EXPECT_THAT(sim::commandIds(), ElementsAre());
  EXPECT_THAT(failureOf(fewFrames(kFrames219.collNoStim)), ElementsAre(0, 0));
  EXPECT_THAT(ctx.noStimAvFrame.values(), Each(between(1240, 1320)));
}

TEST_F(FrameSections, MeasuresTheNoiseAndTheStimulusOfAHealthyUnit) {
  mount("factory-strip");
  ctx.datalogOptions = QEB_SNSR_TEST_LOG_DETAILS | QEB_SNSR_TEST_LOG_CALCULATED;
  EXPECT_THAT(run(kFDetScore289), ElementsAre(0, 0, 1, 0, 0, 80));
  EXPECT_THAT(run(kFrames289.collNoStim), ElementsAre(0, 0, 1, 30, 30));
  EXPECT_EQ(sim::receivedSettings().pixelCorrection, sim::idealSettings().pixelCorrection);
  EXPECT_THAT(ctx.noStimAvFrame.values(), Each(between(1260, 1300)));
  EXPECT_THAT(run(kFrames289.whtNs), ElementsAre(0, 0, between(18, 20), between(9, 17), between(22, 29)));

  sim::setStimulus(true);
  run(fewFrames(kFrames289.collStim));
  const Values snr = run(kFrames289.snr);
  ASSERT_EQ(snr.size(), 2 + 7 * 3 + 9);
  for (size_t zone = 0; zone < 7; ++zone) {
    EXPECT_THAT(std::span(snr).subspan(2 + 3 * zone, 3), ElementsAre(between(620, 640), 19, between(320, 340)));
  }
  EXPECT_THAT(std::span(snr).last(9).subspan(1, 5), ElementsAre(between(2990, 3030), _, Le(2), Le(2), Le(2)));
  EXPECT_THAT(run(kFrames289.pxlRspFrm), Each(0));
}

TEST_F(FrameSections, FingerDetectPatchThatFailsOrFallsSilent) {
  mount("factory-strip");
  const auto editing = [&](ByteVector command, auto edit) {
    sim::editReplies([=](pal::Bytes request, ByteVector& reply) {
      if (std::ranges::equal(request, command)) edit(reply);
    });
    return run(kFDetScore289);
  };
  EXPECT_THAT(editing({0xFE}, [](ByteVector& reply) { reply[0] = 3; }), ElementsAre(3, 6, 1, 0, 0, 80));
  EXPECT_THAT(editing({0xFE}, [](ByteVector& reply) { reply = {3, 0}; }), ElementsAre(3, 5, 0, 0, 0, 0));
  EXPECT_THAT(editing({0xFE}, [](ByteVector& reply) { reply.clear(); }), ElementsAre(0xFFFF, 5, 0, 0, 0, 0));
  EXPECT_THAT(editing({0xFD, 6}, [](ByteVector& reply) { reply.pop_back(); }), ElementsAre(119, 10, _, _, _, _));

  // Items whose sizes agree with their announcements, but not with the command.
  for (const auto& [item, size] : {std::pair<uint8_t, uint16_t>{1, 10}, {1, 71}, {6, 12}, {6, 8077}}) {
    sim::editReplies([item = item, size = size](pal::Bytes request, ByteVector& reply) {
      if (request.size() != 2 || request[1] != item) return;
      if (request[0] == 0xFC) pal::ByteWriter{std::span{reply}.subspan(6)}.u16(size);
      if (request[0] == 0xFD) reply.resize(size);
    });
    EXPECT_THAT(failureOf(kFDetScore289), ElementsAre(111, 15)) << size;
  }
  sim::editReplies(nullptr);
  ctx.lnaOffsetTag.shrink(55);
  EXPECT_THAT(failureOf(kFDetScore289), ElementsAre(111, 17));
  EXPECT_TRUE(ctx.savedGpCmd.pCmd.empty());
}

TEST_F(FrameSections, CollectionCountsOnlyFramesThatItHolds) {
  mount("factory-strip");
  const auto with = [](uint32_t flags) { return fewFrames(kFrames289.collNoStim, flags); };
  EXPECT_THAT(run(with(0)), ElementsAre(118, 17, 0, 0, 0));

  qebSnsrTestCollGpDesc_t own{56, 152, 8, kGetPrint289.cmdLength, kGetPrint289.pCmd};
  Collection first = with(Collection::kSaveGpCmd | Collection::kSkipCalculation | Collection::kCenterIsTotalFrames);
  first.flags &= ~Collection::kUseSavedGpCmd;
  first.pGpDesc = &own;
  first.collectFrames = 2;
  first.centerValue = 4;
  Collection more =
      with(Collection::kContinueCollection | Collection::kIgnoreCollectionError | Collection::kCalcRawAverage);
  more.discardFrames = 3;  // one more than there is room for
  EXPECT_THAT(run(first), ElementsAre(0, 0, 1, 2, 2));
  EXPECT_FALSE(ctx.noStimAvFrame);
  EXPECT_THAT(run(more), ElementsAre(0, 0, 0, 8, 4));
  EXPECT_NEAR(ctx.noStimAvFrame.pData[0], 10 * ctx.noStimRawAvFrame.pData[0], 5);
  EXPECT_THAT(run(more), ElementsAre(0, 8, 0, 8, 0));

  setDefects({.wrongRowNumbers = true});
  EXPECT_THAT(run(with(0)), ElementsAre(0, 8, 1, 8, 0));
  sim::failCommand(0x02, 0x0401);
  EXPECT_THAT(failureOf(with(0)), ElementsAre(110, 7));
  for (const auto& [lines, width] : {std::pair{1, 152}, {56, 0}, {500, 152}}) {
    own.linesPerFrame = lines;
    own.lineLength = width;
    EXPECT_THAT(failureOf(first), ElementsAre(111, 2));
  }
}

TEST_F(FrameSections, BaselineReportsEachCountInItsPlace) {
  start(sim::model("area"));
  fill(ctx.noStimAvFrame, 30, 30, [](size_t) { return 1280; });
  fill(ctx.noStimStdDevFrame, 30, 30, [](size_t row) { return row == 29 ? 71 : 70; });
  const auto pixel = [&](size_t row, size_t column) -> int16_t& { return ctx.noStimAvFrame.pData[row * 30 + column]; };
  for (const size_t column : {3, 4, 5, 9, 10}) pixel(2, column) = 2301;
  for (size_t row = 5; row < 26; ++row) pixel(row, 20) = 199;
  pixel(0, 0) = 2300;
  pixel(0, 1) = 200;

  auto setup = kFrames181.baseFrm;
  setup.maxColStdDev = 500;
  EXPECT_THAT(run(setup), ElementsAreArray({0, 0, 26, 30,                       //
                                            0, 1, 5,  3,  0, 0, 1,  1,  0, 39,  // rows
                                            0, 0, 1,  1,  1, 1, 21, 21, 1, 50,  // columns
                                            2, 0, 0,  1}));
  EXPECT_THAT(run(kFrames181.pxlUniform), ElementsAre(0, 0, 0, 0, 0)) << "a bad column cancels out";
  pixel(12, 12) += 751;
  EXPECT_THAT(run(kFrames181.pxlUniform), ElementsAre(0, 0, 4, -751, 751));
}

TEST_F(FrameSections, NothingCollectedIsNeverAMeasurement) {
  start(sim::model("area"));
  EXPECT_THAT(failureOf(kFrames181.baseFrm), ElementsAre(112, 2));
  EXPECT_THAT(failureOf(kFrames181.pxlUniform), ElementsAre(112, 2));
  EXPECT_THAT(run(kFrames181.whtNs), ElementsAre(112, 2));
  EXPECT_THAT(failureOf(kFrames181.pxlRspFrm), ElementsAre(112, 3));
  EXPECT_THAT(run(kFrames181.snr), ElementsAre());
  EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_INTERNAL);
  EXPECT_THAT(failureOf(kSnrGubrin), ElementsAre(112, 3));
  EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_FAIL);

  // Frames of another module, into which the zones do not fit.
  for (snsrTest::Frame* frame :
       {&ctx.noStimAvFrame, &ctx.noStimStdDevFrame, &ctx.stimAvFrame, &ctx.ateFrame1, &ctx.ateFrame2}) {
    fill(*frame, 56, 56, [](size_t) { return 20; });
  }
  EXPECT_THAT(failureOf(kFrames181.snr), ElementsAre(111, 7));
  EXPECT_THAT(failureOf(kSnrGubrin), ElementsAre(111, 4));
  EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_FAIL);
}

TEST_F(FrameSections, MemoryThatRunsOutIsReportedAndNothingLeaks) {
  mount("factory-strip");
  const auto sweep = [&](const auto& setup) {
    for (uint32_t nth = 1;; ++nth) {
      const FailingAllocation failing{nth};
      const Values failure = failureOf(setup);
      const bool reported = bin != QEB_SNSR_TEST_BIN_PASS || failure != Values{0, 0};
      ASSERT_EQ(reported, failing.struck()) << setup.hdr.name << ", allocation " << nth;
      if (!failing.struck()) return;
    }
  };
  run(kFDetScore289);
  sweep(fewFrames(kFrames289.collNoStim, Collection::kCalcRawAverage | Collection::kLineAverage));
  run(fewFrames(kFrames289.collStim));
  sweep(kFrames289.pxlUniform);
  sweep(kFrames289.whtNs);
  sweep(kFrames289.snr);
}

TEST_F(FrameSections, AreaSnrJudgesByItself) {
  start(sim::model("area"));
  fill(ctx.ateFrame2, 56, 144, [](size_t) { return 20; });
  const auto expect = [&](int level, Values each, qebSnsrTestBin_t expectedBin) {
    fill(ctx.ateFrame1, 56, 144, [&](size_t row) { return row / 4 % 2 == 0 ? level : -level; });
    const Values values = run(kSnrGubrin);
    ASSERT_EQ(values.size(), 25);
    for (size_t area = 0; area < 7; ++area)
      EXPECT_THAT(std::span(values).subspan(2 + 3 * area, 3), ElementsAreArray(each));
    EXPECT_EQ(bin, expectedBin);
    EXPECT_EQ(ctx.passBin, QEB_SNSR_TEST_BIN_PASS);
  };
  expect(100, {197, 7, 28}, QEB_SNSR_TEST_BIN_FAIL);
  expect(500, {992, 7, 141}, QEB_SNSR_TEST_BIN_PASS);
  EXPECT_EQ(log.read().results.back().front(), 0x99B2);

  std::fill_n(&ctx.ateFrame1.pData[96 * 56], 48 * 56, 0);  // the last third is dead, which the whole area hides
  const Values values = run(kSnrGubrin);
  EXPECT_EQ(values.at(2), 992);
  EXPECT_THAT(log.read().text, testing::StartsWith("**FAIL** snr_gubrin Zone 4 Signal =, "));
  EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_FAIL);

  const FailingAllocation failing{1};
  EXPECT_THAT(failureOf(kSnrGubrin), ElementsAre(602, 1));
  EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_FAIL);
}

// A healthy unit passes whichever part of the frame the test area takes.
TEST_F(FrameSections, AreaSnrZonesTileAnyTestArea) {
  start(sim::model("area"));
  fill(ctx.ateFrame2, 56, 144, [](size_t) { return 20; });
  fill(ctx.ateFrame1, 56, 144, [](size_t row) { return row / 4 % 2 == 0 ? 500 : -500; });
  const struct {
    int32_t rowStart, rowEnd, colStart, colEnd;
  } areas[] = {{50, 140, 4, 52}, {4, 140, 30, 52}, {100, 130, 40, 56}};
  for (const auto& area : areas) {
    SCOPED_TRACE(testing::Message() << "rows " << area.rowStart << ", columns " << area.colStart);
    qebSnsrTestGubrinSnrSetup_t setup = kSnrGubrin;
    std::tie(setup.params.rowStart, setup.params.rowEnd, setup.params.colStart, setup.params.colEnd) =
        std::tie(area.rowStart, area.rowEnd, area.colStart, area.colEnd);
    const Values values = run(setup);
    ASSERT_EQ(values.size(), 25);
    for (size_t zone = 1; zone < 7; ++zone) {
      EXPECT_THAT(std::span(values).subspan(2 + 3 * zone, 3), ElementsAre(Ge(900), 7, Ge(128))) << "zone " << zone - 1;
    }
    EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_PASS);
  }

  // No zone can be judged in an area too small to hold it.
  qebSnsrTestGubrinSnrSetup_t tiny = kSnrGubrin;
  tiny.params.rowEnd = tiny.params.rowStart + 14;
  EXPECT_THAT(failureOf(tiny), ElementsAre(111, 4));
}

}  // namespace
}  // namespace test
