// The OTP image and the GET_PRINT command as text.
#include "joxSensorTest/scriptEngine/getPrintDoc.h"
#include "joxSensorTest/scriptEngine/otpDoc.h"
#include "tests/joxSensorTest/scriptEngine/datalogTest.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

class Otp : public DatalogTest {
 protected:
  // Puts an extended tag at a word, and returns its size in words.
  uint32_t put(uint32_t index, bool fromEnd, uint32_t id, const ByteVector& payload) {
    // The id counts as data here: the length is 4 bytes of header, 4 of id and the payload, and
    // the checksum covers the id too.
    const ByteVector data = words({id}) + payload;
    const auto length = static_cast<uint32_t>(data.size() + 4);
    // Starts with the two low header bytes, length and type, and wraps at 256. For id 0x8000000A
    // and payload 01 the length is 9, and 0x09 + 0xE0 + 0x8A + 0x01 = 0x174 leaves 0x74.
    uint8_t sum = length + (0xE0 | length >> 8);
    for (const uint8_t byte : data) sum += byte;
    const ByteVector tag = words({0xDB00E000 | sum << 16 | length}) + data;
    // From the end, the words run downwards but the bytes within each word keep their order, hence
    // the split into `at / 4` and `at % 4`. Bytes that pad the last word keep what the area held
    // before.
    for (uint32_t at = 0; at < tag.size(); ++at)
      sectors[(fromEnd ? index - at / 4 : index + at / 4) * 4 + at % 4] = tag[at];
    // Rounds up, so 9 bytes take 3 words, and the caller can place the next header right behind.
    return (length + 3) / 4;
  }

  std::string inDatalog(uint32_t rawDump = 0) {
    return written(
        [&] { torvTestKltOtpDocToDatalog(boot0.data(), 64, boot1.data(), 64, sectors.data(), 4096, rawDump, &ctx); });
  }

  // Passes no first boot area and a second one that is a word short, at 60 bytes, so the text
  // holds the tags alone. The call moves `cursor`, so the result is read from the start of the
  // buffer, whose zeros end the string.
  std::string inBuffer() {
    std::vector<char> buffer(100'000);
    char* cursor = buffer.data();
    auto room = static_cast<uint32_t>(buffer.size());
    parseDnmKltOtpToDatalog(nullptr, 64, boot1.data(), 60, sectors.data(), 4096, &cursor, &room);
    return buffer.data();
  }

  // Sectors filled with 0xFF hold no tags: a header of all ones ends a chain at once.
  ByteVector boot0 = ByteVector(64), boot1 = ByteVector(64), sectors = ByteVector(4096, 0xFF);
};

TEST_F(Otp, BootFieldsAreTheUnionOfTheirTwoCopies) {
  // 0x1A sets bits 1, 3 and 4 of word 0, and byte 59 is the top of word 14, so 0x80 there is bit
  // 31 of the pair 12/14.
  boot0[0] = 0x1A;
  boot0[59] = 0x80;
  // Words 4 and 6 combine to 0x12340056. The ones in word 5 between them would show if the wrong
  // word were taken. In word 12, 0x100B0000 gives 0x0B, or 11, in bits 16 to 23, and bit 28.
  pal::ByteWriter{boot1}.zeros(16).u32(0x12340000).u32(0xFFFFFFFF).u32(0x56).zeros(20).u32(0x100B0000);
  const std::string text = inDatalog(1);
  for (const char* line :
       {"Row  1 (Address=0x0000), 0x1a, 0x00, ", "0xff, \nRow 64 (Address=0x0fc0), 0xff, ", "0xff\n\n  Boot 0 Field",
        " 142/192 MHz =, 0x1, (Word 0/2, Bit1)\n", " AES Export =, 0x3, (Word 0/2, Bits:3-4)\n",
        " PS2 Comm =, 0x1, (Word 12/14, Bit:31)\n", " ECC Enable =, 0x000, (Word 12/14, Bit:0)\n",
        "\n                  Boot1 Address 4/6 =, 0x12340056\n                   Product ID (PID) =, 0x0056, (Word "
        "4/6, Bits:0-15)\n",
        " Custom Test Status =, 11, (Word 12/14, Bits:16-23)\n", " SN Fail =, 0x1, (Word 12/14, Bits:28)\n",
        "  Start of OTP Tag Information\n\n  End of OTP Tag Information\nEnd of OTP Parse Information\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_EQ(inBuffer(), "  Start of OTP Tag Information\n\n  End of OTP Tag Information\n");
}

TEST_F(Otp, BothChainsAreWalkedAndATagThatLeavesTheAreaEndsItsChain) {
  const uint32_t next = put(0, false, 0x8000000A, fromHex("01"));
  // The payload byte goes from 1 to 2, which moves the sum from the stored 0x74 to the 0x75 that
  // the failure prints.
  sectors[8] = 2;  // which spoils the checksum
  // A length of 4095 bytes from word 3 on leaves the area. That ends the forward chain only: the
  // tag at word 1021 must still be listed after it.
  pal::ByteWriter{std::span{sectors}.subspan(next * 4)}.u32(0xDB00EFFF);
  put(1021, true, 0x80000008, fromHex("b500 0200 0300 0000"));
  EXPECT_THAT(inDatalog(), HasSubstr("      OTP Tag Length =, 9 (bytes)\n      OTP Tag Length =, 3 (words)\n      OTP "
                                     "Validation Check =, FAIL (0x75)\n"));
  EXPECT_THAT(
      inDatalog(),
      HasSubstr(
          "      *** Tag Data Too Short ***\n"
          "    Tag Type =, Extended (14)\n      OTP Byte Location =, 0x0ff4\n      OTP Word Location =, 0x03fd\n"
          "      OTP Search =, From End\n      OTP Tag Length =, 16 (bytes)\n      OTP Tag Length =, 4 (words)\n"
          "      OTP Validation Check =, Pass (0x32)\n      OTP Data (Words)\n"
          "                       Column,          1,          2,          3,          4,          5,          6,      "
          "    7,          8, \n"
          "        (Word Address=0x03fd), 0xdb32e010, 0x80000008, 0x000200b5, 0x00000003\n"
          "      Module Test Cal Revision Data\n        MT Cal Rev Flex ID =, 181\n        MT Cal Rev Config Rev =, 2\n"
          "        MT Cal Rev Cal Revision =, 3\n\n  End of OTP Tag"));
  EXPECT_THAT(inBuffer(), HasSubstr("        (Word Address=1021), 0xdb32e010"));
}

TEST_F(Otp, EachFamilyDecodesTheTagsThatItKnows) {
  const ByteVector header = fromHex("01 02 0300");
  // The second text fills its 20 bytes with no terminator, so a decoder has to stop at the width
  // of the field. The date behind it is 0, 30 and 0x07E0 (2016): the datalog prints it as it is,
  // and the buffer adds one to month and day.
  const ByteVector texts = text("program", 20) + text("twenty characters...", 20) + fromHex("00 1e e007");
  // Some rows turn on arithmetic. In 19 c8 07 the ratio is 200 / 25 = 8.0, and a divisor of 0
  // prints 0.0. In 6900 the ratio is 105 hundredths, 1.05. In 04 03 02 the indices start at 4 in
  // steps of 3, two of them: 4 and 7. A count of 0xFF there asks for more than the payload has and
  // reads as too short.
  const struct {
    uint32_t id;
    ByteVector payload;
    const char* inDatalog;  // null if only the other family knows the tag
    const char* inBuffer;   // null if it is the same
  } cases[] = {
      {0x80000003, header + fromHex("ff 01"),
       "Reserved =, 3\n        LNA Offset By Rx\n          Index,   0,   1\n          Value, 255,   1\n"},
      {0x80000007, header, "        PGA Offset By Rx\n          Index\n          Value\n"},
      {0x8000000C, header + ByteVector(559) + fromHex("ff"), ",    0,   -1\n"},
      {0x80000005, fromHex("19 c8 07"), "(Stored) =, 7\n        MT Noise (Using Signal/SNR) =, 8.0\n"},
      {0x80000005, fromHex("00 c8 07"), "Signal/SNR) =, 0.0\n"},
      {0x80000009, header + fromHex("28 14 03 00"), "  WOF Finger Threshold =, 20\n", "  Finger Threshold =, 20\n"},
      {0x8000000D, header + fromHex("28 14 03 00"), nullptr, "  Start Gain =, 3\n"},
      {0x8000000F, fromHex("0102030405060708 0102030405069b08 01 02 e007"),
       "SW=,0102-030405-06r0708\n\t\tMT_info:  CFG=,0102-030405-06rB08\n\t\tMT_info: Date=, 1/2/2016\n", "Too Short"},
      {0x8000000F, texts, "CFG=,twenty characters...\n\t\tMT_info: Date=,0/30/2016\n",
       "twenty characters...\n         Date =, 1-31-2016, (mm-dd-yyyy)\n"},
      {0x8000000F, ByteVector(24), "\t\tTag Length not defined.\n", "Too Short"},
      {0x00000002, words({7, 0x4A0001}), nullptr, "      Product Id =, 4849665, (0x004a0001)\n"},
      {0x80000012, header + fromHex("01 02 6900 03 04 c800"), nullptr,
       "Ratio =, 1.05\n        Nav, LNA Gain =, 3, PGA Gain =, 4,  PGA Ratio =, 2.00\n"},
      {0x80000011, header + fromHex("04 03 02 1024384c60 ff01 0000 0000 0000 0080"), nullptr,
       "Index =,    4,    7\n        Rx Index 16 Data =,   -1,    1\n"},
      {0x80000011, header + fromHex("04 03 ff 1024384c60 ff01"), nullptr, "Too Short"},
  };
  for (const auto& [id, payload, datalog, buffer] : cases) {
    // Clears what the row before left, as a longer tag would otherwise leave its tail behind a
    // shorter one.
    sectors.assign(4096, 0);
    put(0, false, id, payload);
    EXPECT_THAT(inBuffer(), HasSubstr(buffer != nullptr ? buffer : datalog));
    if (datalog != nullptr) {
      EXPECT_THAT(inDatalog(), HasSubstr(datalog));
    } else {
      // An unknown tag is still dumped as words, and the end of the tags follows directly, with no
      // decoded lines between.
      EXPECT_THAT(inDatalog(), testing::ContainsRegex("0x[0-9a-f]{8}\n\n  End of OTP Tag"));
    }
  }
}

class GetPrint : public DatalogTest {
 protected:
  // The id goes in the low half of the header word and the payload size in the high half, so 47
  // with four bytes gives 0x0004002F. Payloads are not padded, so a later header may start at any
  // offset.
  static ByteVector parameter(uint16_t id, std::string_view hex) {
    const ByteVector data = fromHex(hex);
    return words({id | static_cast<uint32_t>(data.size()) << 16}) + data;
  }

  // Expects success for whatever bytes it is given, so the damaged commands below must decode
  // without an error as well.
  std::string decoded(const ByteVector& bytes) {
    return written([&] { EXPECT_OK(torvTestDocGpCmdToDatalog(bytes.data(), bytes.size(), 5, nullptr, &ctx)); });
  }

  // Five bytes, so the first parameter already starts off a word boundary.
  const ByteVector header = fromHex("02 7800 0300");
  // The values come in three widths: 0x0321 holds 1, 2 and 3 as nibbles from the lowest up, 0100
  // 0001 ffff are 16-bit numbers with two bytes of padding behind, and the last twelve are single
  // bytes.
  const ByteVector lineUpdate = parameter(48,
                                          "03000000 ff000000 10001002 ff000000 00000004 ffffffff 04000085"
                                          "21030000  0100 0001 ffff 0000  01020304 05060708 090a0bff");
  // Edge values sit among the parameters: a repeat byte of 0 that prints as 256, a table of 17
  // entries that spills onto a second line, a top bit that turns a table into an OTP address, and
  // an increment of 0xFF that prints as -1.
  const ByteVector command =
      header + parameter(47, "03000000") + lineUpdate + parameter(67, "0a 05 34c2 d101  90 00 0000") +
      parameter(50, "00200080 1000 3412") + parameter(51, "00200080 1400 78563412") +
      parameter(52, "45 34 12  01  e5 00  18 00") + parameter(69, "11700000 000102030405060708090a0b0c0d0e0f 63") +
      parameter(69, "00000080 2a") + parameter(70, "01 02 ff 0580") + parameter(9, "00") + parameter(1, "");
};

TEST_F(GetPrint, EachParameterIsListedAndTheKnownOnesAreDecoded) {
  const std::string text = decoded(command);
  for (const char* lines :
       {"  Parameter 0 =, 47 (2D)   Payload Size =, 4  Payload = \n    0x03, 0x00, 0x00, 0x00, \n",
        "        Transform =, Rx\n        Offset =, 16 (0x00000010)\n        Line Index,   0,   1,   2\n             "
        "Value,   1,   2,   3\n\n",
        "             Value,   1, 256, 65535\n",
        "             Value,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11, 255\n",
        "\n        Adjust Array Width =, 3\n      Adjust Add =, 5\n",
        "             Value,   1,   2,   7\n\n    Transform 3\n      Flags =, 0x90\n",
        "      Entry 00,  Address=, 0x80002010,  Value=, 0x1234\n",
        "      Entry 00,  Address=, 0x80002014,  Value=, 0x12345678\n",
        "Cmd =, Register Write,  Adddress=,0x80002014,  Value=,0x00001234,  PayLoad=,0x45,0x34,0x12\n",
        "      Instruction=,  2,  AddressOffset=,0x0004, Cmd =, Sample Repeat,  SO Enable Inc=,-4,  SO Disable "
        "Inc=,-3,  Repeat=,256,  PayLoad=,0xe5,0x00\n\n",
        "  15,\n      SO Table  17 to  32,    99,\n", "      inOtp =, 1\n        OTP Address =, 0x002a\n",
        "      Macro SO Index Inc =, -1\n      Instruction=,  0,  AddressOffset=,0x0000, Cmd =, Marco,  Macroid=2, "
        "Repeat=,64,",
        "  Parameter 9 =, 9 (Unknown)"}) {
    EXPECT_THAT(text, HasSubstr(lines));
  }
  // Parameters are numbered from 0, so the eleventh, whose payload is empty, would be number 10.
  // It ends the list unprinted.
  EXPECT_THAT(text, Not(HasSubstr("Parameter 10")));
  EXPECT_THAT(decoded(header + lineUpdate), Not(HasSubstr("Group")));
}

TEST_F(GetPrint, ADamagedCommandGivesBoundedText) {
  // A size or count raised to 0xFF must not multiply the output, and a cut may fall inside the
  // header or a payload.
  forEachDamaged(command, [&](const ByteVector& damaged) { EXPECT_LT(decoded(damaged).size(), 20'000U); });
}

}  // namespace
}  // namespace test
