// Steps of the reconstruction engine whose faults a whole swipe would hide.

#include "qebIr/dliRT/engine/qebIRlagProfile.h"
#include "qebIr/dliRT/engine/qebIRpostProcess.h"
#include "qebIr/dliRT/engine/qebIRreconstruct.h"
#include "qebIr/dliRT/engine/qebIRscanline.h"
#include "tests/support/hostTest.h"
#include "tests/support/replay/replay.h"

using testing::ElementsAre;

namespace {

struct EngineTest : test::HostTest {
  void SetUp() override { ASSERT_OK(replay_.open()); }
  qebIrState_t& engine() const { return replay_.handle().engine(); }

  // Stores correlated lines of an upward swipe, as newer than those so far.
  void store(int count, uint8_t lag, uint8_t confidence = 110, int8_t shift = 0) const {
    test::Stream line = {lag, 0, 0, 0, static_cast<uint8_t>(shift), 0, confidence, 0};
    line.resize(test::kSwipeLineLength);
    while (count-- > 0) IRstoreScanline(&engine(), line.data(), QEB_IR_STORE_ALL);
  }

  // Numbers the stored lines from 1, with `pause` scans missing after the first `before` of them.
  void number(int before = 0, int pause = 0) const {
    for (int line = 1; line <= engine().storedLines(); ++line) {
      uint8_t* header = engine().storedLine(engine().storedLines() - line);
      pal::ByteWriter{{header + dliRT::kCounterByte, 2}}.u16(line > before ? line + pause : line);
    }
  }

  qebResult_t reconstruct() const {
    engine().irFlags |= QEB_IR_NO_NOISE_TRIM;
    engine().direction = QEB_IR_UP;
    volatileMemInit(engine().workingArea, engine().workingSize);
    uint8_t rowInfo[512];
    return IRreconstructImage(&engine(), rowInfo);
  }

  qebResult_t finalize() {
    return IRfinalizeYlagEstimates(&engine(), QEB_IR_UP, 0, regions_, &count_, &base_, &end_, &tip_);
  }
  int lagAt(int age) const { return engine().storedLine(age)[0]; }

  test::Replay replay_;
  IRlagRegion_t regions_[IR_MAX_LAG_REGIONS];
  int32_t count_ = 0, base_ = 0, end_ = 0, tip_ = 0;
};

TEST_F(EngineTest, TheProfileBridgesDropOutsAndLosesTheNoiseAtItsEnds) {
  store(10, 8);
  EXPECT_EQ(finalize(), QEB_RESULT_GEN_CANCELED);
  store(30, 20, 10);
  store(100, 8);
  store(20, 3, 10);
  store(100, 14);
  store(30, 4, 10);
  ASSERT_OK(finalize());
  EXPECT_EQ(count_, 2);
  EXPECT_NEAR(base_, 30, 5);
  EXPECT_NEAR(tip_, 245, 5);
  EXPECT_THAT((std::array{lagAt(29), lagAt(80), lagAt(200)}), ElementsAre(23, 14, 8));
  for (int age = 35; age < tip_; ++age) EXPECT_THAT(lagAt(age) - lagAt(age + 1), testing::AnyOf(0, 1)) << age;
}

TEST_F(EngineTest, AFingerThatSticksAndJumpsIsRecorded) {
  store(100, 8);
  for (int jump = 0; jump < 8; ++jump) {
    for (const uint8_t lag : {4, 4, 18, 19, 20, 21, 22, 23}) store(1, lag, 50);
  }
  store(100, 8);
  ASSERT_OK(finalize());
  EXPECT_EQ(engine().stictionCount, 1);
  EXPECT_NEAR(engine().stictionTotal, 64, 12);
}

TEST_F(EngineTest, AShortDetourIsTakenOutOfTheDrift) {
  store(60, 8, 90, -4);
  store(200, 8, 110, 3);
  ASSERT_OK(IRfinalizeXlagEstimates(&engine(), QEB_IR_UP, 0, 0, 0));
  EXPECT_EQ(engine().xRegionCount, 2);
  EXPECT_EQ(getRegionXlagAvg(&engine(), QEB_IR_UP, 230, 231), 3);
  EXPECT_EQ(engine().meanAbsXlag, 3);
}

TEST_F(EngineTest, EachLagIsWorthItsShareOfARow) {
  for (const int lag : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 21}) {
    ASSERT_OK(replay_.open());
    store(126, lag);
    ASSERT_OK(reconstruct());
    EXPECT_NEAR(engine().rows, 126.0 * 8 / lag, 126.0 * 8 / lag * 0.15) << lag;
  }
}

// A scan takes 200 microseconds. The line after the pause goes too.
TEST_F(EngineTest, AnEarlyPauseTakesTheLinesBeforeItAway) {
  const struct {
    int before;
    int pause;
    int removed;
  } cases[] = {{20, 124, 21}, {20, 123, 0}, {20, 624, 21}, {20, 625, 0}, {8, 200, 9}, {76, 200, 77}, {77, 200, 0}};
  for (const auto& [before, pause, removed] : cases) {
    SCOPED_TRACE(testing::Message() << before << " " << pause);
    ASSERT_OK(replay_.open());
    store(200, 8);
    number(before, pause);
    engine().irFlags |= QEB_IR_DROP_FALSE_START;
    ASSERT_OK(reconstruct());
    EXPECT_EQ(engine().rows, 199 - removed);
    EXPECT_EQ((engine().quality & QEB_IR_QUALITY_FALSE_START) != 0, removed > 10);
  }
}

TEST_F(EngineTest, LinesBetweenMarkersAreStretched) {
  engine().bitReduction[0] = 1;
  engine().linesReceived = 100;
  for (const uint8_t counter : {100, 150}) {
    test::Stream marker = {1, 0xFE, counter, 0, 0, 0, 4, 0};
    marker.resize(test::kSwipeLineLength);
    qebDoIR(&engine(), marker.data(), nullptr);
  }
  qebResetIR(&engine());
  store(200, 8);
  number();
  ASSERT_OK(reconstruct());
  EXPECT_EQ(engine().rows, 199 + 40 * 2 + 10) << "two rows for each of the 140 oldest lines, one for the others";
}

TEST_F(EngineTest, NarrowAndShortImagesAreNotReadBeyondTheirEdges) {
  volatileMemInit(engine().workingArea, engine().workingSize);
  test::Stream blank(57 * 3, 230);
  IRConstrastEnhanceImageRows(&engine(), blank.data(), 0, 3, 57);
  EXPECT_THAT(blank, testing::Each(230));

  uint8_t average = 1;
  uint8_t deviation = 1;
  IRcomputeImageAvgAndVariance(blank.data(), 3, 57, 40, 36, -4, 60, 0, nullptr, &average, &deviation);
  EXPECT_EQ(average + deviation, 0);
  IRcomputeImageAvgAndVariance(blank.data(), 3, 57, 0, 3, -4, 60, 0, nullptr, &average, &deviation);
  EXPECT_EQ(average, 230);
}

TEST_F(EngineTest, TheBackgroundOfAFrameStaysWhite) {
  const qebIrFingerBounds_t bounds{0, 1, 0, 0};
  qebIRSetFingerBounds(&engine(), &bounds);
  uint8_t frame[] = {50, 100, 100, 250};
  IRConstrastEnhanceImageFrame(&engine(), frame, 1, 4);
  EXPECT_THAT(frame, ElementsAre(0, 64, 89, 255));
}

TEST_F(EngineTest, TheAnalogReconstructionCarriesOverWhatTheFilterLeaks) {
  engine().irFlags = 0;
  uint8_t line[] = {128, 228, 228, 228, 128};
  IRanalogReconScanline(&engine(), line, 0, 5, 128, 128 << 20, -1, 0);
  EXPECT_THAT(line, ElementsAre(0, 100, 106, 113, 19));
}

TEST(EngineHelpers, KnownValues) {
  EXPECT_THAT(
      (std::array{sigmoidLookup(0), sigmoidLookup(-6144 * 100), sigmoidLookup(6144 * 2000), sigmoidLookup(INT32_MIN)}),
      ElementsAre(512, 366, 1023, 0));

  const uint8_t previous[] = {0x0F, 0x30};
  const uint8_t next[] = {0x90, 0x33};
  uint8_t between[2];
  IRinterpolateLine(between, previous, next, 1, 3, 2, 1, 1);
  EXPECT_THAT(between, ElementsAre(0x31, 0x3A));

  uint8_t edge[] = {100, 100, 100, 200, 200, 200};
  IRSharpenImage(edge, 1, 6);
  EXPECT_THAT(edge, ElementsAre(100, 100, 60, 240, 200, 200));
}

}  // namespace
