/*
 * Calibration results and baselines are written to blobs, read back into a newly started sensor,
 * and judged by the capture request the sensor builds from them: equal bytes mean the same
 * settings are in force. Hand-written hex blobs pin the stored layout field by field, and damaged
 * variants must be refused. The two kinds of blob differ after a refusal: the calibration in force
 * stays, while the baselines are dropped.
 */
#include "calibrationTest.h"

namespace test {
namespace {

class Backup : public CalibrationTest {
 protected:
  // Calls the writer twice. Without a buffer it must fail as too small and still report the
  // length; with a buffer of exactly that length it must succeed and leave the length alone. A
  // byte that the writer skipped would keep 0xEE and show up against an expected blob.
  ByteVector backup(qebResult_t (*write)(scsSensor_t*, qebBlobData_s*)) const {
    qebBlobData_s blob{};
    EXPECT_EQ(write(sensor(), &blob), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    ByteVector bytes(blob.length, 0xEE);
    blob.pData = bytes.data();
    EXPECT_OK(write(sensor(), &blob));
    EXPECT_EQ(blob.length, bytes.size());
    return bytes;
  }

  qebResult_t restore(qebResult_t (*read)(scsSensor_t*, const qebBlobData_s*), const ByteVector& bytes) const {
    const qebBlobData_s blob = pal::blobOf(bytes);
    return read(sensor(), &blob);
  }

  // The request with which a finger capture would start.
  ByteVector captureRequest() const {
    constexpr uint32_t kFlags = QEB_GETPRINT_PARAM_APPEND_BASELINEDATA | QEB_GETPRINT_PARAM_WAKE_ON_FINGER;
    scsGetPrintCmd_t command{};
    EXPECT_OK(scsSensorCreateGetFingerprintParams(sensor(), 0, QEB_GETPRINT_TYPE_HOST_IR, 2, kFlags, 0,
                                                  device()->pDefaultPrintConfig, &command));
    // Returned at its full size instead of being cut to the length of the command, so a comparison
    // of two requests also covers the unused tail.
    ByteVector request(UINT16_MAX);
    qebBlobData_s blob = pal::blobOf(request);
    EXPECT_OK(scsSensorCreateGetFingerprintCmd(&command, &blob));
    scsSensorFreeGetFingerprintParams(&command);
    return request;
  }

  // As a phone has stored it, with addresses in the pointer slots, or as we write it, with zeros.
  ByteVector storedCalibration(const std::string& slot) const {
    const auto* version = reinterpret_cast<const uint8_t*>(device()->pFwVersion.get());
    // The fixed parts come first and their data after them: the sizes 1, 2, 0, 0, 1, 3, 2 and 1
    // announce, in the same order, the ten bytes from c1 to a1. Numbers are little-endian.
    return fromHex("ac000000 02000000 b3000000" + toHex({version, 27}) + "00" +  //
                   slot + "01000000 0000 11 12 00 14 03 00" +                    // CF1
                   slot + "02000000 01 22 04 00" +                               // CF2
                   slot + "00000000 01 000000" +                                 // receiver map
                   slot + "00000000 0000 31 32 00 34 00 00" +                    // LNA gain, all equal
                   slot + "01000000 0000 41 42 00 44 05 01" +                    // PGA gain
                   slot + "03000000 8401 5100 52 08 54 00 01 00 0000" +          // LNA offset
                   slot + "02000000 0000000000000000" +                          // HP adder
                   slot + "01000000 0402 71 72 00 74 08 00" +                    // PGA offset
                   slot + "00000000 2a000000" +                                  // OTP records, variance
                   "c1 c2c2 d1 e1e2e3 f1f2 a1" + "01000000 cc363a05 00010203 01000000 88 c4363c05 04050607");
  }
};

TEST_F(Backup, AFreshStartWithTheBackupSendsTheSameCapture) {
  enableFactoryGains();
  for (const char* name : {"frame", "square", "tall", "strip", "swipe"}) {
    SCOPED_TRACE(name);
    ASSERT_OK(start(name));
    qebBlobData_s none{};
    EXPECT_EQ(scsSensorCalResultsBackup(sensor(), &none), QEB_RESULT_SENSOR_NOT_CALIBRATED);
    ASSERT_OK(calibrate());
    const ByteVector request = captureRequest();
    const ByteVector calibration = backup(scsSensorCalResultsBackup);
    const ByteVector baselines = backup(scsSensorBaseLineInfoBackup);

    ASSERT_OK(start(name));
    // Proves that calibration changes the request at all; otherwise the equality after the restore
    // would say nothing.
    EXPECT_FALSE(captureRequest() == request);
    ASSERT_OK(restore(scsSensorCalResultsRestore, calibration));
    ASSERT_OK(restore(scsSensorBaseLineInfoRestore, baselines));
    EXPECT_TRUE(captureRequest() == request);
    EXPECT_TRUE(backup(scsSensorBaseLineInfoBackup) == baselines);

    ASSERT_OK(start(name, 2));
    EXPECT_EQ(restore(scsSensorCalResultsRestore, calibration), QEB_RESULT_GEN_UNEXPECTED_FORMAT) << "another unit";
  }
}

TEST_F(Backup, TheStoredLayoutIsTheSameOnEveryWordSize) {
  ASSERT_OK(start("square"));
  ASSERT_OK(restore(scsSensorCalResultsRestore, storedCalibration("78563412")));
  const scsCalParams_t& block = *device()->calParams;
  EXPECT_EQ(std::tuple(block.cf1Flags, block.cf1AdjValue, block.cf1AdjAdd, block.cf1AdjArrayWidth),
            std::tuple(0x11, 0x12, 0x14, 3));
  // A size of zero, as for the LNA gain, leaves the data pointer null even though its stored slot
  // holds an address.
  EXPECT_EQ(std::tuple(block.cf2AdjArraySigned, block.cf2Data[1], block.lnaGainData, block.pgaGainAdjSigned),
            std::tuple(1, 0xC2, nullptr, 1));
  EXPECT_EQ(std::tuple(block.lnaOffsetOtpLocation, block.lnaOffsetAdjAdd, block.lnaOffsetFlags, block.lnaOffsetAdjValue,
                       block.lnaOffsetAdjArraySigned, block.lnaOffsetData[2]),
            std::tuple(0x184, 0x51, 0x52, 0x54, 1, 0xE3));
  EXPECT_EQ(std::tuple(block.hpAdderData[0], block.pgaOffsetData[0], block.hpBaselineVariance, block.otpTags),
            std::tuple(0xF1, 0xA1, 42U, nullptr));
  EXPECT_EQ(std::tuple(device()->wof2_thresh, device()->scmWof_thresh, device()->scmWoeWof2_threshz1),
            std::tuple(0x053A36CCU, 0x88, 0x07060504U));
  EXPECT_EQ(backup(scsSensorCalResultsBackup), storedCalibration("00000000"));
}

TEST_F(Backup, RecalibratingTheDetectorKeepsARestoredThreshold) {
  ASSERT_OK(start("square"));
  ASSERT_OK(restore(scsSensorCalResultsRestore, storedCalibration("00000000")));
  const ByteVector request = captureRequest();
  EXPECT_OK(pelloryCalibrateWof2(sensor()));
  EXPECT_TRUE(captureRequest() == request);
}

TEST_F(Backup, ADamagedCalibrationIsRejectedAndTheOneInForceStays) {
  ASSERT_OK(start("square"));
  const ByteVector good = storedCalibration("00000000");
  std::vector<ByteVector> damaged;
  for (size_t length = 0; length < good.size(); ++length) damaged.emplace_back(good.begin(), good.begin() + length);
  // Each copy has one byte raised by one: in the three leading words, twice within the version
  // text, and in the size of the CF1 data at offset 44.
  for (const size_t offset : {0, 4, 8, 28, 33, 44}) ++damaged.emplace_back(good)[offset];
  ByteVector& wrapping = damaged.emplace_back(good);
  // These are the top bytes of the CF1 and CF2 sizes, which become 0x80000001 and 0x80000002.
  // Their 32-bit sum is 3, the same as that of the true sizes 1 and 2, so a check of the total
  // alone would accept them.
  wrapping[47] = wrapping[63] = 0x80;  // two sizes whose sum is small in 32 bits

  ASSERT_OK(restore(scsSensorCalResultsRestore, good));
  const ByteVector request = captureRequest();
  for (const ByteVector& bytes : damaged) {
    EXPECT_EQ(restore(scsSensorCalResultsRestore, bytes), QEB_RESULT_GEN_UNEXPECTED_FORMAT) << toHex(bytes);
    ASSERT_TRUE(captureRequest() == request) << toHex(bytes);
  }
  EXPECT_EQ(backup(scsSensorCalResultsBackup), storedCalibration("00000000"));

  // Nor does a lack of memory take it away.
  for (uint32_t n = 1;; ++n) {
    const FailingAllocation failing{n};
    const qebResult_t result = restore(scsSensorCalResultsRestore, good);
    // The first n at which no failure struck lies past the last allocation of a restore, so the
    // loop ends there.
    if (!failing.struck()) break;
    EXPECT_EQ(result, QEB_RESULT_SYS_OUT_OF_MEMORY) << n;
    ASSERT_TRUE(captureRequest() == request) << n;
  }
}

TEST_F(Backup, BaselinesRestoreOnlyAtTheirExactLength) {
  ASSERT_OK(start("square"));
  // Three slots of five words each, 60 bytes, then the data: four pixels and two line bytes for
  // the second slot, three pixels for the third. The marker stands in the pointer words, where any
  // nonzero value means that data follow; it is written back as 1.
  const auto stored = [](const std::string& marker, const std::string& size = "02000000 02000000") {
    return fromHex("00000000 05000000 00000000 00000000 00000000" + ("02000000" + size + marker + marker) +
                   ("01000000 01000000 03000000" + marker + "00000000") + "01020304 0506 070809");
  };
  ASSERT_OK(restore(scsSensorBaseLineInfoRestore, stored("a0b1c2d3")));
  EXPECT_EQ(backup(scsSensorBaseLineInfoBackup), stored("01000000"));

  scsBaselineInfo_t clone{};
  ASSERT_OK(scsCloneBaseLineInfo(&device()->baselineInfo, &clone));
  ByteVector longer = stored("01000000");
  longer.push_back(0);
  // The height becomes 0x80000002, and 2 x 0x80000002 is 4 in 32 bits, just the number of pixels
  // that the blob holds.
  const ByteVector wrapping = stored("01000000", "02000000 02000080");
  // The true length is 69 bytes. The cases are 70 bytes, the wrapping size, 68 bytes, and 59, one
  // less than the three slots need.
  for (const ByteVector& bytes : {longer, wrapping, ByteVector(longer.begin(), longer.end() - 2), ByteVector(59)}) {
    EXPECT_EQ(restore(scsSensorBaseLineInfoRestore, bytes), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
    EXPECT_EQ(device()->baselineInfo.slots[2].pData, nullptr);
  }
  // The refused restores have emptied the device's slots by now, so the clone must own its data.
  // It also drops the width 5 of the first slot, which has no data.
  EXPECT_EQ(std::tuple(clone.slots[0].width, clone.slots[1].pLine[1], clone.slots[2].pData[2]), std::tuple(0U, 6, 9));
  scsFreeBaseLineInfo(&clone);
}

}  // namespace
}  // namespace test
