// Calibration against the simulated front end, which takes its settings only from the commands that it receives.
#include <algorithm>

#include "calibrationTest.h"
#include "pal/crypto/palCrypto.h"
#include "scs/config/scsGetPrintParams.h"

namespace test {
namespace {

class Calibration : public CalibrationTest {
 protected:
  // The distance between the darkest and the brightest pixel of a fresh empty frame.
  int emptyFrameSpread() const {
    // The frame sits in a slot of a whole info structure so that scsFreeBaseLineInfo can release
    // it.
    scsBaselineInfo_t info{};
    scsBaselineData_t& frame = info.slots[0];
    EXPECT_OK(scsSensorGetBaselineData(sensor(), &frame, 1));
    ByteVector pixels;
    for (uint32_t row = 0; row < frame.height; ++row) {
      // The first eight bytes of a row are skipped because they are not pixels.
      pixels.insert(pixels.end(), frame.pData + row * frame.width + 8, frame.pData + (row + 1) * frame.width);
    }
    scsFreeBaseLineInfo(&info);
    // Without any pixels the result is -1, which a test can tell from a perfectly flat frame,
    // whose spread is 0.
    return pixels.empty() ? -1 : std::ranges::max(pixels) - std::ranges::min(pixels);
  }

  static sim::Model measuring(std::string_view name, int16_t saturatingRowError) {
    sim::Model model = sim::model(name);
    model.frontEnd.rowErrors = sim::RowErrors::LnaToMeasure;
    model.frontEnd.saturatingRowError = saturatingRowError;
    return model;
  }

  static sim::Model cdm4Frame() {
    sim::Model model = sim::model("frame");
    model.flexId = 2291;
    model.projectWord = 0x00450001;
    model.frontEnd.hpfGainTenths = 3;
    model.frontEnd.pixelError = 30;
    model.frontEnd.temperatureInOtp = true;
    return model;
  }

  static void editReplies(uint8_t id, const std::function<void(sim::Bytes&)>& edit) {
    // The hook outlives this call, so it captures the edit by value; a reference could be left
    // pointing at a temporary.
    sim::editReplies([=](pal::Bytes request, sim::Bytes& reply) {
      if (request[0] == id) edit(reply);
    });
  }
};

TEST_F(Calibration, MakesTheEmptyFrameOfEveryFrameSensorFlat) {
  sim::Model offsetMethod = sim::model("square");
  offsetMethod.flexId = 5179;
  offsetMethod.projectWord = 0x00490009;
  offsetMethod.frontEnd.columns = 84;
  offsetMethod.frontEnd.hpfGainTenths = 32;
  offsetMethod.frontEnd.hpfReference = sim::HpfReference::FullWidth;

  for (const sim::Model& model : {sim::model("frame"), sim::model("square"), sim::model("tall"), sim::model("strip"),
                                  cdm4Frame(), offsetMethod}) {
    SCOPED_TRACE(model.flexId);
    ASSERT_OK(start(model));
    const int before = emptyFrameSpread();
    ASSERT_OK(calibrate());
    const int after = emptyFrameSpread();
    EXPECT_GT(before, 100);
    // The lower bound rules out the -1 of a frame without pixels.
    EXPECT_THAT(after, testing::AllOf(testing::Ge(0), testing::Le(16)));
    EXPECT_EQ(device()->baselineInfo.slots[SCS_BASELINE_SLOT_PROCESSED].status, scsBaselineStatusValid);
  }
}

TEST_F(Calibration, GivesTheSwipeSensorABaselineLine) {
  ASSERT_OK(start("swipe"));
  ASSERT_OK(calibrate());
  const auto& slots = device()->baselineInfo.slots;
  EXPECT_EQ(slots[SCS_BASELINE_SLOT_CAPTURED].height, 16U);
  const scsBaselineData_t& line = slots[SCS_BASELINE_SLOT_PROCESSED];
  ASSERT_EQ(std::tuple(line.status, line.width, line.height), std::tuple(scsBaselineStatusValid, 216U, 1U));
  // The line is 216 bytes wide, of which the first 8 are not pixels. It has to hold the sensor's
  // own errors, not a flat level: 128 - 24 = 104 at the darkest and 128 + 24 = 152 at the
  // brightest.
  const auto [darkest, brightest] = std::ranges::minmax(std::span{line.pData + 8, line.width - 8});
  EXPECT_NEAR(darkest, 128 - 24, 2);
  EXPECT_NEAR(brightest, 128 + 24, 2);
}

TEST_F(Calibration, TheSensorReceivesItsOwnFactoryValues) {
  enableFactoryGains();
  ASSERT_OK(start("square"));
  ASSERT_OK(calibrate());
  sim::AnalogSettings ideal = sim::idealSettings();
  sim::AnalogSettings received = sim::receivedSettings();
  EXPECT_EQ(std::tie(received.lnaOffset, received.cf1, received.lnaGain, received.pgaGain),
            std::tie(ideal.lnaOffset, ideal.cf1, ideal.lnaGain, ideal.pgaGain));
  ASSERT_EQ(received.cf2.size(), 84U);
  // CF2 takes its low digit from the CF1 of the same row with bit 3 flipped, and its high digit
  // from row 0 for all rows. With 0x53 in this row and 0x61 in row 0, that is 0x0B | 0x60 = 0x6B.
  for (size_t row = 0; row < 84; ++row)
    EXPECT_EQ(received.cf2[row], ((ideal.cf1[row] ^ 8) & 0xF) | (ideal.cf1[0] & 0xF0));

  sim::Model tall = sim::model("tall");
  tall.frontEnd.receiverMapInOtp = true;
  ASSERT_OK(start(tall));
  ASSERT_OK(calibrate());
  ideal = sim::idealSettings();
  received = sim::receivedSettings();
  EXPECT_EQ(std::tie(received.lnaOffset, received.hpAdder), std::tie(ideal.lnaOffset, ideal.hpAdder));
  EXPECT_EQ(device()->calParams->rxMapUpdated, 1);
  EXPECT_EQ(device()->calParams->rxMapData[139], 139);
}

TEST_F(Calibration, MeasuresLnaOffsetsInUpToThreePasses) {
  struct Case {
    int16_t rowError;
    ptrdiff_t passes;
    bool converges;
  };
  for (const Case c : {Case{100, 1, true}, {200, 2, true}, {330, 3, true}, {-290, 3, true}, {450, 3, false}}) {
    SCOPED_TRACE(c.rowError);
    ASSERT_OK(start(measuring("square", c.rowError)));
    // The module is run by itself here, without the full calibration around it, so the test
    // supplies the parameter block that the results go into. The release hands the block over to
    // the device.
    device()->calParams = pal::make<scsCalParams_t>().release();
    ASSERT_OK(pelloryCalibrateModule(sensor(), SCS_CAL_MODULE_LNA_OFFSET));
    EXPECT_EQ(captures(), c.passes);
    // After three passes without success no offsets are stored at all. The assertion also guards
    // the access below, which would otherwise go through a null pointer.
    ASSERT_EQ(device()->calParams->lnaOffsetData != nullptr, c.converges);
    if (c.converges) {
      // An offset of 128 corrects nothing, and each step away from it counts for about 30 units of
      // row error. For 330, the tolerance of 130 admits 7 to 15 steps, that is, offsets from 113
      // to 121 in row 42.
      EXPECT_NEAR(30 * (128 - device()->calParams->lnaOffsetData[42]), c.rowError, 130);
    }
  }
}

TEST_F(Calibration, ASecondCalibrationMeasuresAgain) {
  ASSERT_OK(start("strip"));
  ASSERT_OK(calibrate());
  const ptrdiff_t first = captures();
  EXPECT_EQ(first, 3) << "two passes and the check";
  ASSERT_OK(calibrate());
  // The command log is cleared by a start but not by a calibration, so the count covers both runs.
  EXPECT_EQ(captures(), 2 * first);
  EXPECT_LE(emptyFrameSpread(), 16);
}

// A variant without an LNA offset record measures its offsets first and its HP adder after them.
TEST_F(Calibration, MeasuresBothTheLnaOffsetsAndTheHpAdder) {
  sim::Model model = measuring("square", 200);
  model.flexId = 367;
  model.projectWord = 0;
  model.frontEnd.rows = 114;
  model.frontEnd.columns = 114;
  model.frontEnd.pixelError = 0;
  model.frontEnd.hpfGainTenths = 0;
  model.frontEnd.hpfReference = sim::HpfReference::None;
  set(pal::kKeySensor, "flexId", 367);
  ASSERT_OK(start(model));
  ASSERT_OK(calibrate());
  EXPECT_EQ(captures(), 3) << "a pass of each measurement, and the check";
  EXPECT_NE(device()->calParams->lnaOffsetData, nullptr);
  EXPECT_LE(emptyFrameSpread(), 16);
}

TEST_F(Calibration, RefusesASecondCalibrationUntilTheFirstHasEnded) {
  ASSERT_OK(start("strip"));
  int unguarded = 0;
  int refused = 0;
  // The hook runs in the middle of each exchange, while the outer calibration waits for its reply,
  // and calls the calibration again from there.
  sim::editReplies([&](pal::Bytes request, sim::Bytes&) {
    if (request[0] != QEBFW_CMD_GET_PRINT) return;
    if (device()->calMode == 0) {
      ++unguarded;  // a second calibration would renew the block under the first
      return;
    }
    refused += scsSensorCalibrate(sensor(), 2) == QEB_RESULT_GEN_BUSY;
  });
  ASSERT_OK(calibrate());
  // The hook must go before the last calibration, which would otherwise add to the counters while
  // they are being compared with the log.
  sim::editReplies(nullptr);
  EXPECT_EQ(unguarded, 0);
  // One refusal for each capture in the log, which also means that the refused calls sent no
  // captures of their own.
  EXPECT_EQ(refused, captures());
  // The guard has to be released at the end, or this call would be refused as well.
  EXPECT_OK(calibrate());
}

TEST_F(Calibration, ASensorThatStaysRoughOrHasAFingerOnItIsRejected) {
  for (const char* name : {"frame", "square"}) {
    ASSERT_OK(start(name));
    sim::setFaults({.ignoresPixelCorrections = true});
    EXPECT_EQ(calibrate(), QEB_RESULT_SENSOR_BASELINE_INVALID) << name;
  }
  // The other two take a finger that lies still for pixel errors, as long as it stays within their reference's limit.
  for (const char* name : {"tall", "strip"}) {
    ASSERT_OK(start(name));
    sim::place(sim::Finger::synthetic(1).touch(0));
    EXPECT_EQ(calibrate(), QEB_RESULT_SENSOR_BASELINE_INVALID) << name;
    sim::lift();
    // No new start in between: a rejected calibration must leave the sensor fit for the next one.
    EXPECT_OK(calibrate()) << name;
  }
}

TEST_F(Calibration, DamagedOtpRecords) {
  using Edit = void (*)(sim::Bytes&);
  const Edit remove = [](sim::Bytes& record) { record.clear(); };
  const Edit cut = [](sim::Bytes& record) { record.resize(6); };
  // Keeps the first 12 bytes and all the values, but assigns the values to the wrong pixels.
  // Checks of length or range cannot notice this; only the roughness of the corrected frame can.
  const Edit mirror = [](sim::Bytes& record) { std::reverse(record.begin() + 12, record.end()); };
  // The square sensor has 84 rows, numbered 0 to 83, so 84 is the first number outside.
  const Edit rowBeyondFrame = [](sim::Bytes& record) { record[11] = 84; };
  struct Case {
    const char* model;
    uint32_t tag;
    Edit edit;
    qebResult_t result;
    const char* line;
  };
  constexpr auto rev1 = QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_REV1_HPFBASELINE;
  constexpr auto rev2 = QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_REV2_HPFBASELINE;
  constexpr auto invalid = QEB_RESULT_SENSOR_BASELINE_INVALID;
  // Not every damaged record is fatal: where the expected result is OK, calibration goes on
  // without the record. The result alone does not tell which path was taken, so each case also
  // names a piece of the log.
  const Case cases[] = {
      {"square", rev2, remove, invalid, "REV1 tag is not present"},
      {"square", rev2, cut, invalid, "less data than expected"},
      {"square", rev2, rowBeyondFrame, invalid, "validateHpBaseline failed"},
      {"frame", rev1, mirror, invalid, "too high"},
      {"frame", rev1, cut, QEB_RESULT_OK, "less data than expected"},
      {"square", QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_LNA_OFFSET, cut, QEB_RESULT_OK, "find using algorithm"},
      {"frame", QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_WOF2, cut, QEB_RESULT_OK, "Skipping Wof2"},
  };
  for (uint32_t unit = 1; const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_OK(start(c.model, unit++));
    sim::Bytes record = sim::otpRecord(c.tag);
    c.edit(record);
    sim::setOtpRecord(c.tag, record);
    // Taken after the start and the edit, so that only lines from the calibration itself are
    // searched.
    const size_t logged = log().size();
    EXPECT_EQ(calibrate(), c.result);
    EXPECT_THAT(log().substr(logged), testing::HasSubstr(c.line));
  }
}

// A lost link ends the calibration with its own error before any capture. If it passed for a
// missing record, the sensor would go on to measure, as the next test allows when the search
// command itself is refused.
TEST_F(Calibration, DoesNotTakeAFailedLinkForAnEmptyOtpRom) {
  for (const auto& [glitch, result] : {std::pair{sim::Glitch::Reset, QEB_RESULT_SENSOR_RESET},
                                       std::pair{sim::Glitch::CutReply, QEB_RESULT_SENSOR_MALFUNCTION}}) {
    ASSERT_OK(start("tall"));
    sim::glitchAt(1, glitch);
    EXPECT_EQ(calibrate(), result);
    EXPECT_EQ(captures(), 0);
  }
}

TEST_F(Calibration, GoesOnWithoutTheOtpRom) {
  ASSERT_OK(start("strip"));
  sim::failCommand(QEBFW_CMD_OTPROM_TAG_FIND, 0x0401, sim::kForever);
  EXPECT_OK(calibrate());
}

TEST_F(Calibration, MalformedFirmwareBaselines) {
  // The data follow a status word and their length; the header is the only reply of 16 bytes.
  constexpr size_t kData = 6;
  const auto header = [](uint8_t rows, uint8_t columns) {
    return [=](sim::Bytes& reply) {
      // Size 22 singles out the header, so the chunks of pixel data pass unchanged.
      if (reply.size() != kData + 16) return;
      reply[kData] = rows;
      reply[kData + 2] = columns;
    };
  };
  const auto shortChunk = [](sim::Bytes& reply) {
    // Lowers the stated length by one and leaves the data as they are, so that the two disagree.
    if (reply.size() > kData + 16) --reply[2];
  };
  const std::pair<std::function<void(sim::Bytes&)>, qebResult_t> cases[] = {
      {header(1, 3), QEB_RESULT_SENSOR_MALFUNCTION},
      {header(28, 140), QEB_RESULT_SENSOR_MALFUNCTION},
      {header(56, 255), QEB_RESULT_SENSOR_MALFUNCTION},
      {shortChunk, QEB_RESULT_SENSOR_MALFUNCTION},
      {[](sim::Bytes& reply) {
         // The status word alone, without length or data. The edit applies to each read, so asking
         // again brings the same answer.
         reply = {1, 0};
       },
       QEB_RESULT_GEN_TIMEOUT},
      {[](sim::Bytes& reply) {
         reply = {0x37, 0x05};
       },
       QEB_RESULT_SENSOR_BASELINE_INVALID},
  };
  for (const auto& [edit, result] : cases) {
    ASSERT_OK(start("strip"));
    editReplies(QEBFW_CMD_READ_FPDATA, edit);
    EXPECT_EQ(calibrate(), result);
  }
}

TEST_F(Calibration, WakeThresholdsFollowTheChip) {
  const sim::Bytes levels{0, 0, 0, 0, 60, 30, 5};
  struct Case {
    char type;
    uint32_t flexId, wof2, scm, scmByte;
  };
  ASSERT_OK(start("frame"));
  // Both records are replaced after the start, which opens the model, and before the calibration
  // that reads them.
  sim::setOtpRecord(QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_WOF2, levels);
  sim::setOtpRecord(QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_SCM_WOF, levels);
  ASSERT_OK(calibrate());
  EXPECT_EQ(device()->bWof2CalibSucceeded + device()->bScmWofCalibSucceeded, 2U);

  for (const Case c : {Case{'3', 289, 0x053A36CC, 0x053C36C4, 0x88},
                       {'2', 294, 0x053636C4, 0x053636C4, 0x44},
                       {'0', 228, 0x051E32CC, 0x053939C4, 0x44},
                       {'3', 304, 0x053A34CC, 0x053C36C4, 0x44}}) {
    // Type and flex id are changed in place on the one calibrated device. The records stay the
    // same, so any difference between the cases comes from the chip alone.
    device()->pFwVersion->productType = c.type;
    device()->flexId = c.flexId;
    ASSERT_OK(pelloryCalibrateWof2(sensor()));
    ASSERT_OK(pelloryCalibrateScmWof(sensor()));
    EXPECT_EQ(std::tuple(device()->wof2_thresh, device()->scmWoeWof2_thresh, device()->scmWof_thresh),
              std::tuple(c.wof2, c.scm, c.scmByte));
  }
}

TEST_F(Calibration, TheFirmwareSearchCountsOnlyWithAWholeResult) {
  ASSERT_OK(start(cdm4Frame()));
  ASSERT_OK(calibrate());
  editReplies(QEBFW_CMD_CAL_WOF2_V3,
              [](sim::Bytes& reply) { std::ranges::copy(fromHex("00 09 02 00"), reply.end() - 4); });
  ASSERT_OK(pelloryCalibrateWof2(sensor()));
  // The 09 and 02 of the edited reply become the two upper bytes of the threshold. The search run
  // directly below yields a different lower half from the same reply.
  EXPECT_EQ(device()->wof2_thresh, 0x0902FECCU);
  ASSERT_OK(pelloryDeviceCalWof2(sensor()));
  EXPECT_EQ(std::tuple(device()->bWof2CalibSucceeded, device()->wof2_thresh, device()->wof2_threshz1),
            std::tuple(1U, 0x090202CCU, 0x02020900U));

  // A length of 4, too short for a result; a length of 65535 with only four bytes behind it; and a
  // whole result whose last four bytes begin with 01, where the accepted reply has 00. Each must
  // clear the success flag and leave the earlier threshold in place.
  for (const char* reply :
       {"0000 04000000 00000000", "0000 ffff0000 00000000", "0000 0c000000 0000000000000000 01090200"}) {
    editReplies(QEBFW_CMD_CAL_WOF2_V3, [=](sim::Bytes& made) { made = fromHex(reply); });
    pelloryDeviceCalWof2_Kelto(sensor());
    EXPECT_EQ(std::tuple(device()->bWof2CalibSucceeded, device()->wof2_thresh), std::tuple(0U, 0x090202CCU)) << reply;
  }
  set(pal::kKeyCalWof2, "step_gain", 0);
  EXPECT_EQ(pelloryDeviceCalWof2_Kelto(sensor()), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Calibration, ASearchWithoutMemoryForItsReplyFailsBeforeItStarts) {
  ASSERT_OK(start("frame"));
  for (uint32_t n = 1;; ++n) {  // the settings come first, and fall back on their defaults
    // Needed in each round, since the loop ends on a log without commands.
    sim::clearLogs();
    const FailingAllocation failing{n};
    const qebResult_t result = pelloryDeviceCalWof2(sensor());
    // If n runs past the last allocation before the wanted failure has turned up, the test fails
    // here and does not loop forever.
    ASSERT_TRUE(failing.struck());
    // The end of the search: the call failed and had sent nothing. For smaller n the failure hit a
    // setting, and the run went on.
    if (result == QEB_RESULT_GEN_INVALID && sim::commandIds().empty()) break;
  }
}

TEST_F(Calibration, SurvivesEveryFailedAllocation) {
  enableFactoryGains();
  ASSERT_OK(start("square"));
  // A first calibration succeeds, so the failures below strike while results are already in place.
  ASSERT_OK(calibrate());
  // Allocations come in long runs from one place, so a stride reaches every kind.
  for (uint32_t n = 1;; n += n < 40 ? 1 : 7) {
    const FailingAllocation failing{n};
    const qebResult_t result = calibrate();
    // A calibration that fails halfway must still release its guard; otherwise each later round
    // would be refused as busy. Other errors are allowed here.
    ASSERT_NE(result, QEB_RESULT_GEN_BUSY) << n;
    if (!failing.struck()) {
      EXPECT_OK(result);
      break;
    }
  }
}

TEST_F(Calibration, TheSecurityRecordHandsOverTheKeysThatDecrypt) {
  ASSERT_OK(start("frame"));
  // Starts at 1 so that the 0 below must have been written by the call.
  uint32_t length = 1;
  ASSERT_OK(scsGetSecurityParams(device(), nullptr, &length, 1, 0));
  EXPECT_EQ(length, 0U) << "keys never travel in clear";

  ASSERT_OK(start("strip"));
  ByteVector record(112, 0xEE);
  // The fourth argument decides about the signing key: with 1 it stands at byte 68, with 0 that
  // place is filled with zeros.
  ASSERT_OK(scsGetSecurityParams(device(), record.data(), &length, 1, 0));
  EXPECT_EQ(toHex({&record[68], 32}), toHex(device()->fpSignKey));
  ASSERT_OK(scsGetSecurityParams(device(), record.data(), &length, 0, 0));
  ASSERT_EQ(length, 112U);
  EXPECT_EQ(toHex({&record[0], 4}), toHex(fromHex("3600 6c00")));
  // The 44 bytes up to the end of the record: 72 hex digits are 36 zero bytes, covering the place
  // of the 32-byte signing key, and 8 bytes follow.
  EXPECT_EQ(toHex({&record[68], 44}), toHex(fromHex(std::string(72, '0') + "00030000 04010000")));

  const ByteVector plain(48, 0x5A);
  ByteVector data(48);
  // Encrypts with what the record holds, the 32-byte key at 4 and the initial vector at 36, to
  // prove that they match the ones the device decrypts with.
  ASSERT_OK(palCryptoEncrypt(plain.data(), 48, data.data(), nullptr, &record[4], 32, &record[36], PAL_CIPHER_AES_CBC));
  // Eight bytes are no whole AES block of 16. The refusal must not disturb the data or the chain,
  // since the decryption below starts from the beginning.
  EXPECT_EQ(scsSensorDecryptFingerprint(device(), data.data(), 8), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_OK(scsSensorDecryptFingerprint(device(), data.data(), 32));
  // In CBC mode this piece needs the last encrypted block of the previous one, which was
  // overwritten in place, so the device has to carry it over from call to call.
  ASSERT_OK(scsSensorDecryptFingerprint(device(), &data[32], 16));
  EXPECT_EQ(data, plain);
}

}  // namespace
}  // namespace test
