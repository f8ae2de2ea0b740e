// What a station meets between and beside the scripts of a series.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "joxEx/sensorTest.h"
#include "joxSensorTest/executionEngine/qebSnsrTestContext.h"
#include "pal/os/palFile.h"
#include "pal/os/palTime.h"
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

// A script meant for another module sends that module's steps nowhere, with stop-on-failure or without: the sensor
// hears no more than for a request that runs no script, and the bin is that of a wrong module.
TEST_F(StationTest, AScriptForAnotherModuleSendsNothingAndGivesBin10) {
  constexpr uint32_t kNoSuchScript = 1234;
  struct Case {
    const char* model;
    uint32_t script;
    uint32_t testOptions;
  };
  const Case kCases[] = {
      {"square", 5604, 0},       {"square", 5605, QEB_SNSR_TEST_STOP_ON_FAIL},
      {"strip", 5604, 0},        {"area", 5605, 0},
      {"tall", 5605, 0},         {"swipe", 5604, 0},
      {"frame", 5605, 0},        {"frame", 6011, 0},
      {"factory-area", 5601, 0}, {"factory-strip", 6011, QEB_SNSR_TEST_STOP_ON_FAIL},
  };
  for (const Case& unit : kCases) {
    SCOPED_TRACE(std::string{unit.model} + " " + std::to_string(unit.script));
    newPhone(unit.model);
    start(unit.model);
    ASSERT_EQ(runScript(kNoSuchScript), QEB_SNSR_TEST_BIN_NO_SETUP);
    sim::clearLogs();
    ASSERT_EQ(runScript(kNoSuchScript), QEB_SNSR_TEST_BIN_NO_SETUP);
    const sim::Bytes noScript = sim::commandIds();
    sim::clearLogs();
    EXPECT_EQ(runScript(unit.script, QEB_SNSR_TEST_LOG_FILE, unit.testOptions), QEB_SNSR_TEST_BIN_SENSOR_TYPE);
    EXPECT_EQ(sim::commandIds(), noScript);
  }
}

// A phone's module of flex 289 is no test unit: the generic no-stimulus id runs its script, which refuses the module's
// layer ids, while an explicit 6011 runs the area script, which refuses the module.
TEST_F(StationTest, OnAPhonesModuleTheGenericIdFailsTheLayersAndTheExplicitOneTheModule) {
  start("frame");
  EXPECT_EQ(runScript(11), QEB_SNSR_TEST_BIN_LAYER_ID) << takeDatalogs();
  EXPECT_EQ(runScript(6011), QEB_SNSR_TEST_BIN_SENSOR_TYPE) << takeDatalogs();
}

// A request that runs no script opens no series, and neither does one of another module's scripts.
TEST_F(StationTest, ARequestThatRunsNoScriptOpensNoSeries) {
  start("area");
  ASSERT_OK(enroll("alice", 1, kAlice));
  for (const uint32_t script : {1234U, 12U, 13U, 5601U}) {
    EXPECT_NE(runScript(script), QEB_SNSR_TEST_BIN_PASS) << script;
    EXPECT_EQ(identify(kAlice), "alice 1") << script;
  }
}

// The series ends when the station that began it gives its reference back, as when its process dies: the phone's own
// client is no longer refused.
TEST_F(StationTest, ASeriesEndsWithItsStation) {
  start("factory-area");
  ASSERT_OK(enroll("alice", 1, kAlice));
  Listener stationListener;
  const qeb::qebInterface_t client{"station", &stationListener};
  qeb::IQuillmar* station = nullptr;
  ASSERT_OK(CreateInterface(&client, &station));
  uint8_t words[16];
  pal::ByteWriter{words}.u32(9011).u32(0).u32(QEB_SNSR_TEST_LOG_FILE).u32(1);
  qeb::qebUtility_t in{};
  in.cmd = qeb::QRC_SENSOR_TEST;
  in.len = sizeof words;
  in.data = words;
  qeb::qebUtility_t out{};
  ASSERT_OK(station->Request(&in, &out));
  EXPECT_EQ(out.param, 1U);
  EXPECT_EQ(identify(kAlice), std::to_string(QEB_RESULT_GEN_BUSY));
  ASSERT_OK(DestroyInterface(station));
  EXPECT_EQ(identify(kAlice), "alice 1");
}

// A station that gives its reference back as its first script begins, before any step has opened the series, takes
// the series with it all the same: DestroyInterface returns once that script is over, and the phone's own client is
// served at once.
TEST_F(StationTest, ASeriesEndsWithAStationThatGoesBeforeItsFirstStep) {
  start("factory-area");
  ASSERT_OK(enroll("alice", 1, kAlice));
  Listener stationListener;
  const qeb::qebInterface_t client{"station", &stationListener};
  qeb::IQuillmar* station = nullptr;
  ASSERT_OK(CreateInterface(&client, &station));

  std::atomic<bool> given{};
  qebResult_t destroyed = QEB_RESULT_GEN_ERROR;
  std::thread leaving;
  stationListener.reaction = [&](const qeb::qebListenerEvent_t& event) {
    if (event.id != JOXEX_EVENT_SENSOR_TEST_STARTED) return;
    leaving = std::thread{[&] {
      destroyed = DestroyInterface(station);
      given = true;
    }};
  };
  // The script's first reply waits a while for the reference to have gone, as a slow link would.
  bool held = false;
  sim::editReplies([&](std::span<const uint8_t>, sim::Bytes&) {
    if (!leaving.joinable() || std::exchange(held, true)) return;
    for (int waited = 0; waited < 300 && !given; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  });
  uint8_t words[16];
  pal::ByteWriter{words}.u32(9011).u32(0).u32(QEB_SNSR_TEST_LOG_FILE).u32(1);
  qeb::qebUtility_t in{};
  in.cmd = qeb::QRC_SENSOR_TEST;
  in.len = sizeof words;
  in.data = words;
  qeb::qebUtility_t out{};
  EXPECT_OK(station->Request(&in, &out));
  sim::editReplies(nullptr);
  ASSERT_TRUE(leaving.joinable()) << "the station heard no start";
  leaving.join();
  EXPECT_TRUE(held);
  EXPECT_OK(destroyed);
  EXPECT_EQ(identify(kAlice), "alice 1");
}

// A series that is open when the last client goes ends with the session: what its scripts kept does not outlive it.
TEST_F(StationTest, ASeriesEndsWithTheSession) {
  start("factory-area");
  ASSERT_EQ(runScript(9011), 1U);
  ASSERT_NE(g_pSnsrTestCtx, nullptr);
  stop();
  EXPECT_EQ(g_pSnsrTestCtx, nullptr);
}

// A series that its station left without a shut-down script ends after the time that it may wait for a script, and
// not before.
TEST_F(StationTest, ASeriesWithoutAScriptForTooLongEnds) {
  start("factory-area");
  ASSERT_OK(enroll("alice", 1, kAlice));
  ASSERT_EQ(runScript(9011), 1U);
  host::setClockSpeed(1000);
  palSleep(joxEx::kTestSeriesIdleMs / 2);
  host::setClockSpeed(1);
  EXPECT_EQ(identify(kAlice), std::to_string(QEB_RESULT_GEN_BUSY));
  host::setClockSpeed(1000);
  palSleep(joxEx::kTestSeriesIdleMs / 2 + 1000);
  host::setClockSpeed(1);
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_THAT(readFile(root() + "/jox.log"), testing::HasSubstr("The series of sensor tests has ended after"));
}

// Only a script's run holds a series: a request that runs none, late in the wait, does not put its end off. And the end
// comes at its time whatever call comes between: a stimulus script sent after it is the first of a new series, whether
// or not the phone's own client touched the sensor in the meantime.
TEST_F(StationTest, OnlyAScriptHoldsASeriesAndItEndsAtItsTimeWhateverComesBetween) {
  const auto wait = [](uint32_t seconds) {
    host::setClockSpeed(1000);
    palSleep(seconds * 1000);
    host::setClockSpeed(1);
  };
  start("factory-area");
  ASSERT_OK(enroll("alice", 1, kAlice));
  ASSERT_EQ(runScript(9011), 1U);
  wait(119);
  EXPECT_EQ(runScript(1234), QEB_SNSR_TEST_BIN_NO_SETUP);
  wait(2);
  EXPECT_EQ(identify(kAlice), "alice 1") << "a request that ran no script held the series";

  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "an identify at 125 s" : "a quiet phone");
    ASSERT_EQ(runScript(9011), 1U);
    wait(125);
    if (touched) {
      EXPECT_EQ(identify(kAlice), "alice 1");
    }
    wait(5);
    takeDatalogs();
    sim::setStimulus(true);
    EXPECT_EQ(runScript(9012), QEB_SNSR_TEST_BIN_INTERNAL);
    sim::setStimulus(false);
    EXPECT_THAT(takeDatalogs(), testing::HasSubstr("run 9011 right before it"));
  }
}

// Between the scripts of a series, what would set the sensor up anew is refused as an identify is, and so is a
// shut-down script sent while a script runs: the stimulus script still finds what its no-stimulus script left.
TEST_F(StationTest, NothingBetweenTheScriptsSpoilsTheSeries) {
  start("factory-area");
  ASSERT_EQ(runScript(9011), 1U);
  qeb::qebUtility_t in{};
  in.cmd = qeb::QNC_POWER_STATE;
  in.param = 1;
  EXPECT_EQ(service->Notify(&in, nullptr), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(request(qeb::QRC_ENABLE_SENSOR, 0), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(request(qeb::QRC_ENABLE_SENSOR, 1), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(runScript(5604), QEB_SNSR_TEST_BIN_SENSOR_TYPE) << "another module's script";

  // A shut-down asked for from another thread while the stimulus script runs is refused, and ends nothing.
  qebResult_t refused = QEB_RESULT_OK;
  bool asked = false;
  sim::editReplies([&](std::span<const uint8_t>, sim::Bytes&) {
    if (std::exchange(asked, true)) return;
    std::thread second{[&] {
      uint8_t words[16];
      pal::ByteWriter{words}.u32(kShutDown).u32(0).u32(0).u32(1);
      qeb::qebUtility_t shutDown{};
      shutDown.cmd = qeb::QRC_SENSOR_TEST;
      shutDown.len = sizeof words;
      shutDown.data = words;
      qeb::qebUtility_t out{};
      refused = service->Request(&shutDown, &out);
    }};
    second.join();
  });
  sim::setStimulus(true);
  EXPECT_EQ(runScript(9011), 1U);
  sim::editReplies(nullptr);
  EXPECT_EQ(refused, QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(runScript(9012), 1U) << takeDatalogs();
  sim::setStimulus(false);
}

// A stimulus script after another script than its own measures nothing: it is not run, and its datalog names the
// script that must run right before it.
TEST_F(StationTest, AStimulusScriptNamesTheScriptThatMustRunRightBeforeIt) {
  start("factory-square");
  ASSERT_EQ(runScript(5601), 1U) << takeDatalogs();
  ASSERT_EQ(runScript(5604), 1U) << takeDatalogs();
  takeDatalogs();
  sim::setStimulus(true);
  sim::clearLogs();
  EXPECT_EQ(runScript(5602), QEB_SNSR_TEST_BIN_INTERNAL);
  EXPECT_THAT(takeDatalogs(),
              testing::HasSubstr("**FAIL** Script 5602 works on what script 5601 leaves: run 5601 right before it"));
  constexpr uint8_t kCustomerIdGet = 0x75;  // of the question for the module's identity
  EXPECT_EQ(sim::commandIds(), sim::Bytes{kCustomerIdGet}) << "the script sent the sensor more than the question";
  sim::setStimulus(false);
  ASSERT_EQ(runScript(5601), 1U) << takeDatalogs();
  sim::setStimulus(true);
  EXPECT_EQ(runScript(5602), 1U) << takeDatalogs();
  sim::setStimulus(false);
}

// What killed scripts left half written goes at the next start, before any test; a file of the user's whose name
// only looks like a draft's stays through the start, an enrollment and a whole series.
TEST_F(StationTest, OnlyTheDraftsThatTheLibraryMadeGoAndTheyGoAtTheStart) {
  namespace fs = std::filesystem;
  fs::create_directories(root() + "/data/log");
  fs::create_directories(root() + "/data/quillmar");
  const std::string draft = std::string{pal::kDraftMark} + "Ab12Cd";
  const std::vector<std::string> left = {"/data/TrvSnsrTest.log" + draft, "/data/log/SNR.bmp" + draft,
                                         "/data/TrvSnsrTest_7.bmp" + draft};
  const std::vector<std::string> users = {"/data/quillmar/QuillmarPersistentData.backup",
                                          "/data/TrvSnsrTest.log.unit01", "/data/SNR.bmp.keep01",
                                          "/data/log/TrvSnsrTest.log.unit01"};
  for (const std::string& name : left) writeFile(root() + name, "Script Type, 9012 , half");
  for (const std::string& name : users) writeFile(root() + name, "mine");

  start("factory-area");
  for (const std::string& name : left) EXPECT_FALSE(fs::exists(root() + name)) << name;
  ASSERT_OK(enroll("alice", 1, kAlice));
  ASSERT_EQ(runScript(9011), 1U);
  sim::setStimulus(true);
  EXPECT_EQ(runScript(9012, QEB_SNSR_TEST_LOG_FILE | QEB_SNSR_TEST_LOG_IMAGES), 1U);
  sim::setStimulus(false);
  EXPECT_EQ(runScript(kShutDown), 1U);
  for (const std::string& name : users) EXPECT_EQ(readFile(root() + name), "mine") << name;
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
