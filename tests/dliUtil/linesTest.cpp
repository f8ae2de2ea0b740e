/*
 * Checks how raw sensor lines become pixels and how the results are measured and saved. Packed
 * samples are unpacked behind an 8-byte header, the sensor's 16-bit clock is extended to 32 bits,
 * and coded groups of samples are decoded. The statistics and the PGM writers are then compared
 * with small inputs whose results can be worked out by hand.
 */
#include <numeric>

#include "dliUtil/dliCdm.h"
#include "dliUtil/dliLine.h"
#include "dliUtil/dliPgm.h"
#include "dliUtil/dliStats.h"
#include "tests/support/hostTest.h"

namespace {

using test::ByteVector;
using test::fromHex;
using Lines = test::HostTest;

TEST_F(Lines, UnpackEveryWidthFromExactlyItsBytes) {
  const struct {
    uint32_t tableBits;
    uint8_t headerBits;
    uint32_t scale4;
    const char* samples;
    const char* pixels;
    uint32_t occupied;
  } cases[] = {
      {8, 0, 0, "01 02 03 04 05 06 07 08 09", "01 02 03 04 05 06 07 08 09", 32},
      {4, 0, 0, "21 f3", "10 20 30", 16},
      {4, 8, 1, "f0", "40 b8", 16},
      {8, 4, 0, "21", "10 20", 16},
      {3, 0, 0, "88 c6 fa", "00 20 40 60 80 a0 c0 e0", 16},
      {6, 1, 0, "05", "80 00 80", 16},
  };
  for (const auto& [tableBits, headerBits, scale4, samples, pixels, occupied] : cases) {
    const ByteVector header{1, 2, 3, 4, 5, 6, headerBits, 8};
    const auto withHeader = [&](const char* hex) {
      ByteVector line = fromHex(hex);
      line.insert(line.begin(), header.begin(), header.end());
      // The insertion may leave spare capacity; a fresh copy ends with its last sample, so a read
      // too far leaves the block.
      return ByteVector(line.begin(), line.end());
    };
    const dliFlexInfo_t flex{.lineFormat = DLI_LINE_FORMAT_PELLORY,
                             .columns = static_cast<uint16_t>(fromHex(pixels).size())};
    dliTimeslotTable_t table;
    ASSERT_OK(ProcessTimeslotTable(nullptr, 0, tableBits, &flex, &table));
    const ByteVector raw = withHeader(samples);
    ByteVector line(8 + flex.columns);
    // One byte short of the packed samples, the line is refused with 0.
    EXPECT_EQ(UnpackLineRT(raw.data(), raw.size() - 1, line.data(), &table, 0, scale4), 0U);
    // The result is header plus columns rounded up to 16: 8 + 9 = 17 gives 32, and 8 + 3 = 11
    // gives 16.
    EXPECT_EQ(UnpackLineRT(raw.data(), raw.size(), line.data(), &table, 0, scale4), occupied);
    EXPECT_EQ(line, withHeader(pixels)) << samples;
  }
}

TEST_F(Lines, TablesThatCannotBeUnpackedAreRefused) {
  dliFlexInfo_t flex{.lineFormat = DLI_LINE_FORMAT_PELLORY, .columns = 4};
  dliTimeslotTable_t table;
  ByteVector raw(64), line(64);
  for (const uint32_t bits : {0, 9}) {
    // Widths 0 and 9 get through table processing; it is unpacking that refuses them.
    ASSERT_OK(ProcessTimeslotTable(nullptr, 0, bits, &flex, &table));
    EXPECT_EQ(UnpackLineRT(raw.data(), raw.size(), line.data(), &table, 1, 0), 0U);
  }
  // Together with the 4 columns this is one sample over the maximum.
  flex.secondaryPixels = DLI_MAX_LINE_SAMPLES - 3;
  EXPECT_EQ(ProcessTimeslotTable(nullptr, 0, 8, &flex, &table), QEB_RESULT_GEN_BAD_PARAM);
  flex = {.lineFormat = DLI_LINE_FORMAT_TABLE_WIDTH};
  EXPECT_EQ(ProcessTimeslotTable(nullptr, 0, 8, &flex, &table), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Lines, NibblesPackAndUnpackInPlace) {
  // Modes 0 and 2 pack the low nibbles and mode 1 the high ones. Mode 2 also swaps each pair when
  // unpacking.
  const std::tuple<uint32_t, const char*, const char*> cases[] = {
      {0, "2468", "02 04 06 08"}, {1, "1357", "10 30 50 70"}, {2, "2468", "40 20 80 60"}};
  for (const auto& [mode, packed, unpacked] : cases) {
    ByteVector row = fromHex("12 34 56 78");
    pack4bitRow(row.data(), row.data(), 2, mode);
    EXPECT_EQ(ByteVector(row.begin(), row.begin() + 2), fromHex(packed));
    // Two bytes grow into four in the same buffer, so a plain forward pass would overwrite the
    // second byte before reading it.
    unpack4bitRow(row.data(), row.data(), 4, mode);
    EXPECT_EQ(row, fromHex(unpacked));
  }
}

TEST_F(Lines, TheClockCarriesOverItsWrap) {
  uint16_t previous = 0, last = 0;
  uint32_t time = 0;
  qebSensorLineHeader_t header;
  // The little-endian clock goes from 0xfffa to 0x0005, which is 11 ticks across the wrap: 0xfffa
  // + 11 = 0x10005. The byte 0xd5 is 1101 0101 in bits, giving 3, 1 and 5 for the three fields.
  for (const char* bytes : {"01fe faff 0000 00 00", "01fe 0500 3412 d5 09"}) {
    qebParseSensorHeader(fromHex(bytes).data(), &header);
    keep32BitSensorTime(&previous, &last, &time, &header);
  }
  EXPECT_EQ(time, 0x10005U);
  EXPECT_EQ(subtract16bitTime(last, previous), 11U);
  EXPECT_EQ(std::tuple(header.sensorWord, header.hdrBits76, header.hdrBit4, header.hdrBits20, header.hdrByte7),
            std::tuple(0x1234, 3, 1, 5, 9));
}

TEST_F(Lines, CdmDecodesWholeGroupsOnly) {
  ByteVector line{10, 20, 30, 40, 7, 7};
  decode_cdm4(line.data(), line.size());
  // Each sample becomes half the group's sum less itself: 50 - 10 = 40. Doing it twice restores
  // the group, and the two samples short of a group stay as they are.
  EXPECT_EQ(line, (ByteVector{40, 30, 20, 10, 7, 7}));
  encode_cdm4(line.data(), line.size());
  EXPECT_EQ(line, (ByteVector{10, 20, 30, 40, 7, 7}));

  // One sample above a level of 100: +1 on itself, -1 along its row and column of the square, +1 elsewhere.
  ByteVector coded(17, 100);
  coded[1] += 8;
  ByteVector baseline = coded;
  decode_cdm16_baseline(baseline.data(), baseline.size());
  // The extra 8 counts by a quarter, so the samples are 100 + 2 or 100 - 2; the 17th is outside
  // the group.
  EXPECT_EQ(baseline, fromHex("62666262 66626666 66626666 66626666 64"));
  ByteVector plain = coded;
  decode_cdm16_line(plain.data(), nullptr, plain.size());
  // Without a baseline the deviation from 128 is doubled: 2 * (102 - 128) + 128 = 76. With the
  // line's own baseline, nothing remains but 128.
  EXPECT_EQ(plain, fromHex("444c4444 4c444c4c 4c444c4c 4c444c4c 64"));
  decode_cdm16_line(coded.data(), baseline.data(), coded.size());
  EXPECT_EQ(coded, fromHex("80808080 80808080 80808080 80808080 64"));
}

TEST_F(Lines, Statistics) {
  EXPECT_EQ(isqrt(UINT32_MAX), 65535U);
  EXPECT_EQ(isqrt(15), 3U);
  const uint8_t block[] = {0, 0, 99, 10, 10, 99};
  // The 99s lie beyond the width of 2 within a stride of 3, so counting them would show at once.
  EXPECT_EQ(getBlockVariance(block, 2, 2, 3), 5U);
  EXPECT_EQ(getColumnAverage(block, 3, 2), 5U);
  EXPECT_EQ(getWovarLineVariance(block, 6, 3, 1), 10U);
  EXPECT_EQ(getQuasiLineVariance(block, 0) + getLineAverage(block, 0) + getLineMedian(block, 0), 0U);

  const int16_t extremes[] = {-32000, 32000, 32000, 32000};
  const int16_t shifted[] = {-32100, 31900, 31904, 31896};
  // The mean is 16000, so the variance is (48000² + 3 * 16000²) / 4 = 768000000, reported divided
  // by 256. The delta is unscaled: differences of 100, 100, 96 and 104 vary by 8 about their mean.
  EXPECT_EQ(getBlockVariance16(extremes, 2, 2, 2), 3000000U);
  EXPECT_EQ(getBlockDelta16(extremes, shifted, 2, 2, 2), 8U);

  ByteVector line(100);
  std::iota(line.begin(), line.end(), 20);
  EXPECT_EQ(getLineMedian(line.data(), 100), 70U);
  line.insert(line.end(), 300, 255);
  EXPECT_EQ(getLineMidQuartile(line.data(), 400), (60U + 255) / 2);

  std::array<uint8_t, 5> five{1, 2, 3, 4, 5};
  do {
    // The median works on a copy, because a reordered array would upset the walk through the
    // permutations.
    EXPECT_EQ(opt_med5(std::array{five}.data()), 3);
  } while (std::ranges::next_permutation(five).found);
}

TEST_F(Lines, PgmFiles) {
  using namespace std::string_literals;
  const char* path = "/data/quillmar/dump.pgm";
  const int16_t pixels[] = {50, 300};
  ASSERT_OK(SaveInt16DataToPgm8File(path, nullptr, pixels, 2, 1, 0, 100));
  // The range 0 to 100 is stretched to 0 to 255, so 50 becomes 127 and 300 is capped at 255.
  EXPECT_EQ(test::readFile(path), "P5\n0002 0000001\n#no comment\n255\n\x7f\xff"s);
  ASSERT_OK(SaveInt16DataToPgm16File(path, "raw", pixels, 1, 2));
  // Values are raised by 0x8000 and stored low byte first: 50 becomes 0x8032.
  EXPECT_EQ(test::readFile(path), "P5\n0001 0000002\n#raw\n65535\n\x32\x80\x2c\x81"s);
  EXPECT_EQ(SaveInt16DataToPgm8File(path, nullptr, pixels, 2, 1, 5, 5), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(SaveInt16DataToPgm16File("/data/none/x", nullptr, pixels, 2, 1), QEB_RESULT_SYS_FILE_OPEN_FAILED);
}

}  // namespace
