// The arithmetic of calibration, on values small enough to work out by hand.
#include "calibrationTest.h"

namespace test {
namespace {

using Offsets = std::vector<int8_t>;

Offsets refined(scsHpfMethod_t method, uint16_t scaleNum, uint16_t scaleDen, const ByteVector& first,
                const ByteVector& second) {
  Offsets offsets(first.size(), 99);
  EXPECT_OK(qebFindScalingFactorForHPFBaselineData(first.data(), second.data(), offsets.data(), 1, first.size(), 1,
                                                   scaleNum, scaleDen, method));
  return offsets;
}

TEST(HpfSecondStage, LearnsAPixelsGainUnlessItCannotBeTrusted) {
  // After the header byte: a change lost in noise, half the expected gain, a change the wrong way, no deviation, a
  // dark pixel with twice the gain, and one that is clipped and stays so.
  const ByteVector first{0, 176, 176, 176, 128, 80, 255};
  const ByteVector second{0, 171, 152, 196, 140, 176, 231};
  EXPECT_EQ(refined(SCS_HPF_METHOD_NDM, 10, 24, first, second), (Offsets{99, 20, 40, 20, 0, -10, 94}));
  EXPECT_EQ(refined(SCS_HPF_METHOD_OFFSET, 10, 24, first, second), (Offsets{99, 20, 40, 20, 0, -10, 127}));

  // From a saturated offset on, the second method keeps to the nominal gain.
  EXPECT_EQ(refined(SCS_HPF_METHOD_OFFSET, 2, 1, {0, 148, 250, 148}, {0, 138, 200, 138}), (Offsets{99, 80, 127, 40}));
}

TEST(HpfScore, UnitsAndTheRemovalOfTheMean) {
  const Offsets row{0, 40, 0, 80, 0};
  const uint32_t line = 0;
  struct Case {
    Offsets reference;
    uint32_t dcSubtract, isRev2, score;
  };
  const Case cases[] = {
      {{-24, -64, 16, -64}, 0, 0, 4},                           // 4 x 64^2 / 4096
      {{-24, -64, 16, -64}, 1, 0, 0}, {{0, 0, 0, 0}, 1, 0, 5},  // (10^2 + 30^2 + 50^2 + 30^2) / 800
      {{-24, 16}, 0, 1, 4},   // the first case, of whose reference only the even pixels are known
      {{60, -60}, 1, 1, 10},  // 2 x 80^2 / 1280
  };
  for (const Case& c : cases) {
    uint32_t variance = 0;
    const auto passes = [&](uint32_t threshold) {
      return validateHpBaseline(row.data(), 5, 1, c.reference.data(), 4, 1, &line, threshold, &variance, 0,
                                c.dcSubtract, c.isRev2);
    };
    EXPECT_EQ(passes(c.score), 1U);
    EXPECT_EQ(variance, c.score);
    EXPECT_TRUE(c.score == 0 || passes(c.score - 1) == 0);
  }
}

TEST(BaselineShaping, AveragesSettledFramesOrRepeatedLines) {
  // Lines of two bytes that both hold the line's number.
  ByteVector lines;
  for (uint8_t line = 0; line < 24; ++line) lines.insert(lines.end(), 2, line);
  const auto shaped = [&](uint16_t flexId, uint32_t linesPerFrame, uint32_t frames) {
    const dliFlexInfo_t flex{.flexId = flexId, .rows = 2};
    ByteVector frame(6);
    scsBaselineData_t slot{.width = 3, .height = 2, .pData = frame.data()};  // a byte wider than the lines
    EXPECT_OK(scsProcessPelloryBaselineData2D(&flex, lines.data(), linesPerFrame, 2, frames, &slot));
    return frame;
  };
  EXPECT_EQ(shaped(253, 2, 6), (ByteVector{7, 7, 0, 8, 8, 0}));
  EXPECT_EQ(shaped(253, 6, 4), (ByteVector{7, 7, 0, 10, 10, 0}));
  EXPECT_EQ(shaped(3278, 8, 3), (ByteVector{11, 11, 0, 14, 14, 0}));
  EXPECT_EQ(shaped(253, 2, 2), ByteVector(6));
  EXPECT_EQ(shaped(253, 1, 24), (ByteVector{12, 12, 0, 0, 0, 0})) << "a frame with too few lines";
}

}  // namespace
}  // namespace test
