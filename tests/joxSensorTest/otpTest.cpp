// The OTP's tag chains, the checks on an image, and the section that reads one.
#include "engineTest.h"
#include "joxSensorTest/common/setups/chipSetups.h"
#include "joxSensorTest/executionEngine/qebSnsrTestOtpChecks.h"

namespace test {
namespace {

using testing::ElementsAre;
using Check = qebSnsrTestOtpCheck_t;
using Image = qebSnsrTestOtpImage_t;
using TagSpec = qebSnsrTestOtpTagSpec_t;
using Words = std::vector<uint32_t>;

// A tag of type 2 and 5 bytes whose sum is 0x1A5 - 0x100, and a wake-on-finger tag with levels 20 and 33 and gain 5.
const Words kShortTag{0xDBA52005, 0xFFFFFF80};
// The header 0xDBB3E010 holds the length in its low 12 bits (16 bytes), then the type (0xE) and,
// in bits 16 to 23, the checksum. The sum leaves out the checksum and the 0xDB on top: 0xF0 + 0x89
// + 0x3A = 0x1B3, kept as 0xB3.
const Words kWakeTag{0xDBB3E010, 0x80000009, 0, 0x00052114};

struct OtpChecksTest : HostTest {
  // With direction -1 the header takes the highest index and each later word the one below, as the
  // chain from the end has it. The product wraps as an unsigned number, and the addition wraps it
  // back.
  void put(uint32_t headerIndex, const Words& tag, int direction = 1) {
    for (size_t n = 0; n < tag.size(); ++n) image.words[Image::kSectorAreaStart + headerIndex + direction * n] = tag[n];
  }

  int find(const TagSpec& spec, bool reverse) const {
    const Words area{image.sectorArea().begin(), image.sectorArea().end()};  // on its own, for the sanitizer
    uint16_t index = 0;
    return qebSnsrTestDnmMatchOtpTagHdr(area.data(), area.size(), &spec, reverse, &index) == QEB_RESULT_OK ? index : -1;
  }

  // Five values from the check's index on; -9 where it wrote none.
  Values check(uint8_t type, uint8_t searchFlags, std::string_view hexData = "", uint16_t size = 0, uint32_t room = 5) {
    const ByteVector data = fromHex(hexData);
    const Check record{0, type, searchFlags, size, data};
    Values values(5, -9);
    EXPECT_OK(snsrTest::otpCheckFor(type)(&record, &image, values.data(), room, &ctx));
    return values;
  }

  Image image{};
  qebSnsrTestCtx_t ctx{};
};

TEST_F(OtpChecksTest, WalksBothChains) {
  const TagSpec wake{7, QEB_SNSR_TEST_TAG_EXTENDED, 16, QEB_SNSR_TEST_EXT_TAG_WOF};
  put(0, kShortTag);
  put(2, kWakeTag);
  // Five bytes take two words, so the next header lies two words on: 0 then 2 from the start, 1021
  // then 1019 from the end.
  put(1021, kShortTag, -1);
  put(1019, kWakeTag, -1);
  EXPECT_EQ(find({0, 2}, false), 0);
  EXPECT_EQ(find(wake, false), 2);
  EXPECT_EQ(find(wake, true), 1019);
  EXPECT_EQ(find({7, QEB_SNSR_TEST_TAG_EXTENDED, 12, QEB_SNSR_TEST_EXT_TAG_WOF}, false), -1);

  // Clears the 0xDB on top of the header. Spec 7 then misses the tag and spec 5 still finds it, so
  // the bit of value 2 is what asks for that byte.
  put(2, {kWakeTag[0] & 0x00FFFFFF});
  EXPECT_EQ(find(wake, false), -1) << "invalidated";
  EXPECT_EQ(find({5, QEB_SNSR_TEST_TAG_EXTENDED, 16, QEB_SNSR_TEST_EXT_TAG_WOF}, false), 2);

  // The third word of the tag at 1019 was 0 and becomes 1, so its bytes add up to 0xB4 against the
  // stored 0xB3.
  put(1017, {1});
  EXPECT_EQ(find(wake, true), -1) << "bad checksum";
  put(0, {0xFFFFFFFF});
  EXPECT_EQ(find({0, QEB_SNSR_TEST_TAG_EXTENDED}, false), -1) << "behind the end of the chain";
}

TEST_F(OtpChecksTest, NeverLeavesTheArea) {
  const TagSpec anyExtended{TagSpec::kCompareExtendedId, QEB_SNSR_TEST_TAG_EXTENDED, 0, 0};
  // The first tag's 8 bytes lead to word 2, where a length of 0xFFF bytes, 1024 words, runs past
  // the end. From word 1021 downwards the same length would run below word 0.
  put(0, {0xDB00E008, 0, 0xDB00EFFF});
  put(1021, {0xDB00EFFF});
  EXPECT_EQ(find(anyExtended, false), -1);
  EXPECT_EQ(find(anyExtended, true), -1);

  // 0xFFC bytes are 1023 words, which puts the next header on the last word of the area.
  put(0, {0xDB000FFC});
  put(1023, {0xDBE4E004});  // a whole tag in the last word, with no room for an id
  EXPECT_EQ(find(anyExtended, false), -1);
  EXPECT_EQ(find({0, QEB_SNSR_TEST_TAG_EXTENDED}, false), 1023);
  // The word index is 0x0400, little-endian, one past the last word, and reads as 0.
  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_SECT_FIELD, 0, "0004 00 ffffffff")[0], 0);
}

TEST_F(OtpChecksTest, ReadsFieldsAndTags) {
  // A boot field is the OR of two words: 0x08000000 | 0x03800000 is 0x0B800000, and shifted right
  // by 0x17 that gives 0x17. One copy alone would give 0x10 or 7.
  image.words[4] = 0x08000000;
  image.words[6] = 0x03800000;
  image.words[Image::kBootWords + 12] = 0x00230000;
  put(1021, kWakeTag, -1);

  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_BOOT_FIELD, 0, "04 17 1f000000")[0], 0x17);
  // Bit 7 of the word number selects the second boot area, so 0x8C is its word 12.
  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_BOOT_FIELD, 0, "8c 10 ff000000")[0], 0x23);
  // A shift by 0x37, or 55, is wider than the word and undefined in C++, so the expected 0 cannot
  // come from the shift itself.
  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_BOOT_FIELD, 0, "04 37 ffffffff")[0], 0);
  // Word 0x03FA is 1018, the fourth of the tag laid down from 1021: bits 8 to 15 of 0x00052114 are
  // 0x21, or 33.
  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_SECT_FIELD, 0, "fa03 08 ff000000")[0], 33);
  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_SN_NON_ZERO, 0)[0], 0);
  image.words[Image::kBootWords + 14] = 1;
  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_SN_NON_ZERO, 0)[0], 1);

  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_TAG, 3, "10e0b3db 09000080", 2)[0], 1);
  EXPECT_EQ(check(QEB_SNSR_TEST_OTP_VERIFY_TAG, 3, "10e0b3db 0d000080", 2)[0], 0);
  // The last value is the difference of the two levels, 20 - 33.
  EXPECT_THAT(check(QEB_SNSR_TEST_OTP_READ_WOF, 3), ElementsAre(1, 20, 33, 5, -13));
  EXPECT_THAT(check(QEB_SNSR_TEST_OTP_READ_WOF, 3, "", 0, 2), ElementsAre(1, 20, -9, -9, -9));
  EXPECT_THAT(check(QEB_SNSR_TEST_OTP_READ_WOF, Check::kSearchForward), ElementsAre(0, -9, -9, -9, -9));
  EXPECT_THAT(check(QEB_SNSR_TEST_OTP_READ_SNR, 3), ElementsAre(0, 0x23, -9, -9, -9));
  EXPECT_THAT(check(QEB_SNSR_TEST_OTP_READ_PROD_ID, 3), testing::Each(-9));
}

struct OtpSectionTest : EngineTest {
  static constexpr uint8_t kReadArea = 0x3B;
  static constexpr uint8_t kFindTag = 0x6F;

  void SetUp() override { start(sim::model("factory-square")); }

  Values values(uint32_t from, uint32_t count) {
    const Values all = runSection(setup.hdr).results.at(0);
    return {all.begin() + from, all.begin() + from + count};
  }

  qebSnsrTestOtpSetup_t setup = snsrTest::setups::kOtp181;
};

TEST_F(OtpSectionTest, ReportsAndKeepsWhatTheFactoryBurnt) {
  const StepReply reply = runSection(setup.hdr, QEB_SNSR_TEST_LOG_DETAILS);
  ASSERT_THAT(reply.types(), ElementsAre(QEB_SNSR_TEST_RECORD_OTP, QEB_SNSR_TEST_RECORD_RESULTS));
  // Two boot areas of 64 bytes and 4096 bytes of sectors make the 4224.
  EXPECT_EQ(reply.records[0].payload.size(), 4 + 4224);
  EXPECT_EQ(reply.outcome(),
            (Values{0, 0, 0, 0, 0, 0, 500, 21, 1, 23,       3, 1,  1,  0, 1,  30, 60, 2,  1, 181, 1, 1,   0, 0,
                    0, 0, 0, 0, 0, 0, 0,   0,  0, 0x4A0001, 1, 60, 30, 5, 30, 1,  60, 30, 5, 30,  1, 258, 3}));

  const auto copyOf = [](const pal::Buffer<>& tag) { return ByteVector{tag.begin(), tag.end()}; };
  const ByteVector reference = sim::otpRecord(QEB_SNSR_TEST_EXT_TAG_HPF_BASELINE);
  EXPECT_EQ(copyOf(context().lnaOffsetTag), sim::idealSettings().lnaOffset);
  // The record starts with four bytes that the kept copy leaves out.
  EXPECT_EQ(copyOf(context().hpfBaselineTag), ByteVector(reference.begin() + 4, reference.end()));
  EXPECT_EQ(context().mtInfo[7], 2);
  EXPECT_EQ(sim::status().patchPhases, 0);
}

TEST_F(OtpSectionTest, ABadAreaFailsTheUnitButTheChecksStillRun) {
  // In turn: no reply, a status of 0x0401, a length of 60 in place of 64, and a length of 64 with
  // only two bytes behind it.
  for (const char* reply : {"", "0104", "0000 3c00", "0000 4000 0102"}) {
    answer(kReadArea, fromHex(reply));
    EXPECT_THAT(values(1, 2), ElementsAre(0, 1)) << reply;
  }
  sim::editReplies(nullptr);
  // Counting from 0, this fails the third read alone. The second value expected below becomes 3,
  // and the last one drops from the 1 of a good unit to 0, while the checks between them give what
  // they give on a good unit.
  sim::failCommand(kReadArea, 0x0401, 1, 2);
  EXPECT_THAT(values(1, 13), ElementsAre(0, 3, 0, 0, 0, 0, 500, 21, 1, 23, 3, 1, 0));
  EXPECT_EQ(sim::status().patchPhases, 0);
}

TEST_F(OtpSectionTest, TakesNoMoreOfATagThanCame) {
  const auto replyWith = [](const char* length) {
    return fromHex(std::string{"0000 00000000 01000000 00000000"} + length +
                   "0e00 00000000 00000000 0102030405060708090a");
  };
  setup.flags = qebSnsrTestOtpSetup_t::kUsePatch | qebSnsrTestOtpSetup_t::kReadPpcReferenceTag |
                qebSnsrTestOtpSetup_t::kVerifyBchTag;
  answer(kFindTag, replyWith("0e00"));
  EXPECT_THAT(values(31, 2), ElementsAre(0, 1));
  EXPECT_THAT(context().hpfBaselineTag.span(), ElementsAre(9, 10));

  // One byte more than came, too few, and the largest length: the section still passes, but the
  // tag kept by the run before must be gone. An empty reply, further down, does fail it.
  for (const char* length : {"0f00", "0800", "ffff"}) {
    answer(kFindTag, replyWith(length));
    EXPECT_THAT(values(1, 2), ElementsAre(0, 0));
    EXPECT_FALSE(context().hpfBaselineTag) << length;
  }
  answer(kFindTag, {});
  EXPECT_THAT(values(1, 2), ElementsAre(0, 10));
}

TEST_F(OtpSectionTest, ReadsWithoutThePatchToo) {
  setup.flags &= ~qebSnsrTestOtpSetup_t::kUsePatch;
  // Reads with a zero third byte keep their own reply. The others get a status of 0 and 64 bytes
  // of 0xFF, well formed in itself, and the third step still fails.
  sim::editReplies([](pal::Bytes request, ByteVector& reply) {
    if (request.front() != kReadArea || request[2] == 0) return;
    reply = fromHex("0000 4000");
    reply.resize(4 + QEB_SNSR_TEST_OTP_BOOT_SIZE, 0xFF);
  });
  EXPECT_THAT(values(1, 7), ElementsAre(testing::Ne(0), 3, 0, 0, 0, 0, 0)) << "no check runs after a failed read";

  setup.flags = qebSnsrTestOtpSetup_t::kReadBoot0;
  EXPECT_THAT(values(11, 2), ElementsAre(15, 0));

  const Check unknown{3, 12};
  setup.checkCount = 1;
  // The setup holds a bare pointer, so the check has to outlive the run of the section.
  setup.pChecks = &unknown;
  EXPECT_THAT(values(1, 2), ElementsAre(QEB_RESULT_GEN_INVALID, 5));
}

}  // namespace
}  // namespace test
