/*
 * Checks the editing of get-print commands and the arithmetic behind it, on data small enough to
 * work out by hand. The fixture holds a command's bytes and the parsed description that points
 * into them, so a test parses first and then lets the library write corrections straight into
 * those bytes. The tests of ratios and scores need no command and work on plain frames.
 */
#include "joxSensorTest/common/torvTestGetPrint.h"

#include "tests/joxSensorTest/frames/framesTest.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr uint32_t kLines = 2;
constexpr uint32_t kByteGroup = 3U << 24;
constexpr uint32_t kWordGroup = 5U << 24;

// One group of bytes and two of words, for frames of 8 x 2.
ByteVector smallCommand(uint32_t firstGroup = kByteGroup) {
  // After 5 bytes of head come two entries, each led by two 16-bit words of which the second is
  // the length of what follows. The second entry starts at byte 13, and its 48 bytes are the group
  // count (4), three groups of 8, and 20 bytes of group data, left at zero: 17 + 48 = 65.
  ByteVector bytes(65);
  pal::ByteWriter out{bytes};
  out.u8(2).u16(16).u16(kLines).u16(47).u16(4).u32(kLines).u16(48).u16(48).u32(3);
  for (const uint32_t control : {firstGroup, kWordGroup, kWordGroup}) out.u32(0xFF).u32(control);
  return bytes;
}

class GetPrintEditing : public HostTest {
 protected:
  // The bytes are moved into the fixture because `info` keeps a pointer to them, and later updates
  // write there.
  qebResult_t parse(ByteVector bytes) {
    command = std::move(bytes);
    info = {command.data(), static_cast<uint16_t>(command.size()), 5};
    return torvTestGet2DGpInfoFromCmd(&info);
  }

  ByteVector command;
  torvTest2DGpInfo_t info;
};

TEST_F(GetPrintEditing, LaysCorrectionsOutByFourColumnsAndRotatesAllButTheFirstGroup) {
  ASSERT_OK(parse(smallCommand()));
  EXPECT_THAT(std::span(info.groupOffset, 3), ElementsAre(45, 49, 57));

  TestFrame frame{8, 2, {130, 132, 134, 125, 138, 140, 142, 999, 148, 150, 152, 154, 156, 158, 160, -999}};
  TestFrame kept{8, 2};
  torvTestPpcLnUpdParams_t params{TORV_TEST_PPC_ROTATE_LINES, 1, 100, 200};
  ASSERT_OK(torvTest2dGpPerPixelCalLnUpdate(&info, &frame, &params, &kept, nullptr));
  EXPECT_THAT(std::span(command).subspan(49),
              ElementsAreArray({1, 2, 3, 0xFF, 10, 11, 12, 13, 14, 15, 16, 0x80, 5, 6, 7, 0x7F}));
  EXPECT_EQ(kept.at(1, 7), -128);

  const auto refusal = [&](torvTestPpcLnUpdParams_t bad) {
    return torvTest2dGpPerPixelCalLnUpdate(&info, &frame, &bad, nullptr, nullptr);
  };
  EXPECT_EQ(refusal({0, 2, 1, 1}), QEB_RESULT_GEN_ERROR);
  EXPECT_EQ(refusal({0, 0, 1, 1}), QEB_RESULT_GEN_BAD_PARAM);  // a group of bytes
  EXPECT_EQ(refusal({0, 1, 1, 0}), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(refusal({TORV_TEST_PPC_USE_CORRECTIONS, 1, 1, 1}), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(GetPrintEditing, StaysInsideACommandThatIsCutOrLies) {
  EXPECT_EQ(parse(smallCommand(6U << 24)), QEB_RESULT_GEN_BAD_PARAM);
  // The length 0xFFFC plus the 4 bytes of the entry's head is 0x10000, which is 0 in 16 bits; a
  // search stepping by that would stand still.
  EXPECT_EQ(parse({2, 0, 0, 0, 0, 1, 0, 0xFC, 0xFF}), QEB_RESULT_GEN_BAD_PARAM);  // in 16 bits, a step of 0
  EXPECT_EQ(parse({2, 0, 0, 0, 0, 1, 0, 0, 0}), QEB_RESULT_GEN_NO_MORE_ENTRIES);

  TestFrame frame{8, 2};
  const torvTestPpcLnUpdParams_t params{0, 1, 1, 1};
  const ByteVector whole = smallCommand();
  // From 17 bytes on the length field at 15 is complete. It is set to what is left, at most 47, so
  // one byte is enough. Group 2 ends exactly at byte 65, so every cut takes something from it, and
  // a command that still parses must refuse both writes.
  for (size_t length = 17; length < whole.size(); ++length) {
    ByteVector cut{whole.begin(), whole.begin() + length};
    cut[15] = length - 17;  // the parameter admits it
    if (parse(cut) != QEB_RESULT_OK) continue;
    EXPECT_EQ(torvTest2dGpPerPixelCalLnUpdate(&info, &frame, &params, nullptr, nullptr), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(torvTestGpRepLnUpGrpPayload(&info, 2, whole.data(), 8), QEB_RESULT_GEN_BAD_PARAM);
  }
}

TEST_F(GetPrintEditing, RatiosFollowEachPixelsOwnGain) {
  struct Pixel {
    const char* kind;
    int16_t coarse, first, fine;
    int16_t ratio, extrapolatedRatio, final;
  };
  // The nominal ratio is 1000 * 100 / 200 = 500. In the first row a correction of 20 moved the
  // pixel by 168 - 148 = 20, so its ratio is 1000, and the 20 still above 128 add 20 to make 40.
  // In the last row 255 is the end of the scale, so the nominal ratio serves instead: 63 + 87 / 2
  // gives 106, and -1 marks the pixel.
  const Pixel pixels[] = {
      {"half the nominal gain", 168, 20, 148, 1000, 1000, 40},
      {"uncorrected", 129, 0, 127, 500, 500, 0},
      {"stuck", 200, 36, 200, 500, 500, 36},
      {"moved the wrong way", 148, 10, 160, 500, 500, 10},
      {"off the scale", 255, 63, 215, 500, -1, 106},
  };
  for (const Pixel& pixel : pixels) {
    for (const uint32_t flags : {0U, TORV_TEST_PPC_EXTRAPOLATE}) {
      // The frames are made anew for each pass, because extrapolation overwrites the correction.
      TestFrame coarse{1, 1, {pixel.coarse}};
      TestFrame fine{1, 1, {pixel.fine}};
      TestFrame correction{1, 1, {pixel.first}};
      TestFrame ratio{1, 1};
      const torvTestPpcRatioParams_t params{flags, 100, 200, 0};
      ASSERT_OK(torvTest2dGpPpcRatioCalc(&coarse, &fine, &correction, &ratio, &params));
      EXPECT_EQ(ratio.values[0], flags != 0 ? pixel.extrapolatedRatio : pixel.ratio) << pixel.kind;
      EXPECT_EQ(correction.values[0], flags != 0 ? pixel.final : pixel.first) << pixel.kind;
    }
  }

  TestFrame any{1, 1};
  for (const torvTestPpcRatioParams_t& params : {torvTestPpcRatioParams_t{0, 0, 1}, {0, 1, 0}, {0, 1001, 1}}) {
    EXPECT_EQ(torvTest2dGpPpcRatioCalc(&any, &any, &any, &any, &params), QEB_RESULT_GEN_BAD_PARAM);
  }
}

// The reference lies 10 below the corrections, and on its first line it also tilts.
TEST_F(GetPrintEditing, ScoresWithAndWithoutTheOffset) {
  TestFrame corrections{4, 6, std::vector<int16_t>(24, 5)};
  std::fill_n(corrections.values.begin(), 4, 99);  // not a reference line
  std::vector<int8_t> otp(20, -5);
  otp[0] = -9;
  otp[1] = -1;
  const torvTestPpcScoreParams_t good{2, {1, 2, 3, 4, 5}, 5};
  // `params` is a copy, so the line buffers that a method leaves in it are freed here, after a
  // failure as well, and the next call starts without them. A failure comes back as a single
  // negative value.
  const auto scores = [&](auto method, uint32_t length, torvTestPpcScoreParams_t params) {
    std::array<uint32_t, 5> found{};
    const qebResult_t result = method(&corrections, otp.data(), length, &params, found.data());
    for (int16_t* lines : {params.otpLines.pData, params.calLines.pData}) {
      if (lines != nullptr) pal::deallocate(lines);
    }
    return result == QEB_RESULT_OK ? Values{found.begin(), found.end()} : Values{-int32_t(result)};
  };
  // The sum of squared differences divided by 2, the first parameter. Eighteen differences are 10,
  // the other two 14 and 6: (1800 + 196 + 36) / 2 = 1016. Without the offset only 4 and -4 remain:
  // 32 / 2 = 16.
  EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP, 20, good), ElementsAre(1016, 0, 0, 0, 0));
  EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP_2, 20, good), ElementsAre(16, 0, 0, 0, 0));
  EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP_2, 0, good), ElementsAre(32767, 0, 0, 0, 0));
  corrections.at(3, 1) = corrections.at(3, 3) = 9;  // columns that the half-width reference leaves out
  EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP_3, 10, good), ElementsAre(16, 0, 0, 0, 0));
  // Here each line loses its own mean. Row 3 now differs by 10, 14, 10, 14, which is 2 either way
  // from 12: 16 / 2 = 8.
  EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP_5lineEach, 20, good), ElementsAre(16, 0, 8, 0, 0));

  EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP, 19, good), ElementsAre(-111));
  EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP_3, 11, good), ElementsAre(-111));
  for (const auto& bad : {torvTestPpcScoreParams_t{0, {}, 5}, {1, {}, 0}, {1, {}, 6}, {1, {0, 0, 0, 0, 6}, 5}}) {
    EXPECT_THAT(scores(torvTestCalcPerPxl5LnCalVarFromOTP_2, 20, bad), ElementsAre(-111));
  }
}

}  // namespace
}  // namespace test
