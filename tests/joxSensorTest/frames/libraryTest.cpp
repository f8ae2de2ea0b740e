#include <bit>
#include <random>

#include "joxSensorTest/common/torvTestChecks.h"
#include "joxSensorTest/common/torvTestMeasures.h"
#include "tests/joxSensorTest/frames/framesTest.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class FrameLibrary : public HostTest {};

TEST_F(FrameLibrary, SquareRootRoundsDown) {
  constexpr int64_t kLarge = int64_t{1} << 31;
  const std::pair<int64_t, int64_t> roots[] = {
      {-1, -1}, {0, 0}, {1, 1}, {15, 3}, {16, 4}, {kLarge * kLarge - 1, kLarge - 1}, {INT64_MAX, 3037000499}};
  for (const auto& [x, root] : roots) EXPECT_EQ(torvTestSqrtInt64(x), root) << x;
}

TEST_F(FrameLibrary, ScalingRoundsHalfAwayFromZeroAndSaturatesWithoutOverflow) {
  TestFrame frame{4, 1, {25, -25, 24, 30000}};
  ASSERT_OK(torvTestScale2DDataInt16(&frame, nullptr, 1, 10));
  EXPECT_THAT(frame.values, ElementsAre(3, -3, 2, 3000));
  ASSERT_OK(torvTestScale2DDataInt16(&frame, nullptr, 300000, 100000));  // ten times the product passes 32 bits
  EXPECT_THAT(frame.values, ElementsAre(9, -9, 6, 9000));
  ASSERT_OK(torvTestScale2DDataInt16(&frame, nullptr, -4, 0));
  EXPECT_THAT(frame.values, ElementsAre(-36, 36, -24, -32767));

  for (const torvTestArea_t& bad : {torvTestArea_t{0, 4, 0, 0}, {0, 3, 0, 1}, {2, 1, 0, 0}}) {
    EXPECT_EQ(torvTestScale2DDataInt16(&frame, &bad, 1, 1), QEB_RESULT_GEN_BAD_PARAM);
  }
}

TEST_F(FrameLibrary, DecodesWholeBlocksInsideTheFrameOnly) {
  TestFrame frame{20, 1, {7, 1}};
  frame.at(0, 19) = 9;
  const torvTestArea_t area{1, 19, 0, 0};
  ASSERT_OK(torvTestCDM16DecodeData(&frame, &area));
  EXPECT_THAT(frame.values, ElementsAre(7, 1, -1, -1, -1, -1, 1, 1, 1, -1, 1, 1, 1, -1, 1, 1, 1, 0, 0, 9));
}

// Two captures of one line with a header column. The second capture is 10 brighter as a whole.
TEST_F(FrameLibrary, ReducesAStackWithAndWithoutCentringItsLines) {
  for (const bool centring : {false, true}) {
    TestFrame raw{3, 2, {99, 10, 20, 99, 22, 28}};
    TestFrame average{2, 1};
    TestFrame stdDev{2, 1};
    int16_t scratch[8];
    const torvTestFrameAvParams_t params{.linesPerFrame = 1,
                                         .colOffset = 1,
                                         .scaleRaw = 1,
                                         .rawMult = 10,
                                         .rawDiv = 1,
                                         .stdDevScale = 2,
                                         .lineCenter = centring,
                                         .lnCntrCalcStart = 1,
                                         .lnCntrCalcEnd = 2,
                                         .lnCntrApplyStart = 1,
                                         .lnCntrApplyEnd = 2};
    if (centring) {
      EXPECT_EQ(torvTestSensorFrameDataToAvStdevInt16(&raw, &params, &average, &stdDev, scratch, 15, nullptr),
                QEB_RESULT_SYS_OUT_OF_MEMORY);
    }
    ASSERT_OK(torvTestSensorFrameDataToAvStdevInt16(&raw, &params, &average, &stdDev, scratch, 16, nullptr));
    EXPECT_THAT(average.values, ElementsAre(160, 240));
    EXPECT_THAT(stdDev.values, centring ? ElementsAre(20, 20) : ElementsAre(120, 80));
  }
}

TEST_F(FrameLibrary, DifferencesOfNeighboursAndOfCaptures) {
  TestFrame source{3, 3, {1, 2, 3, 11, 17, 13, 21, 22, 23}};
  TestFrame result{3, 3};
  ASSERT_OK(torvTestCalc2DDiffFrame(&source, &result, nullptr));
  EXPECT_THAT(result.values, ElementsAre(5, -5, 0, -5, 5, 0, 0, 0, 0));

  TestFrame delta{2, 1};
  torvTestDeltaParams_t params{.linesPerFrame = 1, .colOffset = 1, .frameA = 1, .frameB = 2};
  ASSERT_OK(torvTestSensorDeltaRawFrames(&source, &params, &delta, nullptr));
  EXPECT_THAT(delta.values, ElementsAre(-5, -10));
  params.frameB = 3;
  EXPECT_EQ(torvTestSensorDeltaRawFrames(&source, &params, &delta, nullptr), QEB_RESULT_GEN_BAD_PARAM);
}

// Tries every value as the split, in order.
int32_t percentileByTrial(const std::vector<int16_t>& values, int perMille) {
  const int count = values.size();
  const int wantedBelow = (perMille * count + 500) / 1000;
  const int wantedRest = ((1000 - perMille) * count + 500) / 1000;
  int32_t best = values.front();
  int bestError = count + 1;
  for (const int16_t candidate : values) {
    const int below = std::ranges::count_if(values, [&](int16_t value) { return value < candidate; });
    const int error = std::abs(wantedRest - (count - below)) + std::abs(wantedBelow - below);
    if (error < bestError) std::tie(best, bestError) = std::pair{candidate, error};
  }
  return best;
}

TEST_F(FrameLibrary, PercentileAgreesWithTryingEveryValue) {
  std::mt19937 random{1};
  for (int round = 0; round < 3000; ++round) {
    const uint16_t count = 1 + random() % 30;
    const uint32_t spread = std::array{2U, 5U, 40U, 65536U}[round % 4];
    TestFrame frame{count, 1};
    for (int16_t& value : frame.values) value = static_cast<int16_t>(random() % spread - 1);
    const torvTestArea_t area{0, static_cast<uint16_t>(count - 1), 0, 0};
    const uint32_t perMille = random() % 21 * 50;
    ASSERT_EQ(torvTestGetValForPerDistFromAreaDataInt16(&frame, &area, perMille),
              percentileByTrial(frame.values, perMille))
        << perMille << " of " << testing::PrintToString(frame.values);
  }
}

TEST_F(FrameLibrary, AreaStatistics) {
  TestFrame frame{3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  const auto statsOf = [&](torvTestArea_t area) {
    torvTestAreaStats_t stats{.flags = TORV_TEST_STATS_STD_DEV | TORV_TEST_STATS_MEDIAN};
    EXPECT_OK(torvTestCalcAreaStatsInt16(&frame, &area, &stats));
    return Values{stats.min, stats.average, stats.max, stats.range, stats.stdDevX10, stats.median};
  };
  EXPECT_THAT(statsOf({0, 2, 0, 2}), ElementsAre(1, 5, 9, 8, 27, 5));
  EXPECT_THAT(statsOf({2, 2, 1, 1}), ElementsAre(6, 6, 6, 0, 0, 6));
}

TEST_F(FrameLibrary, CountsFailsRunsAndGroupsOfALine) {
  const uint8_t flags[] = {1, 1, 0, 1, 1, 1};
  uint8_t found[3];
  torvTestFailSummary_t summary{{.limit = 5}, {.limit = 2}, {.limit = 0}};
  ASSERT_OK(torvTestChck1DPassFail(flags, 6, 2, &found[0], &found[1], &found[2], &summary));
  EXPECT_THAT(found, ElementsAre(5, 3, 1));
  EXPECT_THAT((Values{summary.fails.linesOverLimit, summary.consecutive.linesOverLimit, summary.groups.linesOverLimit}),
              ElementsAre(0, 1, 1));

  TestFrame wide{256, 1};
  const torvTestPegFloorParams_t params{.area = {0, 255, 0, 0}};
  torvTestPegFloorResult_t result;
  EXPECT_EQ(torvTestPegFloorCheck(&wide, &params, &result, nullptr), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(FrameLibrary, PixelResponseBlockReadsAsStationsExpect) {
  TestFrame without{2, 1, {100, 100}};
  TestFrame with{2, 1, {124, 125}};
  const torvTestPxlRspParams_t params{{0, 1, 0, 0}, 3, 1, 2, 1, 10, 0, 4};
  torvTestPxlRspResult_t result;
  Datalog log;
  ASSERT_OK(torvTestPxlRspCheck(&without, &with, &params, &result, &log.ctx));
  EXPECT_EQ(log.read().text,
            "Pixel Response Data Start\nParameters\n  Area Evaluated: (col=0, row=0) to (col=1, row=0)\n"
            "  Min Pixel Delta Ok =,3 \n  Max Csct Fails Ok =,1 \n  Max Csct Fail Groups Ok =,2 \n"
            "  Pixel Muliply =,1 \n  Pixel Divide =,10 \n  Row Max Fail Ok =,0 \n  Col Max Fail Ok =,4 \n"
            "Row Results\nRow    , nFails,maxCsct,failGrp\nRow   0,      1,      1,      0 \n"
            "\n        Cumulative Row Results, Max In Row,  Rows Failed\n"
            "                     Row Fails,        1,      1 \n"
            "                Row Csct Fails,        1,      0 \n"
            "          Row Csct Group Fails,        0,      0 \n"
            "Qnty Pxl Fail =, 1 \n"
            "\nCol Results\nCol    , nFails,maxCsct,failGrp\n"
            "Col   0,      1,      1,      0\nCol   1,      0,      0,      0\n"
            "\n        Cumulative Col Results, Max In Col,  Cols Failed\n"
            "                     Col Fails,        1,      0 \n"
            "                Col Csct Fails,        1,      0 \n"
            "          Col Csct Group Fails,        0,      0 \n"
            "\nPixel Response Data End\n\n");
}

TEST_F(FrameLibrary, SnrByEitherSignalAndEitherNoise) {
  TestFrame signal{100, 1};
  for (int16_t i = 0; i < 100; ++i) signal.values[i] = 10 * (100 + i);
  TestFrame noise{100, 1, std::vector<int16_t>(100, 40)};
  const auto snr = [&](uint16_t trim, uint32_t useHist, uint32_t noiseIsDelta) {
    const torvTestAreaSnrParams_t params{trim, trim, {0, 99, 0, 0}, 10, 1, 10, 1, noiseIsDelta, 1, 2, useHist};
    torvTestAreaSnrResult_t result;
    EXPECT_OK(torvTestCalcAreaSnr(&signal, &noise, &params, &result, nullptr));
    return Values{result.signal, result.noise, result.snrX10};
  };
  EXPECT_THAT(snr(100, 0, 0), ElementsAre(810, 40, 203));  // levels 110 to 190
  EXPECT_THAT(snr(100, 1, 1), ElementsAre(820, 20, 410));  // bins 109 to 190
  EXPECT_THAT(snr(1, 1, 0), ElementsAre(2550, 40, 638));   // too little to trim
  std::ranges::fill(noise.values, 0);
  EXPECT_THAT(snr(100, 0, 0), ElementsAre(810, 0, 0));
}

TEST_F(FrameLibrary, LineStatisticsTellEvenRowsFromOdd) {
  TestFrame frame{1, 4, {0, 60, 100, 80}};
  const torvTestLineParams_t params{{0, 0, 1, 3}, TORV_TEST_LINE_AVERAGE};
  torvTestLineStats_t stats;
  Datalog log;
  ASSERT_OK(torvTestCalcLnStdDevInFrame(&frame, &params, &stats, &log.ctx));
  EXPECT_THAT((std::bit_cast<std::array<int32_t, 11>>(stats)),
              ElementsAre(60, 80, 100, 25, 25, 25, 70, 2, 100, 1, 143));
  EXPECT_THAT(log.read().text, HasSubstr("       Frame Line,      1,      2,      3\n"
                                         "Line Av          ,     60,    100,     80\n\nParameters\n"));
}

}  // namespace
}  // namespace test
