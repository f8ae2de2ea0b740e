// The sections that examine the chip, with the setups and failures that no shipped script has.
#include <jox/joxTest.h>

#include "engineTest.h"
#include "joxSensorTest/common/setups/chipSetups.h"

namespace test {
namespace {

using namespace snsrTest::setups;
using testing::ElementsAre;
using testing::HasSubstr;

// First bytes of the requests the sections send. The tests use them to pick which command gets a
// scripted reply or a failure, or to look one up in the simulator's log.
constexpr uint8_t kReset = 0x05;
constexpr uint8_t kPatch = 0x06;
constexpr uint8_t kPeek = 0x07;
constexpr uint8_t kRomChecksum = 0x21;
constexpr uint8_t kCustomerId = 0x75;
constexpr uint8_t kFetch = 0xFD;
constexpr uint8_t kRun = 0xFE;
// Stands in an outcome where the reply was too short to hold the status: an empty reply gives it,
// and so does "0000" to kOtpDiag607, which ends before its second status word. The type is signed
// 32 bits, so it is 65535 and not -1.
constexpr int32_t kNoStatus = 0xFFFF;

struct ChipSectionsTest : EngineTest {
  void SetUp() override { start(sim::model("factory-square")); }
};

// Pins the first value of each section's first result, so an edit to a shipped setup that alters
// it fails here.
TEST_F(ChipSectionsTest, SetupCrcsAreThoseThatStationsKnow) {
  EXPECT_EQ(runSection(kLayIdDunmorrow181.hdr).results.at(0)[0], 0xA8F1);
  EXPECT_EQ(runSection(kLayIdKelto2.hdr).results.at(0)[0], 0xEF22);
  EXPECT_EQ(runSection(kCustId181.hdr).results.at(0)[0], 0xFCC4);
}

TEST_F(ChipSectionsTest, ReadsTheChosenLayersAndRestoresTheRegister) {
  constexpr uint32_t kSpareRegister = 0x8000205C;
  // A recognisable value goes in first, so the peek after the section can tell a restored register
  // from one merely left at some default.
  ASSERT_OK(joxTestPoke(device_, kSpareRegister, 4, 0x12345678));
  qebSnsrTestLayIdSetup_t setup = kLayIdDunmorrow181;
  // Bits 0 and 3 choose the layers to read, bits 2 and 3 those in the CRC. Layer 0 reads 1 and
  // layer 3 reads 2; layer 2 is not read and enters the CRC as 0, hence the CRC over 0 and then 2.
  setup.readMask = 0x0009;
  setup.crcMask = 0x000C;

  Values expected{0, 0, snsrTest::Crc16{}.u32(0).u32(2).value(), 1, 0, 0, 2};
  // Two status values, the CRC and sixteen layer values make 19; the padding zeros are the layers
  // not read.
  expected.resize(19);
  EXPECT_EQ(runSection(setup.hdr).outcome(), expected);
  uint32_t spare = 0;
  ASSERT_OK(joxTestPeek(device_, kSpareRegister, 4, &spare));
  EXPECT_EQ(spare, 0x12345678);

  // A failed peek ends the section with the sensor's error at point 1, and neither a CRC nor any
  // layer value is reported.
  sim::failCommand(kPeek, 0x0401, 1, 2);
  expected = {QEB_RESULT_SENSOR_BAD_CMD, 1};
  expected.resize(19);
  EXPECT_EQ(runSection(setup.hdr).outcome(), expected);
}

TEST_F(ChipSectionsTest, TurnsRepliesIntoValues) {
  // An outcome starts with the result and the point of failure, 0 for none; the section's values
  // follow. Words in a reply are little endian, so 06004a00 becomes 0x4A0006. A refusal shows
  // differently by section: status 5 is a value beside result 0 for kCustId181, but the result
  // itself for kRam607.
  const struct {
    const qebSnsrTestSectHdr_t& section;
    uint8_t command;
    const char* reply;
    Values outcome;
  } kCases[] = {
      {kCustId181.hdr, kCustomerId, "0000 00000000 06004a00", {0, 0, 0, 0, 0x4A0006}},
      {kCustId181.hdr, kCustomerId, "0000 01000000 01004a00", {0, 0, 0, 0, 0}},
      {kCustId181.hdr, kCustomerId, "0500", {0, 209, 5, 0, 0}},
      {kCustId181.hdr, kCustomerId, "", {0, 209, kNoStatus, 0, 0}},
      {kRomChcksum607.hdr, kRomChecksum, "0201", {0, 5, 0x0102}},
      {kRomChcksum607.hdr, kRomChecksum, "", {0, 5, kNoStatus}},
      {kRam607.hdr, kPatch, "0000 04000000 aa55aa55 ab55aa55", {0, 0, 4, 0x55AA55AA, 0x55AA55AB}},
      {kRam607.hdr, kPatch, "0500", {5, 5, 0}},
      {kRam607.hdr, kPatch, "", {kNoStatus, 5, 0}},
      {kOtpDiag607.hdr, kPatch, "0300 0100 07000000 02000000", {0, 0, 0, 3, 1, 7, 2}},
      {kOtpDiag607.hdr, kPatch, "0000", {0, 0, 0, kNoStatus, 0, 0, 0}},
      {kOpenShort181.hdr, kRun, "0500", {0, 4, 0}},
      {kOpenShort181.hdr, kFetch, "0500", {5, 6, 0}},
      {kOpenShort181.hdr, kFetch, "", {kNoStatus, 6, 0}},
      {kOpenShort181.hdr, kFetch, "0000 0000 06000000 21000000", {0, 0, 6, 0, 1, 0x21, 0, 0, 0, 0}},
  };
  // Each answer has to displace the one before: the kFetch rows get to point 6, past point 4 where
  // the refused kRun stopped.
  for (const auto& [section, command, reply, outcome] : kCases) {
    answer(command, fromHex(reply));
    EXPECT_EQ(runSection(section).outcome(), outcome) << section.name << ": " << reply;
  }
}

TEST_F(ChipSectionsTest, ChecksOutsideTheReplyOrTheWordGiveZero) {
  // Each check is a word index, a mask and a right shift. Word 1 is 0x55AA55AA, so the first gives
  // 0x55AA; word 2 is 0x55AA55AB, so the last gives 0x2AD52AD5. Index 3 lies past the reply, a
  // shift by 32 is undefined in C++, and 0x40000001 times 4 wraps to 4 in 32 bits, which would
  // pass for word 1.
  constexpr qebSnsrTestPatchCheck_t kChecks[] = {
      {1, 0xFFFF0000, 16}, {2, 0xFFFFFFFF, 32}, {3, 0xFFFFFFFF, 0}, {0x40000001, 0xFFFFFFFF, 0}, {2, 0xFFFFFFFF, 1}};
  qebSnsrTestAutoRunPatchSetup_t setup = kRam607;
  setup.pChecks = kChecks;
  setup.checkCount = std::size(kChecks);
  EXPECT_THAT(runSection(setup.hdr).outcome(), ElementsAre(0, 0, 0, 0x55AA, 0, 0, 0, 0x2AD52AD5));

  setup = kOtpDiag607;
  setup.checkCount = 3;
  sim::setFaults({.defects = {.weakOtpCells = 25}});
  // The changed count is refused only at point 6, after the parsed failures were logged. The list
  // closes after failure 9 although 25 cells are weak.
  const StepReply reply = runSection(setup.hdr, QEB_SNSR_TEST_LOG_DETAILS);
  EXPECT_THAT(reply.outcome(), ElementsAre(QEB_RESULT_GEN_BAD_PARAM, 6, 0));
  EXPECT_THAT(reply.text, HasSubstr("  Failure 9,  Test Failed =, 2,  Addr =, 0x00000124,  Expected Val =, 0x00000001,"
                                    "  Actual Val =, 0x00000000\nEnd of dnm_6_07_otp_diag Parsed Raw Data\n"));
}

TEST_F(ChipSectionsTest, TheRomCheckNeedsAKnownPatchAndMethod) {
  qebSnsrTestRomChcksumSetup_t setup = kRomChcksum607;
  setup.checkCmd = 2;
  const StepReply reply = runSection(setup.hdr, QEB_SNSR_TEST_LOG_DETAILS);
  EXPECT_THAT(reply.outcome(), ElementsAre(0, 0, 0));
  EXPECT_EQ(reply.records.at(1).payload.size(), 8 + 32);
  setup.checkCmd = 4;
  EXPECT_THAT(runSection(setup.hdr).outcome(), ElementsAre(QEB_RESULT_GEN_INVALID, 3, 0));
  // The method is still the unknown 4, yet the failure moves from point 3 to 2: the patch is
  // looked up before the method is judged.
  setup.patchId = 0x99;
  EXPECT_THAT(runSection(setup.hdr).outcome(), ElementsAre(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, 2, 0));
}

TEST_F(ChipSectionsTest, AMeasurementMayBeFetchedLaterAndEndInAReset) {
  using Setup = qebSnsrTestAtePatchSetup_t;
  start(sim::model("factory-strip"));  // it keeps its pairing in flash, and so over the reset
  Setup setup = kAfeMatch289;
  setup.flags = Setup::kRunOnly;
  EXPECT_THAT(runSection(setup.hdr).outcome(), ElementsAre(0, 0, 0));

  // Clears what the start and the first run logged, so the reset found below belongs to the
  // fetching run.
  sim::clearLogs();
  setup.flags = Setup::kReadOnly | Setup::kSaveDataToCtx | Setup::kSoftReset;
  EXPECT_THAT(runSection(setup.hdr).outcome(), ElementsAre(0, 0, 1, 1, 0, 0, 0, 106, 100, 106));
  EXPECT_EQ(context().ateReply.size(), setup.replyDataLength);
  EXPECT_THAT(sim::commandIds(), testing::Contains(kReset));
  EXPECT_TRUE(sim::status().sessionOpen);

  // A full run without the save flag also drops the reply that the earlier run kept in the
  // context.
  EXPECT_EQ(runSection(kAfeMatch289.hdr).outcome()[1], 0);
  EXPECT_FALSE(context().ateReply);
}

struct BootLoaderTest : EngineTest {
  void SetUp() override {
    start(sim::model("factory-area"));
    sim::setStimulus(true);
  }

  // Changes the replies to one test code of the patch.
  static void onCode(uint8_t code, const std::function<void(ByteVector&)>& change) {
    // The simulator calls the lambda after onCode has returned, so code and change are captured by
    // value.
    sim::editReplies([code, change](pal::Bytes request, ByteVector& reply) {
      if (request.front() == kRun && request[1] == code) change(reply);
    });
  }
};

TEST_F(BootLoaderTest, KeepsThePatchLoadedBetweenSectionsUntilTheCleanup) {
  EXPECT_THAT(run({0x370002}).outcome(), ElementsAre(0, 0, 0, 1));
  EXPECT_FALSE(sim::status().inBootLoader);

  // Only replies to test code 0x22 are altered; the changed byte shows up as the three 0x77
  // values.
  onCode(0x22, [](ByteVector& reply) { reply[27] = 0x77; });
  EXPECT_THAT(run({0x370003}).outcome(), ElementsAre(0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77, 0, 0, 0));
  EXPECT_THAT(run({0x370006}, QEB_SNSR_TEST_LOG_CALCULATED).types(), ElementsAre(1, 3, 1, 3, 1, 6, 1, 8));
  const snsrTest::Frame& average = context().ateFrame1;
  ASSERT_EQ(average.cols, 56);
  ASSERT_EQ(average.rows, 144);
  // Values lie row by row, 56 to a row: index 223 is the last of row 3 and 224 the first of row 4,
  // so the sign flips exactly between these rows.
  EXPECT_EQ(average.values()[3 * 56 + 55], 500);
  EXPECT_EQ(average.values()[4 * 56], -500);
  EXPECT_TRUE(sim::status().inBootLoader);

  release();
  EXPECT_FALSE(sim::status().inBootLoader);
}

TEST_F(BootLoaderTest, ABadFrameIsReportedAndLeavesNoOlderOneInItsPlace) {
  // Fills both frames first; otherwise the missing first frame below would prove nothing.
  run({0x370003, 0x370006});
  // One more than the 144 rows of a good frame.
  onCode(0x10, [](ByteVector& reply) { reply[8] = 145; });
  EXPECT_THAT(run({0x370006}, QEB_SNSR_TEST_LOG_CALCULATED).outcome(), ElementsAre(QEB_RESULT_GEN_BAD_PARAM, 11, 0, 1));
  EXPECT_FALSE(context().ateFrame1);
  EXPECT_TRUE(context().ateFrame2);

  // A bare status of 3 fails at point 10, before the frame's size is looked at, and becomes the
  // result.
  onCode(0x10, [](ByteVector& reply) { reply = {3, 0}; });
  EXPECT_THAT(run({0x370006}).outcome(), ElementsAre(3, 10, 0, 1));

  qebSnsrTestBldrAtePatchSetup_t setup = kStimGubrin;
  setup.flags = qebSnsrTestBldrAtePatchSetup_t::kLogFrame2;
  EXPECT_THAT(runSection(setup.hdr).outcome(), ElementsAre(QEB_RESULT_GEN_NULL_POINTER, 16, 0, 0));
}

TEST_F(BootLoaderTest, ARefusedPatchFailsTheStepAndStillLeavesTheBootLoader) {
  constexpr uint8_t kDownload = 0x7D;
  sim::failCommand(kDownload, 0x044F);
  const StepReply reply = run({0x370002, 0x370003});
  EXPECT_EQ(reply.bin, QEB_SNSR_TEST_BIN_INTERNAL);
  // The lone text record shows that neither step got as far as a section result. The boot loader
  // is left without a call to release().
  EXPECT_THAT(reply.types(), ElementsAre(QEB_SNSR_TEST_RECORD_TEXT));
  EXPECT_FALSE(sim::status().inBootLoader);
}

}  // namespace
}  // namespace test
