/*
 * Drives the factory-test calls against a simulated sensor. Each test starts on a freshly
 * brought-up "frame" device, calls a joxTest function, and judges it by its result code, its
 * output buffers and the requests that the simulator logged. Where a reply matters, the test first
 * plants it for one command id, so the planting has to come before the call. Output buffers are
 * filled with a marker byte beforehand, which shows what a call wrote and what it left alone.
 */
#include <jox/joxTest.h>

#include "jox/joxContext.h"
#include "pal/os/palTime.h"
#include "pal/spi/palSensor.h"
#include "scs/protocol/scsGetPrint.h"
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

using testing::Each;

// Each of these is the first byte of a request, by which the reply hook and the log search pick
// out a command.
constexpr uint8_t kGetPrint = 0x02;
constexpr uint8_t kOtpRead = 0x3B;
constexpr uint8_t kOtpWrite = 0x3C;
constexpr uint8_t kTagWrite = 0x70;
constexpr uint8_t kReadLines = 0x78;

// No test here puts a finger on the sensor, so a capture must wait neither for a finger nor for
// motion.
constexpr uint32_t kAtOnce = QEB_GETPRINT_PARAM_NO_FINGER_DETECT | QEB_GETPRINT_PARAM_NO_MOTION;

class FactoryTest : public CoreTest {
 protected:
  void SetUp() override { bringUp("frame"); }

  // Replaces the whole reply, status bytes included, for one command and leaves the other
  // commands' replies as they are. The bytes are captured by value because the hook runs after
  // this function has returned.
  static void answer(uint8_t id, const ByteVector& fixed) {
    sim::editReplies([id, fixed](pal::Bytes request, ByteVector& reply) {
      if (request[0] == id) reply = fixed;
    });
  }

  // Goes through the whole log and keeps the latest match; the result is empty if the command was
  // not sent.
  static ByteVector lastRequest(uint8_t id) {
    ByteVector last;
    for (const sim::Command& command : sim::commands()) {
      if (command.id() == id) last = command.request;
    }
    return last;
  }

  // The four outputs land in figures_ in the order of the reply, so 0100 0200 0300 0400 reads as
  // 1, 2, 3, 4.
  qebResult_t writeTag(const joxOtpRomTagWriteItem_t& item) {
    return joxTestSensorOtpRomTagWrite(device_, 0, 1, 1, &item, &figures_[0], &figures_[1], &figures_[2], &figures_[3]);
  }

  // Gives the data's length, and frees them.
  qebResult_t readAtOnce(const joxRawCaptureInfo_t& raw, uint32_t lines, uint32_t mode, uint32_t& length) {
    qebBlobData_s data{};
    // Line averaging is asked for both by the mode and by a flag. Deriving the flag from the mode
    // keeps the two in step.
    const uint32_t flags = kAtOnce | (mode == JOX_TEST_MODE_LINE_AVERAGE ? QEB_GETPRINT_PARAM_LINE_AVERAGE : 0U);
    const qebResult_t result = joxTestReadImmediateData(device_, lines, 0, flags, mode, &raw, nullptr, &data);
    // Adopted before the result is returned, so that data handed out along with a failure are
    // freed too.
    length = jox::adopt(data).size();
    return result;
  }

  // Zeroed for each test, since googletest builds a new fixture every time; entries that a call
  // does not write stay 0.
  uint16_t figures_[4] = {};
};

TEST_F(FactoryTest, OtpBytesCountOnlyInAWholeAndGoodReply) {
  // One byte longer than the area read, so that the last byte betrays a write past the end.
  ByteVector area(JOX_OTP_BOOT_SIZE + 1, 0xEE);
  EXPECT_EQ(joxTestOtpReadEx(device_, 2, 1, area.data()), QEB_RESULT_GEN_BAD_PARAM);
  ByteVector good = fromHex("0000 4000");
  good.resize(4 + JOX_OTP_BOOT_SIZE, 0x5A);
  ByteVector refused = good;
  refused[0] = 1;
  // The three bad replies are a status of 1, a reply one byte short, and one cut off inside the
  // status. None may change the caller's buffer.
  for (const ByteVector& bad : {refused, ByteVector{good.begin(), good.end() - 1}, fromHex("00")}) {
    answer(kOtpRead, bad);
    EXPECT_EQ(joxTestOtpReadEx(device_, 1, 1, area.data()), QEB_RESULT_GEN_ERROR);
    EXPECT_THAT(area, Each(0xEE));
  }
  answer(kOtpRead, good);
  ASSERT_OK(joxTestOtpReadEx(device_, 0, 1, area.data()));
  EXPECT_EQ(toHex(lastRequest(kOtpRead)), "3b0001");
  // The last byte of the area has arrived, and the extra byte behind it still holds the marker.
  EXPECT_EQ(toHex(pal::Bytes{area}.last(2)), "5aee");

  answer(kOtpWrite, fromHex("0000 0100 0200 0300 0400"));
  // The first and third outputs are null, so of the reply's 1, 2, 3, 4 only 2 and 4 are stored, in
  // the first two figures.
  ASSERT_OK(joxTestOtpWriteEx(device_, 0, 1, 9, area.data(), nullptr, &figures_[0], nullptr, &figures_[1]));
  EXPECT_THAT(figures_, testing::ElementsAre(2, 4, 0, 0));
  // The 9 travels as two bytes, low byte first: 0900. The marker byte at the end of the buffer is
  // not sent.
  EXPECT_EQ(toHex(lastRequest(kOtpWrite)), "3c00010900" + toHex(pal::Bytes{area}.first(JOX_OTP_BOOT_SIZE)));
}

TEST_F(FactoryTest, ProvisioningSucceedsOnlyOnTheFirmwaresWord) {
  for (const auto& [operation, id] :
       {std::pair{&joxTestSensorProvision, 0x0E}, std::pair{&joxTestSensorQCK_IV, 0x54}}) {
    SCOPED_TRACE(id);
    // The status is two bytes, low byte first, so this is a 1 and the call has to fail although
    // the command itself got through.
    answer(id, fromHex("0100"));
    EXPECT_EQ(operation(device_), QEB_RESULT_GEN_ERROR);
    answer(id, fromHex("0000"));
    EXPECT_OK(operation(device_));
    // The request is the command byte alone, without a payload.
    EXPECT_THAT(lastRequest(id), testing::ElementsAre(id));
  }
}

TEST_F(FactoryTest, ATagIsWrittenPaddedAndTheTimeOutComesBack) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  joxOtpRomTagWriteItem_t item{0x11, 0x22, 0x33, 8, 0xA1, 0xA2, 0xA3, sizeof data, data};
  // Asks the platform layer for the reply time-out now in force, so that it can be compared before
  // and after the writes.
  const auto replyTimeout = [&] {
    uint32_t milliseconds = 0;
    palSensorGetPipeTimeout(jox::sensorOf(jox::deviceNamed(device_))->pSensorDevice->hPalSensor, PAL_PIPE_REPLY,
                            &milliseconds);
    return milliseconds;
  };
  const uint32_t usual = replyTimeout();
  answer(kTagWrite, fromHex("0000 0100 0200 0300 0400"));
  ASSERT_OK(writeTag(item));
  // Numbers go out low byte first, and the five data bytes are filled up with three zeros to
  // eight.
  EXPECT_EQ(lastRequest(kTagWrite),
            fromHex("70 02000000 11000000 22000000 33000000 0800 a1a2a3 000000 0102030405 000000"));
  EXPECT_THAT(figures_, testing::ElementsAre(1, 2, 3, 4));
  // Only one of the four figures arrives. The write fails, and the time-out has to be back at its
  // usual value on this path as well.
  answer(kTagWrite, fromHex("0000 0100"));
  EXPECT_EQ(writeTag(item), QEB_RESULT_GEN_ERROR);
  EXPECT_EQ(replyTimeout(), usual);

  // Emptied here, so that the empty log at the end proves that the bad items were refused before
  // anything was sent.
  sim::clearLogs();
  EXPECT_EQ(writeTag({.tagHalf = 2}), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(writeTag({.tagWord0 = 0x20, .dataLength = 4}), QEB_RESULT_GEN_BAD_PARAM);
  // Adding 16 to this length gives 0 in 32 bits, so a size computed from it without a check would
  // look small.
  EXPECT_EQ(writeTag({.dataLength = 0xFFFFFFF0, .pData = data}), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_TRUE(sim::commands().empty());
}

TEST_F(FactoryTest, RawCommandsAndRegistersPassThroughTheSession) {
  const Blob getVersion = fromHex("01");
  Blob reply = Blob::ofSize(100);
  ASSERT_OK(joxTestSendCommand(device_, &getVersion, &reply));
  EXPECT_TRUE(sim::commands().back().secure);
  // The first call cut the length of reply to what had arrived, so this call has exactly the room
  // it needs.
  EXPECT_OK(joxTestSendCommand(device_, &getVersion, &reply)) << "a reply of exactly the capacity";
  // One byte too few: the call must refuse and leave no partial reply behind, which the 0xAA
  // filling shows.
  reply = Blob::ofSize(reply->length - 1, 0xAA);
  EXPECT_EQ(joxTestSendCommand(device_, &getVersion, &reply), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_THAT(reply.bytes(), Each(0xAA));

  uint32_t value = 0;
  ASSERT_OK(joxTestPoke(device_, 0x80000374, 4, 0x1234));
  ASSERT_OK(joxTestPeek(device_, 0x80000374, 4, &value));
  EXPECT_EQ(value, 0x1234U);
}

TEST_F(FactoryTest, ScanLinesComeInRowsAndTheirCommandCanBeReplayed) {
  constexpr uint32_t kLines = 15;
  ByteVector rows(size_t{16} * JOX_TEST_SCANLINE_STRIDE, 0xEE);
  uint32_t length = 0;
  // Sixteen lines are refused even though the buffer has room for them; fifteen are accepted
  // below.
  EXPECT_EQ(joxTestGetRawScanlines(device_, 16, rows.data(), 0, kAtOnce, &length), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_OK(joxTestGetRawScanlines(device_, kLines, rows.data(), 0, kAtOnce, &length));
  for (size_t line = 0; line < kLines; ++line) {
    EXPECT_EQ(toHex({&rows[line * JOX_TEST_SCANLINE_STRIDE], 2}), "01fe");
    // Rows start a whole stride apart, but only length bytes of each are written, so the byte
    // after a line keeps its marker.
    EXPECT_EQ(rows[line * JOX_TEST_SCANLINE_STRIDE + length], 0xEE);
  }

  // Takes the request that the scan-line call has just sent, so that the same capture can be sent
  // again as a raw command.
  const Blob command = lastRequest(kGetPrint);
  // The 300 spare bytes make it visible that the call sets the length to what really came.
  Blob data = Blob::ofSize(kLines * length + 300);
  EXPECT_OK(joxTestGetPrintBulk(device_, &command, &data, nullptr, 0));
  EXPECT_EQ(data->length, kLines * length);
  const Blob stump = fromHex("0298");
  EXPECT_EQ(joxTestGetPrintBulk(device_, &stump, &data, nullptr, 0), QEB_RESULT_GEN_BAD_PARAM);

  // A status other than zero, then half a status. Both are reported as invalid, yet the raw reply
  // is still handed out, and the caller has to free it.
  for (const char* bad : {"0500", "00"}) {
    answer(kGetPrint, fromHex(bad));
    qebBlobData_s reply{};
    EXPECT_EQ(joxTestGetPrintBulkSaveReqGp(device_, &command, &data, &reply, 0), QEB_RESULT_GEN_INVALID);
    EXPECT_EQ(toHex(pal::bytesOf(reply)), bad);
    EXPECT_OK(joxTestGetPrintBulkFreeReply(&reply));
  }
}

TEST_F(FactoryTest, AnImmediateCaptureEndsAlsoWhenNoDataCome) {
  joxRawCaptureInfo_t raw{};
  uint32_t length = 0;
  ASSERT_OK(joxTestRawCaptureInit(device_, &raw));
  EXPECT_OK(readAtOnce(raw, raw.numLines, 0, length));
  EXPECT_EQ(length, raw.numLines * raw.lineLength);
  EXPECT_OK(readAtOnce(raw, raw.numLines, JOX_TEST_MODE_LINE_AVERAGE, length));
  // Averaging turns each group of lineDivisor lines into one, so the data shrink by that factor.
  EXPECT_EQ(length, raw.numLines / raw.lineDivisor * raw.lineLength);

  // A sensor that takes its time over each empty answer.
  sim::editReplies([](pal::Bytes request, ByteVector& reply) {
    if (request[0] != kReadLines) return;
    palSleep(500);
    // The status is good but no lines come with it, so nothing but the time-out can end the wait.
    reply = fromHex("0000 00000000");
  });
  EXPECT_EQ(readAtOnce(raw, raw.numLines, JOX_TEST_MODE_LINE_AVERAGE, length), QEB_RESULT_GEN_TIMEOUT);
  // The time-out must also have stopped the capture on the sensor, not just the wait on the host.
  EXPECT_FALSE(sim::status().capturing);

  // With lines of only 16 bytes this many already make 2 to the power of 32 bytes, which is 0 in a
  // 32-bit size.
  EXPECT_EQ(readAtOnce(raw, 0x10000000, 0, length), QEB_RESULT_GEN_BAD_PARAM);
  // The averaged line count is a division by this field, so zero has to be refused. It comes last
  // because it spoils raw for other calls.
  raw.lineDivisor = 0;
  EXPECT_EQ(readAtOnce(raw, raw.numLines, JOX_TEST_MODE_LINE_AVERAGE, length), QEB_RESULT_GEN_BAD_PARAM);
}

}  // namespace
}  // namespace test
