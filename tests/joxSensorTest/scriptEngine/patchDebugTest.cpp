/*
 * Feeds hand-built tables and data to the two patch debug decoders and compares the text they
 * give. For parsePatchDebugToBuffer, a table is kLocation followed by entries, and the pairs in
 * cases() serve twice: once for their exact text and once damaged, to show that the output stays
 * bounded. For parsePatchDebugTestInfoToBuffer, the TestInfo fixture holds one table and one block
 * of data that its tests share. Both decoders take the buffer's size and return the length used
 * through the same variable, so the helpers set it anew for each call.
 */
#include "joxSensorTest/scriptEngine/patchDebug.h"

#include "tests/joxSensorTest/scriptEngine/datalogTest.h"

namespace test {
namespace {

using testing::HasSubstr;

// The header is one little-endian word: kind in the lowest byte, selection in the next, payload
// size in the upper half. Kind 2 with three bytes of payload and selection 0x13 gives 0x00031302.
ByteVector entry(uint8_t kind, const ByteVector& payload, uint8_t selection = 0x13) {
  return words({kind | uint32_t{selection} << 8 | static_cast<uint32_t>(payload.size()) << 16}) + payload;
}
ByteVector entry(uint8_t kind, std::string_view hex, uint8_t selection = 0x13) {
  return entry(kind, fromHex(hex) + text("N"), selection);
}
ByteVector field(uint8_t kind, std::string_view name = "f") { return ByteVector{kind} + text(name); }
// A structure is an entry of kind 100 whose payload is a two-byte position followed by its fields,
// each a kind byte and a name.
ByteVector structure(const ByteVector& fields) { return entry(100, fromHex("0000") + fields); }

// Status words and parameters both begin at 0, on a sensor of 3 x 2 pixels.
const ByteVector kLocation = entry(1, fromHex("0000 0000 03 02"));

// Returns the decoded text, or "refused" for any result but OK. The buffer is filled with '?', so
// strlen can stop inside it only at a zero that the decoder wrote.
std::string decoded(const ByteVector& data, const ByteVector& table, uint32_t room = 50'000) {
  std::vector<char> buffer(room, '?');
  ByteVector map(7);
  if (parsePatchDebugToBuffer(data.data(), data.size(), table.data(), table.size(), 0x11, buffer.data(), &room,
                              map.data(), map.size()) != QEB_RESULT_OK) {
    return "refused";
  }
  // On return, room holds the length of the text with its terminator.
  EXPECT_EQ(room, std::strlen(buffer.data()) + 1);
  return buffer.data();
}

// One table and its data. Only the end of the text is compared, so headings printed before it are
// not pinned.
struct Case {
  ByteVector entries;
  ByteVector data;
  std::string expected;  // the end of the text
};

std::vector<Case> cases() {
  // Each name follows its bit number. 0x21 is bit 33, that is bit 1 of word 1, so the data
  // words({0, 2}) print as Short.
  const ByteVector statusNames = entry(17, fromHex("02 21") + text("Short", 31) + fromHex("02") + text("Open", 31));
  // The same rows are read in two ways. For the value 2, kind 15 takes each code as a bit number,
  // so "one" (bit 1) is Yes and "two" (bit 2) is No; kind 16 takes the code as the value itself
  // and prints "two".
  const ByteVector parameterRows =
      fromHex("0000 03 00") + text("P", 19) + fromHex("01") + text("one", 19) + fromHex("02") + text("two", 19);
  // In the first case the word 2 has bit 0 clear and bit 1 set: pass bit 0 fails, pass bit 1 is
  // good and fail bit 1 fails. The entries with selections 0x21 and 0x12 print nothing, since each
  // shares a bit with the option 0x11 in one half of the byte only; the unknown kind 77 is
  // skipped.
  return {
      {entry(2, "00") + entry(2, "01") + entry(3, "01") + entry(3, "00", 0x21) + entry(3, "00", 0x12) + entry(77, ""),
       words({2}),
       "  Status Pass Bit 0, N =, 0  *** Fail ***\n  Status Pass Bit 1, N =, 1\n  Status Fail Bit 1, N =, 1  *** Fail "
       "***\n"},
      {entry(3, "40"), words({0}), "  *** Data Missing For Entry Type 3 ***\n"},
      {entry(18, "") + statusNames + entry(18, ""), words({0, 2}), "  Status Fail Bit 33, Short =, 1, *** Fail ***\n"},
      {entry(4, "0000 02") + entry(4, "0000 03") + entry(4, "0100 05") + entry(4, "0000 06") + entry(4, "0100 07"),
       words({0x0C1F1002, 100005}),
       "0x0c1f1002, (12_31_16 = MM_DD_YY   Version = 02)\n  Serial Number =, 0x0c1f100286a5 \n  Parameter   1, N =, "
       "1.00005, (sec)\n"
       "  Parameter   0, N =, 0x0c1f1002, x =, 31,  y =, 2\n  Parameter   1, N =, 1000.05\n"},
      {entry(15, parameterRows) + entry(16, parameterRows), words({2}),
       "    one (0x00000002) =, Yes\n    two (0x00000004) =, No\n  Parameter   0, P =, 2, (two)\n"},
      {entry(5, "0000 0300 02 05"), fromHex("ffff 0200 0300"),
       "    N, Index,  Strt, to, End ,       0,       1\n    N, Values,    0, to,    1,      -1,       2\n    N, "
       "Values,    2, to,    3,       3\n"},
      {entry(5, "0000 0300 08 09"), fromHex("05"), "    N, Values,    0, to,    2,   1,   0,   1\n"},
      {entry(5, "0000 0300 00 0a"), ByteVector(6), "  N\n    N, Index,  Strt, to, End \n"},
      {entry(6, "0000"), words({1, 125, 40, 205, 310, 9, 101, 102, 3}),
       "    Zone  0,   12.5,     40,    2.05,      3.10,       9,           1.01,               1.02,                "
       "3\n"},
      {entry(21, "0000"), fromHex("01000000 9cff 1900 7d00 0900"), "    Zone  0,   12.5,   -100,     2.5,     9\n"},
      {entry(7, "0000"), fromHex("02000000 02010400 c8c80400"),
       "  Pixel Failure Map, Type =, 0x04, Qnty =, 2\n    x =, --->,    0,    1,    2\n    y =,    0,     ,     ,     "
       "\n    y =,    1,     ,     , 0x04\n"},
      {entry(9, "0000") + entry(10, "0000") + entry(11, "0000"), words({1, 0xE010, 2, 3, 4}),
       "0x0000e010, (57360)\n  N, List Quantity =, 1\n    List 0 =, 57360, Check Failed =, 0x00000002, Expected =, "
       "0x00000003, Found =, 0x00000004\n"
       "  N, List Quantity =, 1\n    Tag 0 =, 0x0000e010,   0x00000002\n"},
      {entry(14, fromHex("01 0f") + text("Rx Open", 15)) + entry(13, "0000"), fromHex("02 01 0f"),
       "  N =,   1,  15 (Rx Open)\n"},
      {entry(19, "0000 0200"), fromHex("00 80"),
       "    Fail Type 0xff, Qnty =,   1,     , 0x80\n    Fail Type 0x80, Qnty =,   1,     , 0x80\n"},
      {entry(20, "0000"), fromHex("01000000 00000000000000c0  07 ff 02 03 0000000000000080"),
       ", . ,  0,  1,      -1,       2,      3\n"},
      {entry(22, "0000"), words({2, 7, 8}),
       "End ,          0,          1\n    Values,    0, to,    1, 0x00000007, 0x00000008\n"},
      {structure(field(0) + field(5) + field(21, "\2") + field(50) + field(12) + field(16, "head") + field(9)),
       fromHex("00 ff 0000 01000000 feffffff"),
       "  f =, -1\n  f_lmt_min_ok =, 1\n  f_lmt_max_ok =, -2\n head\n  *** Data Missing For f ***\n"},
      {fromHex("64 13 ffff 0000") + field(3) + field(255, "") + entry(2, "00"), fromHex("01"),
       "  f =, 1\n  Status Pass Bit 0, N =, 1\n"},
      {structure(field(18)), fromHex("02000000 00000100 05000000 0100ffff 06000000"),
       "    y =,    0, 0x01, 0x21, 0x02\n    y =,    1,     , 0x02, 0x02\n"},
      {structure(field(19)), fromHex("01000000 01ff0000"),
       "    Index,    0,    1,    2\n    Areas,     , 0x01, 0x01\n"},
      {structure(field(22) + field(34)), fromHex("0000 fbff") + words({1, 3, 16}),
       "  f size =, 1\n  f row 0 = ,    -5\n  OTP Field Value List, Qnty =, 1\n    List Entry 0, Field Id =, 3, Value "
       "=, 16, (0x00000010)\n"},
      {statusNames + structure(field(33)), fromHex("01000000 11 21 05 09 10e0ab00 03000080 04 02 0000"),
       "  Check 0, (Short)\n    .status_bit =, 33, (Word =, 1, Bit =, 1)\n    .check_type =, 17, OTP Extended Tag\n"
       "    .include =, 0x05, ( ate, mt,)\n    .programmed =, 0x09, (unknown)\n"
       "    .params.ext_tag.tag =, 0x00abe010, tag =, 14, length =, 16, validation =, 0xab\n    "
       ".params.ext_tag.extended_tag =, 0x80000003\n"
       "    .params.ext_tag.flags =, 0x04, (or match bits:, 0x02=validation, 0x04=non_zero)\n"
       "    .params.ext_tag.skip_words =, 2, (only used with non_zero flag)\n"},
  };
}

TEST(PatchDebug, EachKindOfEntryHasItsText) {
  for (const auto& [entries, data, expected] : cases())
    EXPECT_THAT(decoded(data, kLocation + entries), testing::EndsWith(expected));
  EXPECT_THAT(decoded(ByteVector(4225), kLocation + entry(12, "0100")), HasSubstr("  N\n  Boot 0 Field Information\n"));
  // Without a location entry the decoder cannot tell where the status words are, and the whole
  // table is refused.
  EXPECT_EQ(decoded({0}, entry(2, "00")), "refused");
}

TEST(PatchDebug, AFullBufferDropsWholeLinesAndALongLineIsCut) {
  const ByteVector table = kLocation + entry(2, "00") + entry(8, "0000");
  // The status line is too long and is dropped, yet the shorter line after it still gets in. Its
  // 13 characters need 15 bytes of room, one more than text and terminator, so 14 gives nothing.
  EXPECT_EQ(decoded({0, 0}, table, 15), " N =, 0x0000\n");
  EXPECT_EQ(decoded({0, 0}, table, 14), "");
  // 0x03e7 asks for 999 values on one line. The heading "  N" with its newline takes 4 characters,
  // and the line after it is cut at 2047.
  EXPECT_EQ(decoded(ByteVector(999), kLocation + entry(19, "0000 e703")).size(), 4U + 2047);
}

TEST(PatchDebug, DamagedInputGivesBoundedText) {
  // Table and data are damaged in turn while the other stays sound. The limit is below the 50,000
  // bytes of room, so a false count that merely filled the buffer would be caught.
  for (const Case& sound : cases()) {
    const ByteVector table = kLocation + sound.entries;
    forEachDamaged(table, [&](const ByteVector& damaged) { EXPECT_LT(decoded(sound.data, damaged).size(), 40'000U); });
    forEachDamaged(sound.data, [&](const ByteVector& damaged) { EXPECT_LT(decoded(damaged, table).size(), 40'000U); });
  }
}

// Holds the shared input and the outputs of the last decode, which each test reads after the call.
class TestInfo : public testing::Test {
 protected:
  // Builds one test: its number, the byte offset of its value, its kind, selection 0x11 and fail
  // bin 44, then the words. The enable word must hold all bits of required, and the meaning of
  // operand depends on the kind.
  static ByteVector item(uint8_t number, uint8_t offset, uint8_t kind, uint32_t operand = 0, uint32_t required = 0) {
    return ByteVector{number, 0, offset, 0, kind, 0x11, 44, 0} + words({required, operand, 12}) + text("text", 4);
  }

  qebResult_t decode(const ByteVector& results, const ByteVector& info, uint8_t options = 0x11) {
    buffer.assign(2000, '\0');
    size = buffer.size();
    // Goes in as the room in rows and comes back as the number filled.
    rowCount = std::size(rows);
    return parsePatchDebugTestInfoToBuffer(results.data(), results.size(), info.data(), info.size(), options, 100,
                                           buffer.data(), &size, rows, &rowCount);
  }

  // The enable word, a value, a serial number's start, and two limit sets.
  const ByteVector data = words({1, 123, 0xAB, 2, 7, 100 | 200 << 16, 8, 0 | 122 << 16});
  // The 0x0c in the header counts the twelve items. Their order matters: kind 201 sets the section
  // and kind 23 the serial number for the tests that follow, so test 101, which stands before
  // both, prints neither.
  const ByteVector table = fromHex("fe 04 0c00 0000 0000") + item(1, 4, 19, 7) + item(0, 0, 201) + item(0, 8, 23) +
                           item(2, 4, 20, 8) + item(3, 4, 24, 8) + item(4, 4, 17, 9) + item(0, 0, 200) +
                           item(5, 4, 16, 4) + item(6, 4, 15, 6) + item(7, 200, 16, 4) + item(8, 4, 99) +
                           item(9, 4, 0, 0, 3);
  std::string buffer;
  uint32_t size = 0;
  parsePatchResultRow_t rows[2] = {};
  uint32_t rowCount = 0;
};

TEST_F(TestInfo, ValuesAreJudgedByThePatchsOwnLimits) {
  ASSERT_OK(decode(data, table));
  // The value 123 passes the first limit set, 100 to 200, and is over the second, 0 to 122. Under
  // mask 4 it gives 0 and passes; under mask 6 it gives 2, not 6, and fails. Offset 200 lies
  // beyond the data, hence Error. Test 109 requires bits 3 of an enable word that is 1, so it has
  // no line.
  EXPECT_EQ(buffer.substr(0, size - 1),
            "Test #,        Value, PassFail, Section        , Description       , Units, Limit Type, LSL, USL, Fail "
            "Bin, Serial #(Opt) \n"
            "   101,         12.3,   Pass  ,                 , text, , lsl <= x <= usl, 10.0, 20.0, 44, \n"
            "   102,          123, **Fail**, text, text, , lsl <= x <= usl, 0, 122, 44, 000000ab0002\n"
            "   103,          123,   Data  , text, text, , lsl <= x <= usl, 0, 122, NA, 000000ab0002\n"
            "   104,          123,   Data  , text, text, , Data Only, NA, NA, NA, 000000ab0002\n"
            "  text\n"
            "   105,   0x00000000,   Pass  , text, text, , lsl <= x <= usl, 0, 0, 44, 000000ab0002\n"
            "   106,   0x00000002, **Fail**, text, text, , lsl <= x <= usl, 0x00000006, 0x00000006, 44, 000000ab0002\n"
            "   107,        Error, **Fail**, text, text, , Data Only, NA, NA, 44, 000000ab0002\n"
            "   108,        Error,   Data  , text, text, , Data Only, NA, NA, NA, 000000ab0002\n");
  // Eight tests are printed but rows has space for two, so the rest are left out of it without an
  // error.
  EXPECT_EQ(rowCount, 2U);
  // The row keeps the raw 123, although the text shows 12.3.
  EXPECT_THAT(rows[0], testing::FieldsAre(0x08000002U, 101U, 123U));
}

TEST_F(TestInfo, OptionsSelectEntriesAndTheShortTable) {
  ASSERT_OK(decode(data, table, 0x19));
  EXPECT_THAT(buffer, testing::StartsWith("Test #,        Value, PassFail\n   101,         12.3,   Pass  \n"));
  // 0x18 shares no bit with the low half of the items' 0x11, so no item is selected, and the call
  // still succeeds.
  ASSERT_OK(decode(data, table, 0x18));
  EXPECT_EQ(rowCount, 0U);
}

TEST_F(TestInfo, ATableThatEndsEarlyIsReported) {
  forEachDamaged(table, [&](const ByteVector& damaged) {
    const qebResult_t result = decode(data, damaged);
    // With its length unchanged, a damaged table may give any result; it only has to return.
    if (damaged.size() == table.size()) return;
    // Fewer than 8 bytes do not even hold the table's header, which is a bad parameter; a later
    // cut loses items that the header counts.
    EXPECT_EQ(result, damaged.size() < 8 ? QEB_RESULT_GEN_BAD_PARAM : QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  });
  // Short data is no error of the call: a value that cannot be read becomes an Error line, as for
  // test 107.
  forEachDamaged(data, [&](const ByteVector& damaged) { EXPECT_OK(decode(damaged, table)); });
}

}  // namespace
}  // namespace test
