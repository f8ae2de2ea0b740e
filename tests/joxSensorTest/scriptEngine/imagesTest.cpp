/*
 * Makes small bitmaps with the image functions and checks the result byte by byte. The tests cover
 * how values become pixels, how a caption is drawn into a picture in memory, and what a failed
 * write leaves behind.
 */
#include "joxSensorTest/scriptEngine/testImages.h"
#include "tests/joxSensorTest/scriptEngine/datalogTest.h"

namespace test {
namespace {

constexpr size_t kHead = 1078;
using Images = HostTest;

TEST_F(Images, ValuesAreScaledAroundTheirMiddleAboveThreeCaptions) {
  // A spread of 256 fills the whole range, but 257 gives only 0x74 and 0x8c, 12 steps either side
  // of 0x80. The same drop comes between 2560 and 2561.
  const std::tuple<int16_t, int16_t, std::string> cases[] = {{500, 500, "80 80"}, {0, 256, "00 ff"},
                                                             {0, 257, "74 8c"},   {0, 2560, "00 ff"},
                                                             {0, 2561, "74 8c"},  {-32768, 32767, "00 ff"}};
  for (const auto& [low, high, pixels] : cases) {
    const int16_t values[] = {low, high};
    ASSERT_OK(joxSnsrTestCreateBmpFromInt16Data(2, 1, values, "/data/a.bmp"));
    const std::string file = readFile("/data/a.bmp");
    ASSERT_EQ(file.size(), kHead + 100 * 31);
    // Bitmap rows are stored from the bottom up, so the last 100 bytes are the top row, above 30
    // rows of captions.
    EXPECT_EQ(ByteVector(file.end() - 100, file.end() - 98), fromHex(pixels)) << low << " to " << high;
  }
}

TEST_F(Images, CaptionsStandUprightAndAreCutToThePicture) {
  constexpr int kColumns = 14;
  ByteVector picture(10 * kColumns, 9);
  EXPECT_EQ(joxSnsrTestAddTextToImageData("1", 1, 1, picture.data(), 10, kColumns), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_OK(joxSnsrTestAddTextToImageData("1B", 0, 1, picture.data(), 10, kColumns));
  std::string seen;
  for (int row = 9; row >= 0; --row, seen += '\n') {
    for (int column = 0; column < kColumns; ++column) seen += picture[row * kColumns + column] != 0 ? '#' : '.';
  }
  // The picture began as all 9s, so the call itself cleared every dot. The B does not fit into 14
  // columns and is left out whole.
  EXPECT_EQ(seen,
            "..............\n"
            ".....#........\n"
            "....##........\n"
            ".....#........\n"
            ".....#........\n"
            ".....#........\n"
            ".....#........\n"
            "....###.......\n"
            "..............\n"
            "##############\n");
}

TEST_F(Images, RowsArePaddedAndALostFileIsReported) {
  const uint8_t pixels[] = {1, 2};
  ASSERT_OK(joxSnsrTestWriteUint8DataToBmp(2, 1, pixels, 1, "/data/a.bmp"));
  const std::string file = readFile("/data/a.bmp");
  // First come the last two palette entries, where 255 is black, then two rows of one pixel, each
  // padded to four bytes.
  EXPECT_EQ(ByteVector(file.begin() + kHead - 8, file.end()), fromHex("01010100 00000000  01000000 02000000"));

  const int16_t value = 0;
  EXPECT_EQ(joxSnsrTestCreateBmpFromInt16Data(1, 1, &value, "/data/none/a.bmp"), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  {
    const FullDisk full{1000};
    // 1000 bytes cannot hold even the 1078 that come before the pixels.
    EXPECT_EQ(joxSnsrTestCreateBmpFromInt16Data(1, 1, &value, "/data/a.bmp"), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  }
  EXPECT_EQ(readFile("/data/a.bmp"), file) << "the image before stays whole";
}

}  // namespace
}  // namespace test
