/*
 * Checks the fixed sensor tables, the choice of frame selection parameters, and the reading of
 * timeslot tables. Instructions are first decoded one at a time, then searched for within a whole
 * table, and last the table itself is located inside a configuration reply. Wrong input must come
 * back as an error code or a null result, without a read past the given bytes.
 */
#include "dliUtil/dliFlexInfo.h"
#include "dliUtil/dliLine.h"
#include "dliUtil/ifsFrameSelParams.h"
#include "dliUtil/scsTimeSlotTable.h"
#include "pal/os/palSettings.h"
#include "tests/support/hostTest.h"

namespace {

using test::fromHex;
using Tables = test::HostTest;

TEST_F(Tables, EveryFlexRowIsConsistent) {
  int rows = 0;
  for (uint32_t id = 0; id < 21000; ++id) {
    const dliFlexInfo_t* flex = dliFindFlexInfo(id);
    if (flex == nullptr) continue;
    SCOPED_TRACE(id);
    ++rows;
    // A line buffer of this length must have room for the header and both kinds of pixel.
    EXPECT_GE(flex->unpackedLineLength, DLI_LINE_HEADER_LENGTH + flex->columns + flex->secondaryPixels);
    EXPECT_EQ(flex->pPriPixelLayout != nullptr, id != DLI_FLEX_ID_GENERIC);
    // A layout with several rows has a receiver layout, and one with a single row has a
    // secondary-to-primary map instead.
    EXPECT_EQ(flex->pReceiverLayout != nullptr, flex->rows > 1);
    EXPECT_EQ(flex->pSecToPriMap != nullptr, flex->rows == 1);
    for (uint32_t i = 0; flex->pOtpValidationLineIndex != nullptr && i < DLI_OTP_VALIDATION_LINES; ++i) {
      EXPECT_LT(flex->pOtpValidationLineIndex[i], flex->rows);
    }
  }
  // The fixed count also catches a lookup that finds nothing, which would make the loop pass
  // without checking a row.
  EXPECT_EQ(rows, 45);
  // An id cut to 16 bits would match the generic row here.
  EXPECT_EQ(dliFindFlexInfo(0x10000 + DLI_FLEX_ID_GENERIC), nullptr);
  EXPECT_EQ(dliFindFlexInfo(5179)->pReceiverLayout, dliFindFlexInfo(179)->pReceiverLayout);
}

TEST_F(Tables, FrameSelectionTakesSettingsOverTheVariantOverTheDefaults) {
  const auto read = [](const dliFlexInfo_t* flex, uint32_t useBaselineThreshold) {
    ifsFrameSelParams_t p;
    ReadFrameSelectionParams(&p, flex != nullptr ? flex->pFrameSelParam : nullptr, flex, useBaselineThreshold);
    return std::vector<int>{p.fingerPresentThresh, p.fingerAbsentThresh, p.settleThresh, p.rxRepeat,
                            p.pgaGainVarThresh};
  };
  const dliFlexInfo_t* flex = dliFindFlexInfo(179);
  EXPECT_EQ(read(nullptr, 1), (std::vector{220, 200, 60, 1, 0}));
  EXPECT_EQ(read(flex, 0), (std::vector{230, 210, 60, 2, 32}));
  // The baseline switch changes the finger-present threshold alone, from 230 to 120.
  EXPECT_EQ(read(flex, 1), (std::vector{120, 210, 60, 2, 32}));
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyIr, "bvfingerPresentThresh", 77));
  // The parameter keeps the low 8 bits of a setting, so 265 is read as 9.
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyIr, "ifsFingerSettleThresh", 256 + 9));
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "rxRepeat", 5));
  EXPECT_EQ(read(flex, 1), (std::vector{77, 210, 9, 5, 32}));
}

TEST_F(Tables, DecodesEachInstructionFromItsOwnBytes) {
  // Small operands share the opcode byte: 0x7f is a register write whose low six bits select
  // 0x80002000 + 4 * 63. A zero count stands for the full range, as with 07 00 for 256, and the
  // low bit of 09 adds 256 to the 2 that follows. Sample operands are signed 3-bit fields, so the
  // low bits 101 of 0x9d become 0xFD.
  const std::pair<const char*, scsTsTblInstr_t> cases[] = {
      {"04", {SCS_TS_END_OF_DATA}},
      {"05 40", {SCS_TS_MACRO, 0, {1, 64}}},
      {"06 2a", {SCS_TS_ENABLE_RX, 0, {42}}},
      {"07 00", {SCS_TS_IDLE_RX, 0, {}, {256}}},
      {"09 02", {SCS_TS_ENABLE_SO, 0, {}, {258}}},
      {"0a 02", {SCS_TS_DISABLE_SO, 0, {}, {2}}},
      {"0e", {SCS_TS_INTERRUPT, 0, {2}}},
      {"15 03 00", {SCS_TS_CALL, 0, {5, 12}, {0, 256}}},
      {"39", {SCS_TS_FEATURES, 0, {1, 1, 0, 0, 1}}},
      {"7f 34 12", {SCS_TS_REGISTER_WRITE, 0, {}, {}, 0x800020FC, 0x1234}},
      {"9d", {SCS_TS_SAMPLE, 0, {3, 0xFD}}},
      {"e0 07", {SCS_TS_SAMPLE_REPEAT, 0, {0xFC, 0}, {0, 7}}},
  };
  const auto fields = [](const scsTsTblInstr_t& i) {
    return std::tuple(i.opcode, std::to_array(i.op), std::to_array(i.op16), i.address, i.value);
  };
  for (const auto& [hex, expected] : cases) {
    const test::ByteVector bytes = fromHex(hex);
    scsTsTblInstr_t instr{};
    ASSERT_OK(scsPelloryParseTsTblCmd(&instr, bytes.data()));
    // The length must match the bytes used, since a search steps from one instruction to the next
    // by it.
    EXPECT_EQ(instr.length, bytes.size()) << hex;
    EXPECT_EQ(fields(instr), fields(expected)) << hex;
  }
}

TEST_F(Tables, SearchesStayInsideTheTable) {
  // The instructions start at 0, 3, 5, 7 and 10. The 41 at offset 6 is an operand, which a plain
  // byte scan would take for a register write.
  const test::ByteVector table = fromHex("41 00 00  05 43  06 41  41 00 00  9d");
  const uint8_t macroSizes[] = {0, 10, 0, 0};
  uint32_t offset = 1;
  const auto findWrite = [&](pal::Bytes in, uint32_t occurrence) {
    return FindPelloryRegWriteOffset(in.data(), in.size(), 0x80002004, occurrence, &offset);
  };
  EXPECT_OK(findWrite(table, 2));
  // The second write has its opcode at 7, and the offset points at its value, one further.
  EXPECT_EQ(offset, 8U);
  // Too few matches still count as success, with offset 0; an empty table is an error.
  EXPECT_OK(findWrite(table, 3));
  EXPECT_EQ(offset, 0U);
  EXPECT_OK(FindPelloryTsTblCmdOffset(table.data(), table.size(), SCS_TS_SAMPLE, 1, macroSizes, &offset));
  // This offset counts the macro as expanded: 3 bytes of write, 3 repeats of macro 1 at 10 each,
  // then 2 and 3.
  EXPECT_EQ(offset, 3U + 30 + 2 + 3);
  EXPECT_EQ(findWrite({}, 1), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  // The write at offset 1 needs three bytes and has two.
  EXPECT_EQ(findWrite(fromHex("00 41 00"), 1), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(findWrite(fromHex("18 41 00 00"), 1), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Tables, AConfigurationReplyMustHoldItsWholeTable) {
  // Bytes 4 to 7 give the length in 32-bit words, low byte first. A count of 0x40000000 makes 2^32
  // bytes, which would wrap to 0 in 32 bits and pass for an empty table. Bytes behind the table
  // are ignored.
  const std::pair<const char*, int> cases[] = {
      {"88020030 01000000 01020304 ff", 4},
      {"88020030 00000000", 0},
      {"88020030 01000000 010203", -1},
      {"88020030 00000040 01020304", -1},
      {"89020030 00000000", -1},
      {"88020030", -1},
      {"", -1},
  };
  for (const auto& [hex, length] : cases) {
    const test::ByteVector bytes = fromHex(hex);
    const qebBlobData_s reply = pal::blobOf(bytes);
    qebBlobData_s table{99, nullptr};
    EXPECT_EQ(scsPelloryFindTsTblInConfigReply(&reply, &table), length < 0 ? QEB_RESULT_GEN_BAD_PARAM : QEB_RESULT_OK)
        << hex;
    // A refused reply leaves the caller's blob as it was; an empty table still points just behind
    // the head.
    EXPECT_EQ(table.length, length < 0 ? 99U : length);
    EXPECT_EQ(table.pData, length < 0 ? nullptr : bytes.data() + 8);
  }
}

}  // namespace
