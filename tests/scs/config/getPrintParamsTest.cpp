#include "configTest.h"
#include "scs/calibration/calResults.h"

namespace test {
namespace {

class Params : public ConfigTest {
 protected:
  ByteVector from(qebResult_t (*builder)(scsSensorDevice_t*, scsGetPrintCmd_t*)) {
    EXPECT_OK(builder(&device_, &command_));
    return appended();
  }

  // A frame in which each pixel tells its row.
  static ByteVector frameOfRowNumbers(size_t width, size_t height, uint8_t first = 0) {
    ByteVector frame;
    for (size_t row = 0; row < height; ++row) frame.insert(frame.end(), width, uint8_t(first + row));
    return frame;
  }

  scsBaselineData_t& keepBaseline(uint32_t width, const ByteVector& data) {
    scsFreeBaseLineInfo(&device_.baselineInfo);
    return device_.baselineInfo.slots[SCS_BASELINE_SLOT_PROCESSED] = {
               scsBaselineStatusValid, width, uint32_t(data.size() / width), copyOf(data).release()};
  }

  ByteVector baseline(uint32_t flexId, uint32_t flags = QEB_GETPRINT_PARAM_APPEND_BASELINEDATA) {
    device_.flexId = flexId;
    command_.gpFlags = flags;
    EXPECT_OK(scsGetBaselineParam(&device_, &command_, params_.data(), params_.size()));
    return appended();
  }

  static ByteVector control(uint8_t value) { return record(32, fromHex("b4200080") + ByteVector{value, 0, 0, 0}); }

  ByteVector params_;
};

TEST_F(Params, TheBaselineRecordIsMadeOfTheVariantsRows) {
  keepBaseline(148, frameOfRowNumbers(148, 56));
  EXPECT_EQ(baseline(3278), control(2) + record(36, ByteVector(140, 29)));
  EXPECT_EQ(baseline(272), control(2) + record(36, ByteVector(46, 17) + ByteVector(48, 28) + ByteVector(46, 37)));

  keepBaseline(13, ByteVector(8) + ByteVector{67, 68, 179, 188, 255});
  EXPECT_EQ(baseline(280), control(2) + record(36, fromHex("10 fe 0f 00 00")));
  device_.bitDepth = 4;
  EXPECT_EQ(baseline(280), control(2) + record(36, fromHex("10 fe 0f")));
  EXPECT_EQ(baseline(280, QEB_GETPRINT_PARAM_REQUEST_BASELINEDATA), control(1));
}

TEST_F(Params, TheSwipeSensorGetsOffsetsAndItsTableIsToldSo) {
  params_ = record(52, fromHex("0600 6d0000"));
  keepBaseline(11, ByteVector(8) + ByteVector{128, 255, 0});
  EXPECT_EQ(baseline(20279), control(3) + record(36, {0, 78, 0xB1}));
  EXPECT_EQ(params_, record(52, fromHex("0600 6d0300")));
  device_.bitDepth = 4;
  EXPECT_EQ(baseline(20279), control(3) + record(36, {0, 78})) << "clipped to the record";
}

TEST_F(Params, ABaselineWithoutTheRowOrWithoutDataIsNotSent) {
  keepBaseline(148, frameOfRowNumbers(148, 29));
  EXPECT_EQ(baseline(3278), ByteVector{});
  keepBaseline(148, frameOfRowNumbers(148, 56));
  scsFreeBaseLineInfo(&device_.baselineInfo);  // as after a rejected restore
  EXPECT_EQ(baseline(3278), ByteVector{});
  EXPECT_EQ(scsGetBaseLineFrameParam(&device_, &command_, &device_.baselineInfo.slots[2]), QEB_RESULT_GEN_INVALID);
}

TEST_F(Params, HpfOffsetsGoIntoTheHeadOfTheTable) {
  params_ = record(52, ByteVector(150));
  scs::hpAdderOf(block()).replace(copyOf(frameOfRowNumbers(152, 56, 102)));
  EXPECT_EQ(baseline(289), ByteVector{});
  // Levels 120, 130 and 140 at a scale of 10 / 4; 5 is an instruction and becomes 4.
  EXPECT_EQ(params_, record(52, ByteVector(48, uint8_t(-20)) + ByteVector(48, 4) + ByteVector(48, 30) + ByteVector(6)));

  params_ = record(52, ByteVector(90));
  scs::hpAdderOf(block()).replace(copyOf(frameOfRowNumbers(93, 84)));
  baseline(179);
  EXPECT_EQ(params_, record(52, ByteVector(85, 37) + ByteVector(5)));

  params_ = record(52, ByteVector(40));
  scs::hpAdderOf(block()).replace(copyOf(frameOfRowNumbers(10, 84)));  // from a backup, too narrow
  baseline(179);
  EXPECT_EQ(params_, record(52, ByteVector(2, 37) + ByteVector(38)));
}

TEST_F(Params, TheBaselineFrameIsPaddedToWords) {
  ASSERT_OK(scsGetBaseLineFrameParam(&device_, &command_, &keepBaseline(21, ramp(63))));
  EXPECT_EQ(appended(), record(72, fromHex("1500 0300") + ramp(63) + ByteVector(1)));
}

TEST_F(Params, CalibrationDataAndBandwidthReduction) {
  EXPECT_EQ(from(scsGetCalibrationDataParam), ByteVector{});
  pal::Handle<calResults_t*, calResultsContainerUnInit> results;
  ASSERT_OK(calResultsContainerInit(1, nullptr, nullptr, results.out()));
  device_.hCalResults = results.get();
  ASSERT_OK(calResultsSetByte(results.get(), CAL_BLOCK_COMMDET, CAL_BYTE_LNA1A_PRI, 9));
  EXPECT_EQ(from(scsGetCalibrationDataParam), fromHex("00000000 09") + ByteVector(11));

  ASSERT_OK(scsGetMotionParam(&device_, &command_, 0));
  EXPECT_EQ(appended(), record(21, ByteVector(8)));
}

TEST_F(Params, FingerDetectFollowsSensitivityTypeAndSettings) {
  device_.wovarLevelLow = 512;
  device_.wovarLevelHigh = 612;
  device_.fdetectSensitivity = 50;
  EXPECT_EQ(from(scsGetFpDetectParam), ByteVector{});

  command_.gpType = QEB_GETPRINT_TYPE_HOST_IR;
  EXPECT_EQ(
      from(scsGetFpDetectParam),
      record(38,
             fromHex("fbb20f00 f2220f00 30000000 32020200 12020a00 01800000 0a020000 0b190000 50c3 60ea 01091000")));

  command_.gpType = QEB_GETPRINT_TYPE_NAVIGATION;
  command_.gpFlags = QEB_GETPRINT_PARAM_FINGER_DETECT_10US;
  set(pal::kKeyFDetect, "fdetect_pollsize", 0x120);
  set(pal::kKeyFDetect, "fdetect_debounceup", 2);
  EXPECT_EQ(
      from(scsGetFpDetectParam),
      record(78,
             fromHex("fbb20f00 f2220f00 30000000 f0010400 f0010400 01800000 0a020000 0b190000 1027 60ea 01092000")));
}

TEST_F(Params, AcmAndCemAdaptTheLineLength) {
  const ByteVector config = record(42, fromHex("0050a000 10000000"));
  const auto* param = reinterpret_cast<const qebFwParam_t*>(config.data());
  command_.gpType = QEB_GETPRINT_TYPE_HOST_IR;
  command_.gpFlags = QEB_GETPRINT_PARAM_CEM_1;
  ASSERT_OK(scsGetAcmCemParam(&device_, &command_, nullptr, param));
  ASSERT_OK(scsGetAcmCemParam(&device_, &command_, param, param));
  EXPECT_EQ(appended(), record(45, fromHex("32120b03 11010083 00000000 00000000 00000000 83e30010 49088c01")));
  EXPECT_EQ(command_.lineLength, 39);

  command_.gpType = QEB_GETPRINT_TYPE_NAVIGATION;
  ASSERT_OK(scsGetAcmCemParam(&device_, &command_, param, param));
  EXPECT_EQ(appended(), record(43, fromHex("1effff00 0abd0000 69000000 ec983a00 c1753800 ce912100 0c000000 01020300"
                                           "27272b00 271f1f2f 10080810 17000000")) +
                            record(45, fromHex("f2140102 30110083 074e1f1f 0d4e0000 033f001f 02830741 8c058c01")));
  EXPECT_EQ(command_.lineLength, 39);
}

TEST_F(Params, ImageReconstruction) {
  device_.flexId = 179;
  ASSERT_OK(scsGetImageReconParam(&device_, &command_, SCS_IMAGE_RECON_2D, 0x82));
  EXPECT_EQ(appended(),
            record(46, fromHex("0200 1800 82000000 5500 5400 4d01 2000 e600 d200 3c 32 32 1e 3c 0a 02 02")));

  device_.flexId = 9999;
  EXPECT_EQ(scsGetImageReconParam(&device_, &command_, SCS_IMAGE_RECON_2D, 0), QEB_RESULT_GEN_NULL_POINTER);
  set(pal::kKeyCapture, "enableASP", 1);
  ASSERT_OK(scsGetImageReconParam(&device_, &command_, SCS_IMAGE_RECON_SWIPE, 0));
  EXPECT_EQ(appended(),
            record(46, fromHex("0100 1400 012d0e00 c800 9001 fc01 0000 1000 1027 d039 0800")) + record(71, {}));
}

TEST_F(Params, Wof2ByFirmwareAndProductType) {
  const std::string outputs191 = "0903 d202 0403 010101 000000";
  struct Case {
    uint32_t flexId;
    char type;
    uint8_t minor;
    uint32_t gpType;
    ByteVector records;
  };
  const Case cases[] = {
      {191, '0', 3, 4, record(63, fromHex("04104000 cc362a05 00501c1c 8813 0c00 03 f0ffff" + outputs191))},
      {208, '0', 3, 5, record(63, fromHex("08104000 cc362a05 00501c1c 1f00 0000 03 f0ffff"))},
      {208, '2', 11, 4, record(63, fromHex("08104000 cc362a05 00000000 d007 0000 01 f0ffff"))},
      {289, '3', 20, 5,
       record(63, fromHex("04104000 cc362a05 00000000 d007 0800 03 000000 0000 0000 f202 01 00")) + record(0, {})},
      {191, '0', 2, 4,
       record(55, fromHex("04104000 cc181850 8813 0901 d200 0100 0401 0000")) +
           record(58, fromHex("04104000 cc181850 8813 0c00" + outputs191))},
  };
  device_.bWof2CalibSucceeded = 1;
  device_.wof2_thresh = 0x052A36CC;
  for (const Case& c : cases) {
    become(c.flexId, c.type, c.minor);
    command_.gpType = c.gpType;
    EXPECT_EQ(from(scsGetWof2Param), c.records) << c.flexId << c.type;
  }
  set(pal::kKeyCapture, "useWof2", 0);
  EXPECT_EQ(from(scsGetWof2Param), ByteVector{});
}

TEST_F(Params, TheCompanionsOfWof2) {
  become(2291, '3', 20);
  command_.gpType = QEB_GETPRINT_TYPE_SENSOR_IR;
  EXPECT_EQ(from(scsGetAutoRestartParam), record(75, {}));
  EXPECT_EQ(from(scsGetWof2RxSelectParam), ByteVector{});
  device_.siliconVersion = 10;
  EXPECT_EQ(from(scsGetWof2RxSelectParam), record(73, fromHex("032a00 c0ffffff0300 40000000020000")));
  become(304, '3', 2);
  EXPECT_EQ(from(scsGetWof2RxSelectParam) + from(scsGetAutoRestartParam), ByteVector{});

  EXPECT_EQ(scsGetScmWofParam(&device_, &command_), QEB_RESULT_GEN_ERROR);
  device_.bScmWofCalibSucceeded = 1;
  device_.scmWoeWof2_thresh = 0x073939C4;
  device_.scmWof_thresh = 0x88;
  EXPECT_EQ(from(scsGetScmWofParam), record(76, fromHex("c4393907 00000000 88000000")));

  EXPECT_EQ(from(scsGetWof2PeriodicCalParam), ByteVector{});
  set(pal::kKeyCapture, "enablePeriodicCal", 1);
  EXPECT_EQ(from(scsGetWof2PeriodicCalParam), record(64, fromHex("0400 e6 0a 02 0a 3f 01 01 000000")));
}

}  // namespace
}  // namespace test
