// One reply lost on the link at any transfer of a factory script: the section is run again once the sensor is back, and
// the unit gets the bin that it earns. A link that keeps failing is named as such, in the bin and in the datalog.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/joxSensorTest/stationTest.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Every n-th transfer, and every one with JOX_EVERY_TRANSFER=1. An instrumented trial is slow, and an emulated one
// slower.
#if defined(__arm__)
constexpr uint64_t kSampled = 29;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kSampled = 13;
#else
constexpr uint64_t kSampled = 3;
#endif
const uint64_t kStride = std::getenv("JOX_EVERY_TRANSFER") != nullptr ? 1 : kSampled;

// Transfers that fail in a row: more than any retry of a step rides out.
constexpr uint64_t kLinkDown = 5000;

struct Script {
  const char* model;
  uint32_t id;
  bool stimulus;
  uint32_t before = 0;   // a script that the series runs first, if any
  uint64_t downAt = 0;   // a transfer of a clean run from which the link also goes down, if any
  const char* downIn{};  // the section that it falls in
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.model << " " << script.id; }

// The lines of a datalog that tell of a failure.
std::string failures(const std::string& datalog) {
  std::istringstream in{datalog};
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find("FAIL") != std::string::npos) kept += line + "\n";
  }
  return kept;
}

class LostReplyInAScript : public StationTest, public testing::WithParamInterface<Script> {
 protected:
  void SetUp() override {
    start(GetParam().model);
    prepare();
  }

  // A script with the stimulus takes over what the one before it left, so each run of it needs a run of that first.
  void prepare() {
    if (GetParam().before == 0) return;
    sim::setStimulus(false);
    ASSERT_EQ(runScript(GetParam().before), QEB_SNSR_TEST_BIN_PASS) << takeDatalogs();
    takeDatalogs();
    sim::setStimulus(true);
  }

  // The transfers of a clean run of the script.
  uint64_t cleanRun() {
    const uint64_t before = sim::status().transfers;
    EXPECT_EQ(runScript(GetParam().id), QEB_SNSR_TEST_BIN_PASS) << takeDatalogs();
    takeDatalogs();
    return sim::status().transfers - before;
  }

  // Those of a run as each trial meets the sensor: the first request of a series starts the sensor afresh, and a
  // script may leave it otherwise than it found it (9011 leaves it in its boot loader).
  uint64_t countTransfers() {
    cleanRun();
    prepare();
    return cleanRun();
  }
};

TEST_P(LostReplyInAScript, GivesTheUnitsBin) {
  const uint64_t count = countTransfers();
  for (uint64_t transfer = 1 + GetParam().id % kStride; transfer <= count; transfer += kStride) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const uint64_t before = sim::status().transfers;
    sim::glitchAt(transfer, sim::Glitch::FailTransfer);
    const uint32_t bin = runScript(GetParam().id);
    const std::string datalog = takeDatalogs();
    // A glitch that the run did not reach would be met by the next trial instead.
    ASSERT_GE(sim::status().transfers - before, transfer) << "the run ended before transfer " << transfer;
    EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_PASS) << "lost at " << transfer << " of " << count << "\n" << failures(datalog);
    EXPECT_THAT(datalog, HasSubstr("Bin, 1 ,  PASS")) << "lost at " << transfer << " of " << count;
  }
}

// The first script of a series brings the suspended sensor back, which a lost reply does not cost the unit either.
class LostReplyInAScriptThatBeginsASeries : public LostReplyInAScript {};

TEST_P(LostReplyInAScriptThatBeginsASeries, GivesTheUnitsBin) {
  const uint64_t first = cleanRun();  // the service has just started: this run begins the series
  const uint64_t later = cleanRun();
  ASSERT_GT(first, later) << "a series that begins without bringing the sensor back";
  for (uint64_t transfer = 1; transfer <= first - later; transfer += kStride) {
    SetUp();
    const uint64_t before = sim::status().transfers;
    sim::glitchAt(transfer, sim::Glitch::FailTransfer);
    const uint32_t bin = runScript(GetParam().id);
    const std::string datalog = takeDatalogs();
    ASSERT_GE(sim::status().transfers - before, transfer) << "the run ended before transfer " << transfer;
    EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_PASS) << "lost at " << transfer << " of " << first << "\n" << failures(datalog);
  }
}

class LinkDownInAScript : public LostReplyInAScript {};

// A sensor that stops answering fails the unit with the bin of a sensor not found, never that of a script that does
// not exist, and a datalog that the script began says that the link failed.
TEST_P(LinkDownInAScript, IsNamedAsTheLink) {
  const uint64_t count = countTransfers();
  for (const uint64_t at : {uint64_t{1}, count / 2, GetParam().downAt}) {
    if (at == 0) continue;
    ASSERT_NO_FATAL_FAILURE(prepare());
    for (uint64_t lost = at; lost < at + kLinkDown; ++lost) sim::glitchAt(lost, sim::Glitch::FailTransfer);
    const uint32_t bin = runScript(GetParam().id);
    const std::string datalog = takeDatalogs();
    EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_NO_SENSOR) << "from " << at << " of " << count << "\n" << failures(datalog);
    if (at > 1 || !datalog.empty()) {
      EXPECT_THAT(failures(datalog), HasSubstr("the link to the sensor failed")) << "from " << at;
    }
    if (at == GetParam().downAt) {
      EXPECT_THAT(failures(datalog), HasSubstr(std::string{"**FAIL** "} + GetParam().downIn + ": the link"))
          << "from " << at;
    }
    SetUp();     // a sensor and a service without the glitches that are left
    cleanRun();  // past the start of the series, as the count was
  }
}

// A unit with an open or a short keeps the bin of its defect, whatever reply of the run is lost: the section that a
// loss has run again finds the defect again.
class LostReplyInAScriptOfADefectiveUnit : public StationTest {};

TEST_F(LostReplyInAScriptOfADefectiveUnit, KeepsTheBinOfItsOpenOrShort) {
  start("factory-area");
  sim::setFaults({.defects = {.openOrShort = true}});
  uint64_t count = 0;
  for (int run = 0; run < 2; ++run) {  // the second as each trial meets the sensor
    const uint64_t before = sim::status().transfers;
    ASSERT_EQ(runScript(9011), QEB_SNSR_TEST_BIN_OPEN_SHORT) << takeDatalogs();
    takeDatalogs();
    count = sim::status().transfers - before;
  }
  for (uint64_t transfer = 1 + 9011 % kStride; transfer <= count; transfer += kStride) {
    const uint64_t before = sim::status().transfers;
    sim::glitchAt(transfer, sim::Glitch::FailTransfer);
    EXPECT_EQ(runScript(9011), QEB_SNSR_TEST_BIN_OPEN_SHORT) << "lost at " << transfer << " of " << count;
    const std::string found = failures(takeDatalogs());
    ASSERT_GE(sim::status().transfers - before, transfer) << "the run ended before transfer " << transfer;
    EXPECT_THAT(found.substr(0, found.find('\n')), HasSubstr("opShPatch_gubrin,patch run status"))
        << "lost at " << transfer << "\n"
        << found;
  }
}

std::string nameOf(const testing::TestParamInfo<Script>& script) {
  std::string name = script.param.model;
  std::erase(name, '-');
  return name + "_" + std::to_string(script.param.id);
}

constexpr Script kScripts[] = {{"factory-square", 5601, false},
                               {"factory-square", 5602, true, 5601},
                               {"factory-square", 5604, false},
                               {"factory-square", 14, false},
                               {"factory-strip", 11, false},
                               {"factory-strip", 12, true, 11},
                               // from the way out of the boot loader after its open/short patch
                               {"factory-area", 9011, false, 0, 25, "opShPatch_gubrin"},
                               {"factory-area", 9012, true, 9011}};
INSTANTIATE_TEST_SUITE_P(Factory, LostReplyInAScript, testing::ValuesIn(kScripts), nameOf);
INSTANTIATE_TEST_SUITE_P(Factory, LinkDownInAScript, testing::ValuesIn(kScripts), nameOf);

std::vector<Script> scriptsThatBeginASeries() {
  std::vector<Script> scripts;
  std::ranges::copy_if(kScripts, std::back_inserter(scripts), [](const Script& script) { return script.before == 0; });
  return scripts;
}
INSTANTIATE_TEST_SUITE_P(Factory, LostReplyInAScriptThatBeginsASeries, testing::ValuesIn(scriptsThatBeginASeries()),
                         nameOf);

}  // namespace
}  // namespace test
