// Every defect that a unit can have ends in its own bin, and the datalog names the test that found it.
#include "joxSensorTest/common/qebSnsrTestOtp.h"
#include "joxSensorTest/executionEngine/qebSnsrTestContext.h"
#include "stationTest.h"

namespace test {
namespace {

using testing::HasSubstr;

// `withoutStimulusFirst` stays 0 for a script that stands alone; the test body then runs nothing
// beforehand and leaves the stimulus as it is.
struct Line {
  const char* model;
  uint32_t script;
  uint32_t withoutStimulusFirst = 0;  // for a script that needs the stimulus: the one whose findings it builds on
};

constexpr Line kSquare{"factory-square", 5601};
constexpr Line kSquareStimulus{"factory-square", 5602, 5601};
constexpr Line kSquareMemory{"factory-square", 5604};
constexpr Line kStrip{"factory-strip", 11};
constexpr Line kArea{"factory-area", 9011};
constexpr Line kAreaStimulus{"factory-area", 9012, 9011};

// One row of the table. `name` ends up in the name of the test, where GoogleTest accepts only
// letters, digits and underscores and no duplicates. `inject` is kept as a function because the
// fault may be set only once the sensor has started.
struct Defect {
  const char* name;
  Line line;
  std::function<void()> inject;
  uint32_t bin;
  const char* firstFailure;  // part of the first line that says **FAIL**
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Defect`. Without it a failing row would be printed as raw bytes.
void PrintTo(const Defect& defect, std::ostream* out) { *out << defect.name; }

// The defects are captured by copy: the argument is a temporary of the table's initializer and is
// gone by the time the test calls the function.
std::function<void()> with(const sim::Defects& defects) {
  return [defects] { sim::setFaults({.defects = defects}); };
}

// The record is read when the fault is injected, not when the table is built, so the change
// applies to what the started sensor holds. `change` sees the bytes after the four of the header
// and edits them in place through the span. As a plain function pointer it takes only lambdas
// without captures.
std::function<void()> withOtp(uint32_t tag, void (*change)(std::span<uint8_t> data)) {
  return [tag, change] {
    constexpr size_t kHeaderSize = 4;
    sim::Bytes record = sim::otpRecord(tag);
    change(std::span{record}.subspan(kHeaderSize));
    sim::setOtpRecord(tag, record);
  };
}

// The replies to that command are cut to `size` bytes.
std::function<void()> withShortReplies(uint8_t commandId, size_t size) {
  // Both values are captured by copy at both levels, since the editor runs on later requests,
  // after this function has returned. A size of 0 leaves an empty reply.
  return [commandId, size] {
    sim::editReplies([commandId, size](pal::Bytes request, ByteVector& reply) {
      if (request.front() == commandId) reply.resize(size);
    });
  };
}

// Rows with an empty `inject` fail by their pairing of model and script alone. `StimulusForgotten`
// undoes the stimulus that the test body has just switched on, and `ToolsVeto` reads the global
// context pointer only when it is called. `BrightPixel` sticks at 215, under the limit of 230 that
// `PeggedPixel` meets, and so ends in bin 54 and not in 50.
const Defect kDefects[] = {
    {"WrongSensor",
     {"factory-strip", 5601},
     [] {},
     10,
     "Wrong module: Flex ID =, 289, script 5601 is for Flex ID =, 181"},
    {"AnotherModulesScript", {"factory-strip", 6011}, [] {}, 10, "Wrong module: Firmware Major Version Number =, 6"},
    {"WrongMask", kSquare, with({.wrongMaskLayer = 3}), 18, "Layer ID Checksum"},
    {"BlankSerialNumber", kSquare, with({.blankSerialNumber = true}), 15, "SN non-zero"},
    {"WakeThresholdsTooClose", kSquare,
     withOtp(QEB_SNSR_TEST_EXT_TAG_WOF, [](std::span<uint8_t> levels) { levels[1] = levels[0] - 5; }), 16,
     "WOF Threshold Delta"},
    {"ForeignProject", kSquare, with({.projectWord = 0x4A0002}), 73, "Matched Validate CustID Tag: projid"},
    {"OpenOrShort", kSquare, with({.openOrShort = true}), 30, "opsh_patch"},
    {"UnevenPixels", kSquare, with({.unevenPixels = true}), 60, "pxlunf_patch"},
    {"StaleReferenceLines", kSquare,
     withOtp(QEB_SNSR_TEST_EXT_TAG_HPF_BASELINE,
             [](std::span<uint8_t> lines) {
               // The sum wraps in eight bits, so 240 becomes 14; read as signed, that is still -16
               // + 30.
               for (uint8_t& value : lines) value += 30;
             }),
     62, "By Pxl Cal Var From MT Cal"},
    {"PeggedPixel", kSquare, with({.stuckPixel = sim::Pixel{50, 60}}), 50, "Total Qnty Failing Pxls (Pxl > 230)"},
    {"BrightPixel", kSquare, with({.stuckPixel = sim::Pixel{50, 60}, .stuckLevel = 215}), 54,
     "pxlUniform_dnm_181,Total Qnty Failing Pxls"},
    {"TwiceTheNoise", kSquare, with({.noise = 7}), 40, "Average Pxl Noise Level"},
    {"WrongRowNumbers", kSquare, with({.wrongRowNumbers = true}), 2, "bldPxlPxlGp2_dnm_181,Internal call failure"},

    {"FaintStripes", kSquareStimulus, with({.stripeContrast = 10}), 42, "Signal Level (Zone 0 All)"},
    {"WeakStripes", kSquareStimulus, with({.stripeContrast = 36}), 44, "SNR (Zone 0 All)"},
    {"WeakReceiver", kSquareStimulus, with({.weakRow = 40}), 128, "Maximum Percent Variance From Average"},
    {"NumbPixel", kSquareStimulus, with({.numbPixel = sim::Pixel{50, 60}}), 52,
     "pxlRspFrm_dnm_181,Total Qnty Failing Pxls"},
    {"StimulusForgotten", kSquareStimulus, [] { sim::setStimulus(false); }, 42, "Signal Level (Zone 0 All)"},
    {"ToolsVeto", kSquareStimulus, [] { qebSnsrTestSetCtxTestVal(g_pSnsrTestCtx, 5); }, 99, "Context Test Value"},

    {"StuckRamCell", kSquareMemory, with({.stuckRamAddress = 0x1234}), 68, "RAM Test Fail Pointer"},
    {"RamTestWithoutVerdict", kSquareMemory, withShortReplies(0x06, 2), 2, "ram_test,Internal call failure"},
    {"TagSearchWithoutCount", kSquareMemory, withShortReplies(0x6F, 2), 2, "Otp,Id of location"},
    {"BadRom", kSquareMemory, with({.badRom = true}), 2, "romChcksum_6_07"},
    {"RomTestUnanswered", kSquareMemory, withShortReplies(0x21, 0), 2, "romChcksum_6_07"},

    {"WeakOtpCell", kStrip, with({.weakOtpCells = 1}), 70, "Fail Count"},
    {"MismatchedFrontEnds", kStrip, with({.mismatchedFrontEnds = true}), 130, "afe_match_patch"},
    {"BadFingerDetector", kStrip, with({.badFingerDetector = true}), 72, "finger_detect_score_patch_test"},

    {"AreaOpenOrShort", kArea, with({.openOrShort = true}), 30, "opShPatch_gubrin,patch run status"},
    {"AreaUnevenPixels", kArea, with({.unevenPixels = true}), 131, "pixelPatch_NoStimCal_gubrin,patch run status"},
    {"AreaWeakResponse", kAreaStimulus, with({.weakResponse = true}), 0, "snr_gubrin Overall Signal =, 197"},
    {"AreaMute", kArea, [] { sim::setFaults({.neverReplies = true}); }, QEB_SNSR_TEST_BIN_NO_SENSOR,
     "Unable to get sensor information: the link to the sensor failed"},
};

// `WithParamInterface` adds only the parameter. `TestWithParam` would bring in a second
// `testing::Test` beside the fixture's own.
class DefectsTest : public StationTest, public testing::WithParamInterface<Defect> {};

TEST_P(DefectsTest, EndsInItsBin) {
  const Defect& defect = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(defect.line.model));
  // The first request of a series starts the sensor afresh, and start-up would meet the defect before any test does.
  constexpr uint32_t kNoSuchScript = 9999;
  ASSERT_EQ(runScript(kNoSuchScript), QEB_SNSR_TEST_BIN_NO_SETUP);
  if (defect.line.withoutStimulusFirst != 0) {
    ASSERT_EQ(runScript(defect.line.withoutStimulusFirst), QEB_SNSR_TEST_BIN_PASS) << takeDatalogs();
    // The message streamed above is evaluated only on failure, so after a pass this call takes the
    // first script's datalog, before the script under test writes its own.
    takeDatalogs();
    sim::setStimulus(true);
  }

  // This has to follow the stimulus, or the row that switches it off would be overruled.
  defect.inject();
  EXPECT_EQ(runScript(defect.line.script), defect.bin);

  const std::string datalog = takeDatalogs();
  const size_t failure = datalog.find("**FAIL**");
  ASSERT_NE(failure, std::string::npos) << datalog;
  // If the failure is on the first line, `rfind` gives `npos`, and adding 1 wraps to 0, the start
  // of the text. In "ab\n**FAIL** x\n" the failure is at 3, the line starts at 3 and its end is at
  // 13, so 10 characters are compared.
  const size_t lineStart = datalog.rfind('\n', failure) + 1;
  EXPECT_THAT(datalog.substr(lineStart, datalog.find('\n', failure) - lineStart), HasSubstr(defect.firstFailure));
}

// With the empty prefix a test is called `DefectsTest.EndsInItsBin/WrongSensor`, without a leading
// part.
INSTANTIATE_TEST_SUITE_P(, DefectsTest, testing::ValuesIn(kDefects), [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace test
