// A reply whose status word reads as a reset of the sensor (0xC9) or a failure of the link (0xCA), to any command of a
// factory script: the section is run again, as after a lost reply, and the unit gets the bin that it earns, a good one
// bin 1 and a defective one the bin of its defect.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "tests/joxSensorTest/stationTest.h"

namespace test {
namespace {

// Every n-th fault, and every one with JOX_EVERY_TRANSFER=1.
#if defined(__arm__)
constexpr uint32_t kSampled = 23;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSampled = 11;
#else
constexpr uint32_t kSampled = 3;
#endif
const uint32_t kStride = std::getenv("JOX_EVERY_TRANSFER") != nullptr ? 1 : kSampled;

constexpr uint16_t kStatuses[] = {0x00C9, 0x00CA};
constexpr uint8_t kHandshake = 0x44;
constexpr uint8_t kAlert = 0x15;

struct Line {
  const char* name;
  const char* model;
  uint32_t script;
  uint32_t before = 0;  // a script without the stimulus whose findings this one takes
  sim::Defects defects{};
  uint32_t bin = QEB_SNSR_TEST_BIN_PASS;
};

void PrintTo(const Line& line, std::ostream* out) { *out << line.name; }

// One command of a run answered with the status in place of its reply: the `nth` of that id, counting from 0.
struct Fault {
  uint16_t status;
  uint8_t command;
  uint32_t nth;
};

class StatusOfAReplyInAScript : public StationTest, public testing::WithParamInterface<Line> {
 protected:
  void SetUp() override {
    start(GetParam().model);
    prepare();
  }

  void prepare() {
    if (GetParam().before == 0) return;
    sim::setStimulus(false);
    sim::setFaults({});
    ASSERT_EQ(runScript(GetParam().before), QEB_SNSR_TEST_BIN_PASS) << takeDatalogs();
    takeDatalogs();
    sim::setStimulus(true);
  }

  uint32_t run() {
    sim::setFaults({.defects = GetParam().defects});
    const uint32_t bin = runScript(GetParam().script);
    takeDatalogs();
    return bin;
  }

  // Each command of a run as each trial meets the sensor, past the start of the series, with both statuses.
  std::vector<Fault> faults() {
    EXPECT_EQ(run(), GetParam().bin);
    prepare();
    sim::clearLogs();
    EXPECT_EQ(run(), GetParam().bin);
    std::map<uint8_t, uint32_t> seen;
    for (const sim::Command& command : sim::commands()) {
      if (command.id() != kHandshake && command.id() != kAlert) ++seen[command.id()];
    }
    std::vector<Fault> faults;
    for (const uint16_t status : kStatuses) {
      for (const auto& [command, count] : seen) {
        for (uint32_t nth = 0; nth < count; ++nth) faults.push_back({status, command, nth});
      }
    }
    return faults;
  }
};

TEST_P(StatusOfAReplyInAScript, GivesTheUnitsBin) {
  const std::vector<Fault> all = faults();
  ASSERT_FALSE(all.empty());
  for (size_t i = GetParam().script % kStride; i < all.size(); i += kStride) {
    const auto [status, command, nth] = all[i];
    ASSERT_NO_FATAL_FAILURE(prepare());
    sim::clearLogs();
    sim::failCommand(command, status, 1, nth);
    const uint32_t bin = run();
    const std::vector<sim::Command> sent = sim::commands();
    // A fault that the run did not meet would be met by the next trial instead.
    ASSERT_TRUE(
        std::ranges::any_of(sent, [&](const sim::Command& c) { return c.id() == command && c.status == status; }))
        << std::hex << "0x" << status << " to command 0x" << +command << " #" << std::dec << nth << " never came";
    EXPECT_EQ(bin, GetParam().bin) << std::hex << "0x" << status << " to command 0x" << +command << std::dec << " #"
                                   << nth;
  }
}

const Line kLines[] = {
    {"Square", "factory-square", 5601},
    {"SquareStimulus", "factory-square", 5602, 5601},
    {"SquareMemory", "factory-square", 5604},
    {"SquareOtpStress", "factory-square", 14},
    {"Strip", "factory-strip", 11},
    {"StripStimulus", "factory-strip", 12, 11},
    {"Area", "factory-area", 9011},
    {"AreaStimulus", "factory-area", 9012, 9011},
    {"SquareOpenOrShort", "factory-square", 5601, 0, {.openOrShort = true}, 30},
    {"SquareFaintStripes", "factory-square", 5602, 5601, {.stripeContrast = 10}, 42},
    {"SquareStuckRamCell", "factory-square", 5604, 0, {.stuckRamAddress = 0x1234}, 68},
    {"StripWeakOtpCell", "factory-strip", 11, 0, {.weakOtpCells = 1}, 70},
    {"StripBadFingerDetector", "factory-strip", 11, 0, {.badFingerDetector = true}, 72},
    {"AreaUnevenPixels", "factory-area", 9011, 0, {.unevenPixels = true}, 131},
};
INSTANTIATE_TEST_SUITE_P(Factory, StatusOfAReplyInAScript, testing::ValuesIn(kLines),
                         [](const auto& row) { return std::string{row.param.name}; });

// A unit that answers so every time is never passed: after three runs of the section it fails with the bin of a
// sensor not found, and the datalog names the link.
class StatusOfEveryReplyInAScript : public StationTest {};

TEST_F(StatusOfEveryReplyInAScript, FailsTheUnitAsTheLink) {
  constexpr uint8_t kGetPrint = 0x02;
  constexpr uint8_t kPatchRun = 0xFE;
  constexpr uint8_t kOtpRead = 0x3B;
  const struct {
    const char* model;
    uint32_t script;
    uint8_t command;
  } kCases[] = {
      {"factory-square", 5601, kGetPrint}, {"factory-strip", 11, kPatchRun}, {"factory-square", 5604, kOtpRead}};
  for (const auto& [model, script, command] : kCases) {
    for (const uint16_t status : kStatuses) {
      SCOPED_TRACE(std::string{model} + " " + std::to_string(script) + " " + std::to_string(status));
      start(model);
      ASSERT_EQ(runScript(script), QEB_SNSR_TEST_BIN_PASS) << takeDatalogs();
      takeDatalogs();
      sim::failCommand(command, status, sim::kForever);
      EXPECT_EQ(runScript(script), QEB_SNSR_TEST_BIN_NO_SENSOR);
      EXPECT_THAT(takeDatalogs(), testing::HasSubstr(": the link to the sensor failed in each of 3 runs"));
      sim::failCommand(command, 0, 0);
      stop();
    }
  }
}

}  // namespace
}  // namespace test
