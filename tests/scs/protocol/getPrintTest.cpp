// GET_PRINT: which records it carries, how they are adjusted, and their text dump.
#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"
#include "protocolTest.h"
#include "scs/calibration/scsCalParams.h"
#include "scs/config/qebFwParam.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/protocol/scsGetPrint.h"
#include "scs/protocol/scsGetPrintDecode.h"
#include "scs/protocol/scsGetPrintEdits.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

std::string record(uint8_t id, const std::string& hex) {
  const ByteVector data = fromHex(hex);
  return toHex(ByteVector{id, 0, static_cast<uint8_t>(data.size()), 0}) + toHex(data);
}

class GetPrintTest : public ProtocolTest {
 protected:
  void SetUp() override { start("square"); }
  ~GetPrintTest() override { scsSensorFreeGetFingerprintParams(&cmd_); }

  qebResult_t build(uint32_t type, uint32_t flags, const std::string& records, uint16_t lineCount = 1) {
    scsSensorFreeGetFingerprintParams(&cmd_);
    records_ = fromHex(records);
    config_.items[SCS_PRINT_CFG_LINE_LENGTH] = 0x98;
    config_.paramLength = static_cast<uint32_t>(records_.size());
    config_.pParams = records_.data();
    return scsSensorCreateGetFingerprintParams(sensor_, lineCount, type, 0, flags, 0, &config_, &cmd_);
  }

  // The ids of the records behind the print configuration's.
  std::vector<int> addedIds() const {
    std::vector<int> ids;
    for (const auto* entry = cmd_.params.first->next; entry != nullptr; entry = entry->next) {
      pal::Bytes rest{entry->pData, entry->length};
      while (const qebFwParam_t* param = scs::takeFwParam(rest)) ids.push_back(param->id);
    }
    return ids;
  }

  std::string ownRecords() const {
    const scsPrintConfig_t& own = *device().pDefaultPrintConfig;
    return toHex({own.pParams, own.paramLength});
  }

  ByteVector records_;
  scsPrintConfig_t config_{};
  scsGetPrintCmd_t cmd_{};
};

constexpr uint32_t kCapture = QEB_GETPRINT_PARAM_REPLY_CONFIG | QEB_GETPRINT_PARAM_NO_MOTION;

TEST_F(GetPrintTest, TheFlagsChooseTheRecordsAndTheirOrder) {
  const auto without = [&](std::initializer_list<int> ids) {
    std::vector<int> added = addedIds();
    for (const int id : ids) std::erase(added, id);
    return added;
  };
  const auto own = {int{QEBFW_PARAM_LINEUPD}, int{QEBFW_PARAM_LINEUPD_TRANSFORM}, int{QEBFW_PARAM_LINEUPD_INTERLEAVE},
                    int{QEBFW_PARAM_ENABLE_ASP}};  // the builders' own business
  ASSERT_OK(build(QEB_GETPRINT_TYPE_HOST_IR, kCapture, ownRecords()));
  EXPECT_THAT(without(own), ElementsAre(23, 38));
  ASSERT_OK(build(QEB_GETPRINT_TYPE_RAW, 0, ownRecords()));
  EXPECT_THAT(without(own), ElementsAre(21));
  ASSERT_OK(build(QEB_GETPRINT_TYPE_RAW, 0xA0030, ownRecords()));
  EXPECT_THAT(without(own), ElementsAre(23, 46));

  const uint32_t wake =
      kCapture | QEB_GETPRINT_PARAM_SENSOR_IR | QEB_GETPRINT_PARAM_WAKE_ON_FINGER | QEB_GETPRINT_PARAM_AUTO_RESTART;
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "enablePeriodicCal", 1));
  device().siliconVersion = 10;
  device().flexId = 289;
  ASSERT_OK(build(QEB_GETPRINT_TYPE_SENSOR_IR, wake, ownRecords()));
  EXPECT_THAT(without(own), ElementsAre(23, 38, 46, 63, 75, 64));
  device().flexId = 291;
  ASSERT_OK(build(QEB_GETPRINT_TYPE_SENSOR_IR, wake, ownRecords()));
  EXPECT_THAT(without(own), ElementsAre(23, 38, 46, 63, 75, 64, 73, 73));
  device().pFwVersion->minor = 2;
  ASSERT_OK(build(QEB_GETPRINT_TYPE_SENSOR_IR, wake, ownRecords()));
  EXPECT_THAT(without(own), ElementsAre(23, 38, 46, 55, 58, 73));

  const uint32_t contradictory = QEB_GETPRINT_PARAM_CAPTURE_CAPTURE_TILL_FU | QEB_GETPRINT_PARAM_CAPTURE_WAIT_FOR_FU;
  EXPECT_EQ(build(QEB_GETPRINT_TYPE_SENSOR_IR, wake | contradictory, ownRecords()), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(cmd_.params.first, nullptr);
}

TEST_F(GetPrintTest, LineAveragingChangesOnlyTheCommandsCopy) {
  device().rxRepeat = 2;
  const std::string own = ownRecords();
  ASSERT_OK(build(QEB_GETPRINT_TYPE_RAW, 0, own));
  EXPECT_NE(toHex({cmd_.params.first->pData, cmd_.params.first->length}), own);
  EXPECT_EQ(toHex(records_), own);

  const auto averaged = [&](uint8_t minor, bool fast) {
    device().pFwVersion->minor = minor;
    ByteVector records = fromHex(record(47, "05000000") + record(52, "00 120503 0709 100501 20 120503"));
    EXPECT_OK(scsSensorEnableLineAvg(&device(), records.data(), static_cast<uint32_t>(records.size()), fast));
    return toHex(records);
  };
  EXPECT_EQ(averaged(7, true), record(47, "05000000") + record(52, "00 120606 0709 100501 20 120503"));
  EXPECT_EQ(averaged(4, false), record(47, "0a000000") + record(52, "00 120506 0709 100501 20 120503"));
}

TEST_F(GetPrintTest, RegisterSearchesSkipWhatDoesNotFit) {
  ByteVector records =
      fromHex(record(50, "00200080 b800 0201 3c00 0300 b800") + record(51, "00200080 3c00 04000000") +
              record(50, "0020") + record(32, "3c200080") + record(51, "00200080 b800 02000000 3c00 05"));
  scsGetPrintParam_t entry{.length = static_cast<uint16_t>(records.size()), .pData = records.data()};
  scsGetPrintCmd_t cmd{};
  cmd.params.append(&entry);

  uint8_t* value = nullptr;
  uint8_t width = 0;
  ASSERT_OK(scsSensorGetLastRegSetMemLoc(&cmd, 0x8000203C, &value, &width));
  EXPECT_EQ(toHex({value, width}), "04000000");
  EXPECT_EQ(scsSensorGetLastRegSetMemLoc(&cmd, 0x80002000, &value, &width), QEB_RESULT_GEN_NO_MORE_ENTRIES);

  ByteVector expected = records;
  expected[10] |= 1;  // in the 16-bit list only
  ASSERT_OK(UpdateGpRegister(sensor_, &cmd));
  EXPECT_EQ(records, expected);
}

TEST_F(GetPrintTest, TheDetectRoutineGetsTheCalibratedLnaOffset) {
  // The routine at offset 1 calls those at 8 and then at 12.
  const std::string table = "01 100201 100301 02  4f1100 02  4f2200 4f3300 02  4f44";
  const std::string records = record(52, table) + record(53, "01000000") + record(32, "3c200080 00000000");
  std::array<uint8_t, 38> offsets{};
  offsets[37] = 0x77;
  scsCalParams_t calibration{.lnaOffsetData = offsets.data(), .lnaOffsetDataSize = 38};
  const auto update = [&](const std::string& list) {
    ByteVector bytes = fromHex(list);
    scsGetPrintParam_t entry{.length = static_cast<uint16_t>(bytes.size()), .pData = bytes.data()};
    scsGetPrintCmd_t cmd{};
    cmd.params.append(&entry);
    device().calParams = &calibration;
    EXPECT_OK(scs::pelloryGpUpdateWovarCalLnaOffset(device(), cmd));
    device().calParams = nullptr;
    return toHex(bytes);
  };
  std::string patched = records;
  patched.replace(patched.find("4f3300"), 6, "4f7700");
  EXPECT_EQ(update(records), patched);

  const std::string cutOff = record(52, "01 100101 4f11") + record(53, "01000000") + record(32, "3c200080 00000000");
  EXPECT_EQ(update(cutOff), cutOff);
  calibration.lnaOffsetDataSize = 37;
  EXPECT_EQ(update(records), records);
}

TEST_F(GetPrintTest, SendingKeepsTheRequestAndTheConfigurationReply) {
  const auto send = [&](uint32_t flags, qebBlobData_s* reply) {
    return scsSensorGetFingerprint(sensor_, 0, QEB_GETPRINT_TYPE_HOST_IR, 0, kCapture | flags, 0,
                                   device().pDefaultPrintConfig, reply);
  };
  qebBlobData_s reply{};
  ASSERT_OK(send(QEB_GETPRINT_PARAM_KEEP_REQUEST | QEB_GETPRINT_PARAM_MULTIPLE_BUFFERS, &reply));
  EXPECT_TRUE(sim::status().capturing);
  const ByteVector request = lastRequest(QEBFW_CMD_GET_PRINT);
  const scsGetPrintRecord_t& kept = device().getPrint;
  EXPECT_EQ("02" + toHex({kept.pGpCmdData, kept.gpCmdDataLen}), toHex(request));
  EXPECT_EQ(kept.lineLength, device().pDefaultPrintConfig->items[SCS_PRINT_CFG_LINE_LENGTH]);
  EXPECT_EQ(device().lastGetPrintWord, kept.lineLength);
  EXPECT_EQ(device().fpBufferMode, 0x80U);
  EXPECT_NE(reply.length, 0U);
  EXPECT_EQ(toHex(pal::bytesOf(reply)), toHex(pal::bytesOf(device().configReply)));
  pal::deallocate(reply.pData);

  for (const char* useless : {"0000", "0000 88020030 ffffffff"}) {
    answer(QEBFW_CMD_GET_PRINT, useless);
    reply = {99, nullptr};
    EXPECT_OK(send(QEB_GETPRINT_PARAM_NO_FINGER_DETECT, &reply));
    EXPECT_EQ(reply.length, 0U);
    EXPECT_EQ(kept.gpCmdDataLen, request.size() - 1);
  }
  for (uint32_t n = 1;; ++n) {
    const FailingAllocation failure{n};
    const qebResult_t result = send(QEB_GETPRINT_PARAM_KEEP_REQUEST, nullptr);
    if (failure.struck()) continue;
    EXPECT_OK(result);
    break;
  }
}

class DecodeTest : public HostTest {
 protected:
  static std::string decode(const std::string& records, scsGpDecodeOptions_t options = {-1, -1, 3}) {
    constexpr char kPath[] = "/data/quillmar/decoded.csv";
    const ByteVector bytes = fromHex(records);
    pal::File file{palFileOpen(kPath, "w")};
    EXPECT_OK(
        scsSensorDecodeGpParamListToFile(bytes.data(), static_cast<uint32_t>(bytes.size()), &options, file.get()));
    file.reset();
    return readFile(kPath);
  }
};

TEST_F(DecodeTest, EveryRecordGetsItsHeaderAndItsBytes) {
  EXPECT_EQ(decode(record(47, "0c000000") + record(23, "") + record(200, repeated("01", 17)) + "2f000400"),
            "  Parameter 0 =, 47 (2D)   Payload Size =, 4 (Tag Data =, 0x2f, 0x00, 0x04, 0x00, )  Payload = \n"
            "    0x0c, 0x00, 0x00, 0x00, \n"
            "    Lines Per Frame =, 12\n"
            "  Parameter 1 =, 23 (Reply Configuration)   Payload Size =, 0 (Tag Data =, 0x17, 0x00, 0x00, 0x00, )\n"
            "  Parameter 2 =, 200 (Unknown)   Payload Size =, 17 (Tag Data =, 0xc8, 0x00, 0x11, 0x00, )  Payload = \n"
            "    " +
                repeated("0x01, ", 16) + "\n    0x01, \n");
}

TEST_F(DecodeTest, KnownRecordsAreExplained) {
  const std::string table = record(52, "00 01 120503 b9 4f11");
  EXPECT_THAT(decode(table), Not(HasSubstr("Start Decode")));
  EXPECT_THAT(decode(table, {10, 1, 0}),
              testing::EndsWith(
                  "    Start Decode Address =, 0x0001, (1)\n"
                  "      /* Index=0 */  0x01,       /*      Instruction=,  0,  AddressOffset=,0x0001, Cmd =, "
                  "End of Table,  PayLoad=,0x01  */\n"
                  "      /* Index=1 */  0x12, 0x05, 0x03,       /*      Instruction=,  1,  AddressOffset=,0x0002, "
                  "Cmd =, Call,  Adddress=,0x0014,  Repeat=,3,  RxInc=,2,  PayLoad=,0x12,0x05,0x03  */\n"
                  "      /* Index=4 */  0xb9,       /*      Instruction=,  2,  AddressOffset=,0x0005, Cmd =, "
                  "Sample,  SO Enable Inc=,-1,  SO Disable Inc=,1,  PayLoad=,0xb9  */\n\n"));

  const std::pair<std::string, const char*> kExcerpts[] = {
      {record(50, "00200080 0400 0201 0800 0300"), "Entry 01,  Address=, 0x80002008,  Value=, 0x0003\n"},
      {record(51, "00200080 0400 01020304"), "Entry 00,  Address=, 0x80002004,  Value=, 0x04030201\n"},
      {record(38, repeated("00", 32) + "0100 0200 03 04 05 06"), "Poll Size (lines) =, 5\n    Buffer to Flash =, 6\n"},
      {record(48, "02000000 ff000000 0500f29a ff000000 00000005 210f0000" + repeated("07000000", 3)),
       "Flag =, 32\n        Write Space =, HwReg\n        Repeat =, 1\n        Array Width =, 4\n        Transform =, "
       "Custom\n"
       "        Offset =, 131077 (0x00020005)\n        Line Index,   0,   1,   2\n             Value,   1,   2,  15\n"},
      {record(48, "02000000 ff000000 0500f29a ff000000 00000005 210f0000" + repeated("07000000", 3)),
       "Value, 0x00000007, 0x00000007, 0x00000007\n"},
      {record(67, "0a 09 0540 d101"),
       "Offset =, 0x0005\n        Line Index,   0,   1,   2\n             Value,   1,   2,   7\n"},
  };
  for (const auto& [records, excerpt] : kExcerpts) EXPECT_THAT(decode(records), HasSubstr(excerpt));
}

TEST_F(DecodeTest, WhatDoesNotFitItsRecordIsLeftOut) {
  const std::string text = decode(record(50, "00200080 04") + record(51, "00200080 0400 0102") + record(38, "00") +
                                  record(48, "ffffffff 00") + record(48, "01000000 ff000000 00000005 00") +
                                  record(67, "0f 00 0000 01") + record(47, "01"));
  for (const char* absent : {"Entry", "Finger Down", "Group 1", "Transform 2", "Lines Per Frame =, 1"}) {
    EXPECT_THAT(text, Not(HasSubstr(absent)));
  }
  EXPECT_THAT(text, HasSubstr("Parameter 6 ="));
}

}  // namespace
}  // namespace test
