/*
 * Runs captures over the raw wire and compares the pixels that come back with the settings or the
 * finger that the simulator was given. The first three tests build a request from getPrint() and
 * record(), read the stream with drain() and pick columns out of it with cut(). The last two send
 * short requests, wait for a data-ready and look into the payload that send() leaves. Each test
 * has to mount or open a model before it sends.
 */
#include "bareHost.h"

namespace sim {
namespace {

using Capture = BareHost;

constexpr std::string_view kAcquireOneFrame = "80 00000000 01000000 01000008 010101 00";

Bytes record(uint16_t id, View data) { return Writer{}.u16(id).u16(data.size()).bytes(data).take(); }

Bytes getPrint(size_t lineLength, size_t lineCount, std::initializer_list<View> records = {}) {
  return Writer{}.u8(0x02).u16(lineLength).u16(lineCount).bytes(joined(records)).take();
}

// A rectangle out of lines of bytes.
Bytes cut(View lines, size_t lineLength, size_t first, size_t width) {
  Writer out;
  // Only whole lines are taken, so a remainder shorter than a line is dropped. With length 144,
  // first 4 and width 4 this gathers bytes 4 to 7 of every line.
  for (size_t at = 0; at + lineLength <= lines.size(); at += lineLength) out.bytes(lines.subspan(at + first, width));
  return out.take();
}

int range(const Bytes& samples) { return std::ranges::max(samples) - std::ranges::min(samples); }

TEST_F(Capture, OnlyTheSettingsInTheRequestFlattenAFrame) {
  constexpr size_t kRows = 56;
  constexpr size_t kColumns = 144;
  mount(model("frame"));
  const AnalogSettings ideal = idealSettings();

  // The LNA offsets as 4-bit steps above 120, for the write at the head of the table; then the pixel corrections.
  Writer groups;
  Writer packed;
  // The count is 1 + 144 / 4 = 37: the write of the packed offsets, and one group for each four
  // columns.
  groups.u32(1 + kColumns / 4).u32(0xFF).u32(0x07200001);
  packed.u8(0x0B).u8(120).u16(0);
  for (size_t row = 0; row < kRows; row += 2) {
    // The even row goes into the low half and the odd row into the high half: offsets 123 and 125
    // give 0x53. An offset outside 120 to 135 would spill out of its four bits.
    packed.u8((ideal.lnaOffset[row] - 120) | (ideal.lnaOffset[row + 1] - 120) << 4);
  }
  for (size_t column = 0; column < kColumns; column += 4) groups.u32(UINT32_MAX).u32(0x85000000 | column);
  const Bytes corrections{ideal.pixelCorrection.begin(), ideal.pixelCorrection.end()};
  // The data follow only after the last group's header and in the order of the headers; each group
  // takes 56 * 4 = 224 bytes.
  for (size_t column = 0; column < kColumns; column += 4) groups.bytes(cut(corrections, kColumns, column, 4));
  const Bytes calibrated =
      getPrint(152, kRows, {record(52, Bytes{0x4F, 0x80, 0}), record(48, groups.view()), record(67, packed.view())});

  const auto rangeOfFrame = [&](View request) {
    EXPECT_EQ(send(request), 0);
    return range(cut(drain(), 152, 8, kColumns));
  };
  EXPECT_LE(rangeOfFrame(calibrated), 6);
  EXPECT_EQ(receivedSettings(), ideal);
  // The same frame without records must be uneven again, which shows that the settings of the
  // request before did not stay in force.
  EXPECT_GT(rangeOfFrame(getPrint(152, kRows)), 200);
  setFaults({.ignoresPixelCorrections = true});
  EXPECT_GT(rangeOfFrame(calibrated), 70);
}

TEST_F(Capture, CountedLinesEndOnlyWithinTheLastFrame) {
  mount(model("tall"));
  ASSERT_EQ(send(getPrint(68, 1121, {record(68, Bytes{3, 0, 0, 0})})), 0);
  const Bytes lines = drain();
  ASSERT_EQ(lines.size(), 1121U * 68);
  EXPECT_EQ(test::toHex(View{lines}.subspan(559 * 68, 4)), "01fe3001");
  EXPECT_EQ(test::toHex(View{lines}.subspan(560 * 68, 4)), "01fe0102");
}

TEST_F(Capture, TheMotionStripTrailsTheImageStrip) {
  Model swipe = model("swipe");
  swipe.frontEnd.pixelError = 0;
  for (const bool backwards : {false, true}) {
    mount(swipe);
    usePerson(Finger::synthetic(3));
    setSwipe({.rows = 100, .startSpeed = 1, .endSpeed = 1, .reversed = backwards});
    ASSERT_EQ(send(getPrint(216, 0, {record(38, Bytes(40))})), 0);
    const Bytes lines = drain();
    ASSERT_GT(lines.size(), 1500U * 216);

    const auto strip = [&](size_t line, size_t first, size_t width) {
      return cut(View{lines}.subspan(line * 216, 100 * 216), 216, first, width);
    };
    // The 64 columns at 48 are the middle of the 144 image pixels that start at byte 8, as (144 -
    // 64) / 2 = 40. Line n of the image matches line n + 8 of the motion strip; backwards, the two
    // change places.
    EXPECT_GT(correlation(strip(backwards ? 8 : 0, 48, 64), strip(backwards ? 0 : 8, 152, 64)), 0.99);
    if (!backwards) {
      EXPECT_GT(correlation(strip(0, 8, 144), lastTouch().pixels), 0.99);
    }
    EXPECT_FALSE(status().fingerPresent);
  }
}

TEST_F(Capture, ThePersonOfTheConfigFileTouchesWhenTheHostWaits) {
  const std::string config = root() + "/" + std::string{kConfigFileName};
  test::writeFile(config, "model toaster\n");
  EXPECT_FALSE(open());
  test::writeFile(config, "model area-flash\n");
  ASSERT_TRUE(open());
  ASSERT_EQ(send(kAcquireOneFrame), 0);
  EXPECT_FALSE(waitForDataReady());

  test::writeFile(config, "model area-flash\nfinger 7\ntouches 2\n");
  for (uint32_t touch = 0; touch < 2; ++touch) {
    ASSERT_EQ(send(kAcquireOneFrame), 0);
    ASSERT_TRUE(waitForDataReady());
    ASSERT_EQ(send("7F 0000 0000 FFFF 0300"), 0);
    EXPECT_EQ(test::toHex(View{payload}.subspan(8, 12)), "380090004d01080000000000");
    Writer upright;
    // The rows arrive bottom up, after 20 bytes of header, so they are turned over before they are
    // compared with the touch.
    for (size_t row = 56; row-- > 0;) upright.bytes(View{payload}.subspan(20 + row * 144, 144));
    EXPECT_GT(correlation(upright.take(), Finger::synthetic(7).touch(touch).window(56, 144).pixels), 0.98);
    ASSERT_EQ(send("81"), 0);
    EXPECT_FALSE(status().fingerPresent);
  }
  ASSERT_EQ(send(kAcquireOneFrame), 0);
  EXPECT_FALSE(waitForDataReady());
}

TEST_F(Capture, APlacedFingerStaysUntilItIsLifted) {
  mount(model("area"));
  place(Finger::synthetic(1).touch(0));
  ASSERT_EQ(send(Writer{}.u8(0x86).u32(0x6).padTo(37).view()), 0);
  ASSERT_TRUE(waitForDataReady());
  ASSERT_EQ(send("87 0000 2000"), 0);
  EXPECT_THAT(test::toHex(payload), testing::StartsWith("0100010001"));
  // A finger that merely stays brings no second data-ready; the next one comes from lift(), and
  // the fifth byte of the reply then goes from 1 to 2.
  EXPECT_FALSE(waitForDataReady());

  lift();
  ASSERT_TRUE(waitForDataReady());
  ASSERT_EQ(send("87 0100 2000"), 0);
  EXPECT_THAT(test::toHex(payload), testing::StartsWith("0100010002"));
}

}  // namespace
}  // namespace sim
