/*
 * Checks how result records are judged against the limits of their setup, and how a setup is
 * printed. Most verdicts go through binOf, which builds a record from a setup id and values and
 * returns the bin: 1 is a pass, and other numbers say what went wrong. One test walks the whole
 * script table, so a setup added there is checked without a new test.
 */
#include "joxSensorTest/scriptEngine/limitChecks.h"
#include "joxSensorTest/scriptEngine/scriptDatabase.h"
#include "joxSensorTest/scriptEngine/setupDoc.h"
#include "tests/joxSensorTest/scriptEngine/datalogTest.h"

namespace test {
namespace {

using testing::HasSubstr;

class Limits : public DatalogTest {
 protected:
  // Lays the record out as id, count of values, then the values. The bin starts at 0xEE, so a
  // parser that sets no bin cannot look like a pass.
  int binOf(uint32_t setupId, const std::vector<uint32_t>& values) {
    record = {setupId, static_cast<uint32_t>(values.size())};
    record.insert(record.end(), values.begin(), values.end());
    uint8_t bin = 0xEE;
    joxSnsrTestParseBinDataTestResults(record.data(), &bin, &ctx);
    return bin;
  }

  std::vector<uint32_t> record;
};

TEST_F(Limits, EachTypeJudgesItsBoundsSigned) {
  // For -6, -5, -4, 19, 20 and 21 against -5 and 20.
  constexpr const char* kVerdicts[] = {"++++++", "--++--", "-++++-", "--++++", "-+++++", "++++--",
                                       "+++++-", "-+----", "+-++++", "++++++", "++++++", "++++++"};
  // The index is the limit type. Type 1, for example, excludes both bounds and type 2 includes
  // them, so -5 and 20 fail the first and pass the second. Compared unsigned, -5 would lie far
  // above 20.
  for (uint8_t type = 0; type < std::size(kVerdicts); ++type) {
    const joxSnsrTestLimit_t limit{1, -5, 20, type, 44};
    std::string verdicts;
    const std::string lines = written([&] {
      for (const int32_t value : {-6, -5, -4, 19, 20, 21}) {
        uint8_t bin = 0;
        EXPECT_OK(joxSnsrTestCheckLimits(value, &limit, &bin, "s", 1, &ctx));
        // A bin that is neither the pass nor the limit's own 44 shows as '?' and matches no
        // verdict.
        verdicts += bin == 1 ? '+' : bin == 44 ? '-' : '?';
      }
    });
    EXPECT_EQ(verdicts, kVerdicts[type]) << int{type};
    EXPECT_EQ(lines.empty(), type == JOX_LIMIT_IGNORE);
  }
}

TEST_F(Limits, TheSealIsTheOneThatStationsKnow) {
  ctx.datalogOptions |= QEB_SNSR_TEST_LOG_RAW_VALUES;
  const std::string lines = written([&] {
    // None of these values is 61880, so the first result printed is computed and not copied from
    // the record.
    EXPECT_EQ(binOf(0x220000, {0xFFFF, 0, 0, 181, 2, 0, 0, 0, 6, 7, 1, 0, 0, 6, 1, 0, 2, 1}), 1);
  });
  EXPECT_THAT(lines, testing::StartsWith("100   , 61880       , "));
  EXPECT_THAT(lines, HasSubstr("(Type=1)\n  Test Result 0 =, 61880\n"));
}

TEST_F(Limits, ARecordWithValuesMissingNeverPasses) {
  constexpr uint32_t kRamTest = 0x130001;
  EXPECT_EQ(binOf(kRamTest, {0, 0, 0, 0, 5, 5}), 1);
  // An error code in the second value decides the bin before the count does: four values without
  // it give 6 on the next line.
  EXPECT_EQ(binOf(kRamTest, {0, 202, 4, 0}), 2);
  EXPECT_EQ(binOf(kRamTest, {0, 0, 0, 0}), 6);
  EXPECT_EQ(binOf(kRamTest, {0, 0, 0}), 6);
  EXPECT_EQ(binOf(0x220000, std::vector<uint32_t>(17)), 6);
  EXPECT_EQ(binOf(0x220000, {}), 6);
  EXPECT_EQ(binOf(0x990000, {0, 0, 0, 0}), 4);
}

TEST_F(Limits, EverySetupOfEveryScriptHasLimitsThatFitItAndCanBePrinted) {
  for (const joxSnsrTestScript_t& script : scriptEngine::scripts()) {
    for (const uint32_t* id : script.steps) {
      for (; *id != QEB_SNSR_TEST_SETUP_END && *id != QEB_SNSR_TEST_SETUP_RELEASE; ++id) {
        SCOPED_TRACE(testing::Message{} << std::hex << *id);
        const joxSnsrTestSectRec_t* row = nullptr;
        qebSnsrTestGetSetupFromIdScrptEng(*id, &row);
        ASSERT_NE(row, nullptr);
        std::vector<uint32_t> values(row->limits.size());
        // Zeros may well fail a limit, so only bin 6, for missing values, is ruled out here.
        EXPECT_NE(binOf(*id, values), 6);
        // Using at() makes a setup with fewer than two limits throw instead of writing past the
        // end.
        values.at(1) = QEB_RESULT_SENSOR_MALFUNCTION;
        EXPECT_NE(binOf(*id, values), 1);
        EXPECT_THAT(written([&] { EXPECT_OK(joxSnsrTestOutputSectSetupInfo(*id, &ctx)); }), Not(HasSubstr("Unknown")));
      }
    }
  }
}

TEST_F(Limits, ASetupNamesItsChecksAndZonesAfterTheirLimits) {
  const auto setup = [&](uint32_t id) { return written([&] { joxSnsrTestOutputSectSetupInfo(id, &ctx); }); };
  EXPECT_THAT(setup(0x130001),
              HasSubstr("    Flags =, 0x00000003\n      Unload Patch Start(0x00000001) =, Yes\n"
                        "      Unload Patch End(0x00000002) =, Yes\n      OTP Diagnostic Patch(0x00000004) =, No\n"));
  EXPECT_THAT(setup(0x130001),
              HasSubstr("  Check 1 (13050, Actual RAM Value)\n    Position =, 2\n    AND Mask =, 0xffffffff\n"));
  EXPECT_THAT(
      setup(0x220004),
      HasSubstr("  Check 4 (Verify OTP Boot Field)\n    Result Index =, 11  (2110,  Boot 0 Check Trim Valid Bits)\n"
                "    Check Data Size =, 6\n    Boot Sector =, 0\n    Address =, 4\n    Left Shift Bits =, 28\n    And "
                "Mask =, 0x0000000f\n"));
  EXPECT_THAT(setup(0x220004), HasSubstr("    Check Tag Valid =, Yes\n    Check Extended Tag =, 0x80000003\n"));
  EXPECT_THAT(setup(0x220005), HasSubstr("    Frame Lines for PPC Data in OTP =, 16, 36, 56, 76, 96\n"));
  EXPECT_THAT(setup(0x22000B), HasSubstr("  SNR Area 2 (11090, Signal Level (Zone2))\n    Flags =, 0x00000001\n"));
  // This id is found but has no decoder, while 16 is not found at all; the two have different
  // texts.
  EXPECT_EQ(setup(0x10000), "  No Setup Decode Available\n");
  EXPECT_EQ(setup(16), "  Unable to find test instance 16 (0x00000010)\n");
}

}  // namespace
}  // namespace test
