// What a station meets between and beside the scripts of a series.
#include <filesystem>
#include <thread>

#include "tests/joxSensorTest/stationTest.h"

namespace test {
namespace {

constexpr uint64_t kAlice = 7;
constexpr uint64_t kBob = 8;
constexpr uint32_t kOtherScript = 9011;

// The sensor is the series' until its shut-down script: an identify between two scripts is refused as busy, starts no
// recovery, and costs the next script nothing.
TEST_F(StationTest, AnIdentifyBetweenTheScriptsOfASeriesIsRefusedAndCostsNothing) {
  start("factory-area");
  ASSERT_OK(enroll("alice", 1, kAlice));
  ASSERT_EQ(runScript(9011), 1U);
  EXPECT_EQ(identify(kAlice), std::to_string(QEB_RESULT_GEN_BUSY));
  EXPECT_EQ(enroll("bob", 1, kBob), QEB_RESULT_GEN_BUSY);
  sim::setStimulus(true);
  EXPECT_EQ(runScript(9012), 1U) << takeDatalogs();
  sim::setStimulus(false);
  EXPECT_EQ(identify(kAlice), std::to_string(QEB_RESULT_GEN_BUSY));
  EXPECT_EQ(runScript(kShutDown), 1U);
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_EQ(identify(kBob), "107") << "the refused enrollment stored nobody";
}

// A link to the database at the name of a file that a script writes leaves the database as it was: alice is still
// recognised, and the script's files are its own.
TEST_F(StationTest, ALinkToTheDatabaseAtAnOutputsNameLeavesTheDatabaseWhole) {
  namespace fs = std::filesystem;
  start("factory-area");
  ASSERT_OK(enroll("alice", 1, kAlice));
  const std::string database = root() + "/data/quillmar/template.db";
  const std::string before = readFile(database);
  fs::create_directories(root() + "/data/log");
  fs::create_symlink(database, root() + "/data/log/TrvSnsrTest.log");
  fs::create_symlink("../quillmar/template.db", root() + "/data/log/SNR.bmp");
  fs::create_hard_link(database, root() + "/data/SNR.bmp");
  fs::create_hard_link(database, root() + "/data/TrvSnsrTest.log");
  EXPECT_EQ(runScript(9011), 1U);
  sim::setStimulus(true);
  EXPECT_EQ(runScript(9012, QEB_SNSR_TEST_LOG_FILE | QEB_SNSR_TEST_LOG_CALCULATED | QEB_SNSR_TEST_LOG_IMAGES), 1U);
  sim::setStimulus(false);
  EXPECT_EQ(runScript(kShutDown), 1U);
  EXPECT_EQ(readFile(database), before);
  EXPECT_EQ(fs::hard_link_count(database), 1U);
  for (const char* output :
       {"/data/log/TrvSnsrTest.log", "/data/log/SNR.bmp", "/data/SNR.bmp", "/data/TrvSnsrTest.log"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root() + output))) << output;
  }
  EXPECT_EQ(identify(kAlice), "alice 1");
}

// With stop-on-failure nothing more is sent once a setup has failed: the area script on a strip unit ends at the
// firmware's version, before the boot-loader patch of another module, and the bin is the version's.
TEST_F(StationTest, StopOnFailureSendsNothingAfterTheFirstFailure) {
  start("factory-strip");
  EXPECT_EQ(runScript(6011, QEB_SNSR_TEST_LOG_FILE, QEB_SNSR_TEST_STOP_ON_FAIL), QEB_SNSR_TEST_BIN_SENSOR_TYPE);
  const std::string datalog = takeDatalogs();
  EXPECT_THAT(datalog, testing::HasSubstr("**FAIL** ,snsrType_gubrin,Firmware Major Version Number"));
  EXPECT_THAT(datalog, testing::Not(testing::HasSubstr("SetupId"))) << "a later setup was sent";
}

// A second test asked for while one runs is answered 102, and the listener hears of the one that ran alone.
TEST_F(StationTest, ARefusedTestRaisesNoEvent) {
  start("factory-area");
  qebResult_t refused = QEB_RESULT_OK;
  bool asked = false;
  sim::editReplies([&](std::span<const uint8_t>, sim::Bytes&) {
    if (std::exchange(asked, true)) return;
    std::thread second{[&] {
      uint8_t words[16];
      pal::ByteWriter{words}.u32(kOtherScript).u32(0).u32(QEB_SNSR_TEST_LOG_FILE).u32(1);
      qeb::qebUtility_t in{};
      in.cmd = qeb::QRC_SENSOR_TEST;
      in.len = sizeof words;
      in.data = words;
      qeb::qebUtility_t out{};
      refused = service->Request(&in, &out);
    }};
    second.join();
  });
  uint8_t words[16];
  pal::ByteWriter{words}.u32(kOtherScript).u32(0).u32(QEB_SNSR_TEST_LOG_FILE).u32(1);
  listener.take();
  EXPECT_OK(request(qeb::QRC_SENSOR_TEST, 0, words));
  sim::editReplies(nullptr);
  EXPECT_TRUE(asked);
  EXPECT_EQ(refused, QEB_RESULT_GEN_BUSY);
  std::vector<std::pair<uint32_t, uint32_t>> told;
  for (const Heard& heard : listener.take()) {
    if (heard.id == JOXEX_EVENT_SENSOR_TEST_STARTED || heard.id == JOXEX_EVENT_SENSOR_TEST_RESULT) {
      told.emplace_back(heard.id, heard.status);
    }
  }
  EXPECT_THAT(told, testing::ElementsAre(std::pair{uint32_t{JOXEX_EVENT_SENSOR_TEST_STARTED}, 0U},
                                         std::pair{uint32_t{JOXEX_EVENT_SENSOR_TEST_RESULT}, 1U}));
}

}  // namespace
}  // namespace test
