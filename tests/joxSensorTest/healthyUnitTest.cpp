// Sound units on the line, from the station's request to the files that it collects.
#include "qebObjects/bmpFormat.h"
#include "tests/joxSensorTest/stationTest.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr uint32_t kEverything = 0x787C;

struct Series {
  const char* model;
  uint32_t noStimulus;
  uint32_t stimulus;
  std::vector<uint32_t> others;
};

void PrintTo(const Series& series, std::ostream* out) { *out << series.model; }

class HealthyUnit : public StationTest, public testing::WithParamInterface<Series> {
 protected:
  void expectPass(uint32_t script, uint32_t options) {
    SCOPED_TRACE(script);
    EXPECT_EQ(runScript(script, options), 1U);
    if (script == 9012) {
      EXPECT_EQ(readFile("/data/log/TrvSnsrTest.log"), readFile("/data/TrvSnsrTest.log"));
    }
    const std::string datalog = takeDatalogs();
    EXPECT_THAT(datalog, HasSubstr("END PART TESTING, Unit 1, Bin, 1 ,  PASS  \n"));
    EXPECT_THAT(datalog, Not(testing::AnyOf(HasSubstr("FAIL"), HasSubstr("**Warning"), HasSubstr("Too Short"))));
  }

  void runSeries(uint32_t options) {
    const Series& series = GetParam();
    expectPass(series.noStimulus, options);
    sim::setStimulus(true);
    expectPass(series.stimulus, options);
    sim::setStimulus(false);
    for (const uint32_t script : series.others) expectPass(script, options);
    EXPECT_EQ(runScript(kShutDown), 1U);
  }
};

TEST_P(HealthyUnit, PassesItsScriptsAndThenKnowsItsOwnerAgain) {
  start(GetParam().model);
  ASSERT_OK(enroll("alice", 1, 7));
  runSeries(QEB_SNSR_TEST_LOG_FILE);
  EXPECT_EQ(identify(7), "alice 1");
  EXPECT_EQ(identify(8), "107");
}

TEST_P(HealthyUnit, PassesWithEverythingLoggedAndLeavesWholeImages) {
  start(GetParam().model);
  runSeries(kEverything);

  int images = 0;
  for (const auto& file : std::filesystem::directory_iterator{root() + "/data"}) {
    if (file.path().extension() != ".bmp") continue;
    const std::string bytes = readFile(file.path());
    pal::ByteReader in{{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}};
    const qebObjects::BmpHeaders headers = qebObjects::readBmpHeaders(in);
    EXPECT_EQ(headers.signature, qebObjects::kBmpSignature);
    EXPECT_EQ(bytes.size(), headers.pixelOffset + headers.rows * headers.columns) << file.path();
    ++images;
  }
  EXPECT_GT(images, 0);
}

INSTANTIATE_TEST_SUITE_P(Factory, HealthyUnit,
                         testing::Values(Series{"factory-square", 5601, 5602, {5604, 14}},
                                         Series{"factory-strip", 11, 12, {}}, Series{"factory-area", 9011, 9012, {}}));

}  // namespace
}  // namespace test
