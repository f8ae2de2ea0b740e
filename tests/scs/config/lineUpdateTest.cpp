// The expected bytes are worked out by hand from the layout of the records.
#include "scs/config/scsLineUpdate.h"

#include "configTest.h"
#include "scs/moduleData/scsModuleData.h"

namespace test {
namespace {

// The second receiver is enabled at 2; the values of the writes lie at 5 (LNA), 8 (left LNA), 11 (CF1), 14 (CF2) and
// 17 (HP adder).
const std::string kTableWithoutHpAdder = "0600 0600 4f8000 508000 5b0000 5c0000";
const std::string kTable = kTableWithoutHpAdder + "7f0000";

class LineUpdate : public ConfigTest {
 protected:
  qebResult_t build(uint8_t lines, const std::string& table, const ByteVector& further = {}) {
    const ByteVector params = record(47, {lines, 0, 0, 0}) + record(52, fromHex(table)) + further;
    return scsGetLineUpdateParam(&device_, &command_, params.data(), params.size(), command_.gpType);
  }

  ByteVector built(uint8_t lines, const std::string& table) {
    EXPECT_OK(build(lines, table));
    return appended();
  }

  ByteVector receivers() const {
    const dliFlexInfo_t& flex = *dliFindFlexInfo(device_.flexId);
    return {flex.pReceiverLayout, flex.pReceiverLayout + flex.rows};
  }

  static ByteVector padded(ByteVector bytes) {
    bytes.resize((bytes.size() + 3) / 4 * 4);
    return bytes;
  }
};

TEST_F(LineUpdate, DeltaPacking) {
  struct Case {
    ByteVector chosen, otp;
    uint8_t width, add;
    uint32_t addSigned;
    ByteVector packed;
  };
  const Case cases[] = {
      {{10, 12, 9}, {10, 10, 10}, 2, 0xFF, 1, {0x0D}},
      {{5, 5, 5}, {}, 0, 5, 0, {}},
      {{107, 100, 105, 103}, {}, 3, 100, 0, {0x47, 0x07}},  // the third entry crosses a byte
      {{0, 255}, {}, 8, 0, 0, {0x00, 0xFF}},
      {{0, 200}, {56, 0}, 8, 200, 1, {0x00, 0x00}},  // 256 apart, which is the same modulo 256
  };
  for (const Case& c : cases) {
    uint8_t width = 0;
    uint8_t add = 0;
    uint32_t addSigned = 0;
    uint32_t arraySigned = 0;
    qebBlobData_s out{};
    ASSERT_OK(lineupdateParamTransformHandler_delta(c.chosen.size(), c.chosen.data(), c.otp.size(), c.otp.data(),
                                                    &width, &addSigned, &arraySigned, &add, &out));
    const auto packed = pal::Buffer<>::adopt(out.pData, out.length);
    EXPECT_EQ(std::tuple(width, add, addSigned, toHex(packed)),
              std::tuple(c.width, c.add, c.addSigned, toHex(c.packed)));
  }
}

TEST_F(LineUpdate, FirstBuilderSendsPackedFactoryValuesUnderTheirDescription) {
  become(221, '0', 6);
  device_.rxRepeat = 4;
  block().rxMapUpdated = 1;
  const scs::CalValues pga = scs::pgaOffsetOf(block());
  pga.replace(copyOf({0xA1, 0xA2}));
  pga.adjAdd = 3;
  pga.adjArrayWidth = 5;
  const scs::CalValues lna = scs::lnaOffsetOf(block());
  lna.replace(copyOf({0xB1}));
  lna.otpLocation = 0x123;
  lna.flags = 0xD;
  lna.adjAdd = 126;
  lna.adjArrayWidth = 2;
  lna.adjSigned = 1;
  block().cf1AdjAdd = 0x35;  // equal values, as they come back from a backup

  EXPECT_EQ(built(140, kTable + "0600"),
            record(68, fromHex("03000000")) +
                record(48, fromHex("05000000 00000000 03001007 ff000000 11002007 ff000000 05003007 ff000000 0c004007"
                                   "ffff0000 13005047")) +
                record(67, fromHex("00000000 0c030000 a1a2 d97e23a1 b1 00350000 00000000 00")));
}

TEST_F(LineUpdate, DefaultTablesAreKeptAndSentUnpacked) {
  become(221, '0', 6);
  const ByteVector expected = record(48, fromHex("03000000 ff000000 03002007 ff000000 11003007 ff000000 05004007")) +
                              record(67, fromHex("0f000000") + receivers() + fromHex("ff000000") + ByteVector(140, 40) +
                                             fromHex("ff000000") + ByteVector(140, 128));
  EXPECT_EQ(built(140, kTable), expected) << "without a block, and with a repeat count of 0";
  block();
  EXPECT_EQ(built(140, kTable), expected);
  EXPECT_EQ(block().hpAdderDataSize, 140U);
  EXPECT_EQ(block().lnaOffsetDataSize, 140U);

  scs::pgaOffsetOf(block()).replace(copyOf({1}));
  block().pgaOffsetAdjArrayWidth = 5;
  EXPECT_EQ(built(140, kTable), expected) << "the PGA offsets are not sent, so neither is their description";
}

TEST_F(LineUpdate, OldFirmwareGetsAValueForEachRepeat) {
  become(367, '0', 1);
  device_.siliconVersion = 3;
  device_.rxRepeat = 2;
  command_.gpType = QEB_GETPRINT_TYPE_HOST_IR;
  scs::hpAdderOf(block()).replace(copyOf({1, 2, 3}));
  scs::lnaOffsetOf(block()).replace(copyOf({7, 8}));
  scs::lnaGainOf(block()).replace(copyOf({9}));

  ByteVector map;
  for (const uint8_t receiver : gLineUpdateDefaults.rxMapSilicon3) map.insert(map.end(), 2, receiver);
  std::ranges::rotate(map, map.end() - 1);
  EXPECT_EQ(built(9, kTable + "0600"),
            record(48, fromHex("05000000 ff000000 03000003 ff000000 11000003 ffff0000 13000040 ff000000 05000003"
                               "00000000 00000000") +
                           map + fromHex("03010102 02030000 00000000 08070708")));
}

TEST_F(LineUpdate, SecondBuilderSendsFourColumnsToAGroupAndZerosBeyondTheFrame) {
  become(225, '0', 7);
  scs::lnaOffsetOf(block()).replace(copyOf({127, 128}));
  scs::hpAdderOf(block()).replace(copyOf(ramp(2 * 14)));
  EXPECT_EQ(built(2, kTableWithoutHpAdder),
            record(48, fromHex("04000000 ff000000 03002007 ff000000 05003007 ffffffff 00000085 ffffffff 04000085"
                               "08090a0b 16171819 0c0d0e0f 1a1b0000")) +
                record(67, padded(fromHex("0f000000") + receivers() + fromHex("087f0000 02"))));
}

TEST_F(LineUpdate, KeltoScalesRawLevelsIntoOffsets) {
  become(289, '3', 20);
  device_.rxRepeat = 2;
  scs::hpAdderOf(block()).replace(copyOf(ByteVector(8) + ByteVector{0, 127, 140, 200}));
  EXPECT_EQ(built(1, kTableWithoutHpAdder),
            record(68, fromHex("01000000")) +
                record(48, fromHex("05000000 ff000000 03002007 ff000000 05003007 ff000000 08004007 ff000000 74035017"
                                   "ffffffff 00000085 80fe1e7f")) +
                record(67, fromHex("0f000000") + receivers() + fromHex("ff800000 ff800000 000c0000")));

  become(289, '3', 10);
  EXPECT_EQ(built(1, kTableWithoutHpAdder),
            record(68, fromHex("01000000")) +
                record(48, fromHex("05000000 ff000000 03000003 ff000000 05000003 ff000000 08000003 02000000 740300d0"
                                   "00000000 00000000") +
                               receivers() + ByteVector(2 * 56, 128) + ByteVector(4)));
}

TEST_F(LineUpdate, TargetsCountMacrosAtTheirExpandedSize) {
  become(404, '2', 11);
  ASSERT_OK(build(84, "0600 0543 0600", record(70, fromHex("02 0100 00 0a00") + ByteVector(10))));
  EXPECT_EQ(appended(),
            record(48, fromHex("01000000 ff000000 21002007")) + record(67, fromHex("0f000000") + receivers()));
}

TEST_F(LineUpdate, GroupsInTheSettingsReplaceAllOthers) {
  become(289, '3', 20);
  device_.rxRepeat = 2;
  const std::string first = pal::kKeyLineUpdParams + std::string{"\\00"};
  const std::string second = pal::kKeyLineUpdParams + std::string{"\\01"};
  set(pal::kKeyLineUpdParams, "groups", 2);
  set(first.c_str(), "address", 0x8000203C);
  set(first.c_str(), "mask", 0x7F);
  set(first.c_str(), "data_width", 3);
  ASSERT_OK(palSetPersistentDataBinaryValue(first.c_str(), "data", ramp(4, 1).data(), 4));
  EXPECT_EQ(build(3, kTable), QEB_RESULT_GEN_INVALID) << "the second group has no address";

  set(second.c_str(), "address", 0x8000203C);
  set(second.c_str(), "write_space", 1);
  set(second.c_str(), "write_width", 2);
  set(second.c_str(), "data_width", 6);
  EXPECT_EQ(built(3, kTable), record(48, fromHex("02000000 7f000000 05000003 00000000 3c200096 01020304")));
  EXPECT_EQ(build(5, kTable), QEB_RESULT_GEN_INVALID) << "too little data";
}

TEST_F(LineUpdate, ConfigurationsThatGetNoneOrAnError) {
  struct Case {
    uint32_t flexId;
    char type;
    std::string table;
    ByteVector further;
    qebResult_t result;
  };
  const Case cases[] = {
      {191, '0', kTable, {}, QEB_RESULT_OK},
      {9999, '2', kTable, {}, QEB_RESULT_OK},
      {367, '0', kTable, record(48, ByteVector(4)), QEB_RESULT_OK},
      {367, '+', kTable, {}, QEB_RESULT_GEN_INVALID},
      {367, '0', kTable, record(66, ByteVector(4)), QEB_RESULT_GEN_INVALID},
      {367, '0', kTable + "18", {}, QEB_RESULT_GEN_BAD_PARAM},
      {289, '3', "0600 0600 4f80", {}, QEB_RESULT_GEN_BAD_PARAM},
  };
  for (const Case& c : cases) {
    become(c.flexId, c.type, 6);
    EXPECT_EQ(build(4, c.table, c.further), c.result) << c.flexId << c.type << c.table;
    EXPECT_EQ(appended(), ByteVector{});
  }
}

}  // namespace
}  // namespace test
