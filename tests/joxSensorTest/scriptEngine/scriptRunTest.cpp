// Whole runs, with a stand-in for the execution engine that answers from a list.
#include <sys/stat.h>
#include <sys/wait.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "joxSensorTest/scriptEngine/scriptDatabase.h"
#include "tests/joxSensorTest/scriptEngine/datalogTest.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr uint32_t kFile = QEB_SNSR_TEST_LOG_FILE;
constexpr uint32_t kImages = QEB_SNSR_TEST_LOG_IMAGES;
constexpr char kOtpStressLog[] = "/data/TrvSnsrTest_181_OtpStress.log";

ByteVector record(uint32_t type, ByteVector payload) {
  payload.resize((payload.size() + 3) / 4 * 4);
  return words({type, static_cast<uint32_t>(payload.size() + 8)}) + payload;
}

ByteVector contextValue(uint32_t value) { return record(8, words({0x90000, 4, 0xFFFF, 0, value, 0})); }
ByteVector romResult(uint32_t status) { return record(8, words({0x130000, 4, 0, 0, 0, status})); }
ByteVector frame(uint16_t rows, uint16_t columns) {
  return record(3, words({rows | uint32_t{columns} << 16}) + ByteVector(rows * columns * 2));
}

class ScriptRun : public HostTest {
 protected:
  struct Reply {
    ByteVector records;
    uint8_t bin = 1;
    qebResult_t result = QEB_RESULT_OK;
  };

  // Returns the bin. Steps beyond the replies pass without a record.
  int run(uint32_t script, std::deque<Reply> answers = {}, uint32_t datalogOptions = kFile, uint32_t testOptions = 0) {
    replies = std::move(answers);
    requests.clear();
    // A script of the table asks first whether the sensor is its module, which the unit is unless a test says not.
    const joxSnsrTestScript_t* row = nullptr;
    module.reset();
    if (joxSnsrTestGetScriptListFromId(scriptEngine::currentIdOf(static_cast<int32_t>(script)), &row) ==
            QEB_RESULT_OK &&
        row->module != nullptr) {
      module = sensorOf(*row->module);
    }
    uint8_t bin = 0xEE;
    result = joxSnsrTestRunScriptEngine(script, testOptions, datalogOptions, 4000000000, &bin, answer, this);
    return bin;
  }

  static qebResult_t answer(void* context, qebBlobData_s* in, qebBlobData_s* out) {
    auto& self = *static_cast<ScriptRun*>(context);
    if (self.killedAtRequest) _exit(kKilled);
    pal::ByteReader request{pal::bytesOf(*in)};
    request.skip(3 * sizeof(uint32_t));
    if (self.module && request.u32() == QEB_SNSR_TEST_SETUP_SENSOR_INFO) {
      const ByteVector info = record(7, words({255}) + *self.module);
      pal::ByteWriter{pal::bytesOf(*out)}.u32(static_cast<uint32_t>(info.size()) + 1).u32(1).bytes(info);
      return QEB_RESULT_OK;
    }
    self.requests.emplace_back(in->pData, in->pData + in->length);
    const Reply reply = self.replies.empty() ? Reply{} : self.replies.front();
    if (!self.replies.empty()) self.replies.pop_front();
    EXPECT_EQ(pal::ByteReader{pal::bytesOf(*out)}.u32(), out->length - 8);
    const auto length = static_cast<uint32_t>(reply.records.size());
    pal::ByteWriter{pal::bytesOf(*out)}.u32(length != 0 ? length + 1 : 0).u32(reply.bin).bytes(reply.records);
    return reply.result;
  }

  // The words of a sensor's identity that fit the pattern, with 0 for any.
  static ByteVector sensorOf(const qebSnsrTestSensorInfo_t& pattern) {
    std::vector<uint32_t> values;
    for (const scriptEngine::SensorInfoField& field : scriptEngine::kSensorInfoFields) {
      const int32_t value = pattern.*field.member;
      values.push_back(value == scriptEngine::kAny ? 0 : static_cast<uint32_t>(value));
    }
    return words(values);
  }

  static constexpr int kKilled = 9;
  std::optional<ByteVector> module;  // the sensor's identity, as a script of the table asks for it
  bool killedAtRequest = false;      // in a child, which ends as if killed when the first step is sent
  std::deque<Reply> replies;
  std::vector<ByteVector> requests;
  qebResult_t result = QEB_RESULT_OK;
};

ByteVector recordOfEachType() {
  const ByteVector decodeTable = fromHex("01 00 0600 0000 0000 0000  08 11 0400 0000") + text("S");
  return record(1, text("100% text\n")) + record(2, words({2, 0}) + fromHex("ff 7f")) +
         record(2, words({1, 1}) + fromHex("ff")) + record(3, fromHex("0200 0300 0100 feff 0300 0400 0500 faff")) +
         record(4, fromHex("05 00 0500  02 4000 2000")) + record(6, words({5, 4, 1}) + fromHex("ff 01 02 03 10")) +
         record(1, text("\n")) + record(7, ByteVector(48)) + romResult(3) + record(9, words({0x130000})) +
         record(10, words({0x11, 2, static_cast<uint32_t>(decodeTable.size())}) + fromHex("0504") + decodeTable) +
         record(11, words({1, 2}) + fromHex("80 01")) + record(12, words({1, 1}) + fromHex("80"));
}

size_t setupCount(const joxSnsrTestScript_t& script) {
  size_t count = 0;
  for (const uint32_t* step : script.steps) {
    while (*step++ != 0) ++count;
  }
  return count;
}

TEST_F(ScriptRun, WritesEachKindOfRecordAsStationsParseIt) {
  EXPECT_EQ(run(5605, {{recordOfEachType()}}), 56);
  EXPECT_THAT(requests, testing::ElementsAre(words({0, 0x43, 2, 0x10000, 0}), words({0, 0x43, 2, 0x130006, 0}),
                                             words({0, 0x43, 2, 0x220004, 0})));
  EXPECT_EQ(readFile(kOtpStressLog),
            "Script Type, 5605 , Dunmorrow_181_OTP_Stress\n"
            "START PART TESTING, Unit, 4000000000\n"
            "100% text\n"
            "  Column    =,    0,    1\n"
            "  Data      =,   -1,  127\n"
            "  Column    =,    0\n"
            "  Data      =,  255\n"
            "Column    =,    0,    1,    2\n"
            "Line =    0,    1,   -2,    3\n"
            "Line =    1,    4,    5,   -6\n"
            "  Command =, 2\n"
            "  Line Length =, 64\n"
            "  Qnty Lines =, 32\n"
            "\n"
            "Column    =,   0,   1,   2,   3\n"
            "Line =    1,  ff,   1,   2,   3\n"
            "Line =    2,  10\n"
            "**Warning: Unknown Datalog Type 7 (Data Size=56)\n"
            "13500 , 41715       ,          ,romChcksum_6_07,Test setup CRC16 (No label checking),,Data Only,0,0,6\n"
            "13510 , 0           ,   PASS   ,romChcksum_6_07,Internal call failure,,LSL = x,0,0,2\n"
            "13520 , 0           ,   PASS   ,romChcksum_6_07,Id of location of internal call failure,,LSL = x,0,0,2\n"
            "13530 , 3           , **FAIL** ,romChcksum_6_07,ROM Checksum Result,,LSL = x,0,0,56\n"
            "  Main Setup Params\n"
            "    Check Cmd =, 129\n"
            "    Patch Id =, 31\n"
            "    Patch Type =, 2\n"
            "    ROM Checksum Internal Call Fail Id List\n"
            "         1 =, Memory Allocation\n"
            "         2 =, Load Patch\n"
            "         3 =, Bad Check Command\n"
            "         4 =, Execute Cmd\n"
            "         5 =, Execute Cmd FW\n"
            "         6 =, Unload Patch\n"
            " S =, 0x0405, Error =, 5\n"
            "Column    =,    0,    1\n"
            "Line =    0, -128,    1\n"
            "Column    =,    0\n"
            "Line =    0,  128\n"
            "END PART TESTING, Unit 4000000000, Bin, 56, **FAIL**\n");
}

TEST_F(ScriptRun, TheFirstFailureGivesTheBin) {
  EXPECT_EQ(run(5601, {{contextValue(0)}, {contextValue(0)}}), 1);
  EXPECT_EQ(run(5601, {{contextValue(0) + romResult(1) + contextValue(5)}}), 56);
  EXPECT_EQ(run(5601, {{romResult(1), 10}}), 10);
  EXPECT_EQ(run(5601, {{{}, 0}}), 0);

  // Each setup is sent alone, and with STOP_ON_FAIL none after the first that fails, by the records of its reply.
  const joxSnsrTestScript_t* script = nullptr;
  ASSERT_OK(joxSnsrTestGetScriptListFromId(5601, &script));
  EXPECT_EQ(run(5601, {{contextValue(5)}, {romResult(1)}}), 99);
  EXPECT_EQ(requests.size(), setupCount(*script));
  EXPECT_EQ(run(5601, {{contextValue(0)}, {contextValue(5)}}, kFile, QEB_SNSR_TEST_STOP_ON_FAIL), 99);
  EXPECT_THAT(requests, testing::ElementsAre(words({0x10, 0x43, 2, script->steps[0][0], 0}),
                                             words({0x10, 0x43, 2, script->steps[0][1], 0})));
}

TEST_F(ScriptRun, AFailedRequestEndsTheScriptButKeepsItsText) {
  EXPECT_EQ(run(5601, {{record(1, text("so far\n")), 1, QEB_RESULT_SENSOR_MALFUNCTION}}), 2);
  EXPECT_EQ(result, QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_EQ(requests.size(), 1U);
  EXPECT_THAT(readFile("/data/TrvSnsrTest_181_NRSC.log"),
              HasSubstr("so far\n**FAIL** Executing Script Error=202 (0x000000ca)\nEND PART TESTING"));
}

TEST_F(ScriptRun, AMalformedRecordEndsTheWalkAndNeverPasses) {
  for (const ByteVector& malformed :
       {words({1, 4}), words({1, 4000}), record(1, fromHex("41 41 41 41")), record(2, words({5, 0, 0})),
        record(3, fromHex("ffff ffff")), record(4, fromHex("05 00 0900 02")), record(5, ByteVector(4224)),
        record(6, words({9, 4, 0, 0})), record(8, words({0x90000, 0x40000004, 0, 0, 0, 0})), record(9, {}),
        record(10, words({0, 0xFFFFFFFF, 2, 0})), record(11, words({3, 3, 0})), words({1, 10}) + text("a")}) {
    EXPECT_EQ(run(5605, {{malformed + contextValue(0)}}), 2) << toHex(malformed).substr(0, 60);
    EXPECT_THAT(readFile(kOtpStressLog), Not(HasSubstr("Context Test Value")));
  }
}

TEST_F(ScriptRun, WithoutMemoryNothingPassesOrLeaks) {
  const ByteVector debugData = record(10, words({0, 0, 0}));
  for (uint32_t nth = 1;; ++nth) {
    const FailingAllocation failing{nth};
    const int bin = run(5605, {{debugData}});
    if (!failing.struck()) break;
    EXPECT_EQ(bin, 2) << nth;
    EXPECT_EQ(result, QEB_RESULT_SYS_OUT_OF_MEMORY);
  }
}

TEST_F(ScriptRun, AGenericIdFindsTheSensorsScript) {
  const auto sensor = [](uint32_t flex, uint32_t major, uint32_t minor, uint32_t security) {
    return Reply{record(7, words({255, flex, 0, 0, major, minor, 3, 4, 0, security, 0, 0x4A0001}))};
  };
  EXPECT_EQ(run(13, {sensor(181, 6, 7, 2)}), 1);
  EXPECT_EQ(requests.front(), words({0, 0, 2, 0x80000, 0}));
  EXPECT_THAT(readFile("/data/TrvSnsrTest_181_MemChck.log"),
              testing::StartsWith("Generic Script Type, 13\n  flexid=181 vid=0 pid=0 fwMajor=6 fwMinor=7 fwExtMajor=3 "
                                  "fwExtMinor=4 hasFlash=0 hasSecurity=2 projId=0x004a0001\nScript Type, 5604 , "));
  EXPECT_EQ(run(11, {sensor(0, 6, 11, 1)}), 1);
  EXPECT_THAT(readFile("/data/TrvSnsrTest_294_NRSC_provisioned.log"), HasSubstr("Script Type, 5516"));

  const std::pair<uint32_t, Reply> misses[] = {{12, sensor(0, 8, 0, 2)},
                                               {13, sensor(0, 8, 0, 2)},
                                               {11, sensor(294, 6, 11, 2)},
                                               {11, {record(1, text("no information"))}},
                                               {77, sensor(181, 6, 7, 2)}};
  for (const auto& [id, reply] : misses) {
    EXPECT_EQ(run(id, {reply}), 4) << id;
    EXPECT_EQ(result, QEB_RESULT_GEN_INVALID);
  }
  EXPECT_EQ(readFile("/data/TrvSnsrTest.log"), "");
}

// A script of one module sends nothing to another, and a bin that no section gave still has its FAIL line.
TEST_F(ScriptRun, AnotherModuleGetsBin10AndEveryFailingBinItsLine) {
  const qebSnsrTestSensorInfo_t square{179, 0, 0, 6, 7, 0, 0, 1, 0, 0, 0x480001};
  for (const uint32_t script : {5601, 5604, 5605, 9011}) {
    replies.clear();
    requests.clear();
    module = sensorOf(square);
    uint8_t bin = 0;
    EXPECT_OK(joxSnsrTestRunScriptEngine(script, QEB_SNSR_TEST_STOP_ON_FAIL, kFile, 7, &bin, answer, this));
    EXPECT_EQ(bin, QEB_SNSR_TEST_BIN_SENSOR_TYPE) << script;
    EXPECT_TRUE(requests.empty()) << script;
  }
  EXPECT_THAT(readFile("/data/TrvSnsrTest.log"),
              HasSubstr("**FAIL** Wrong module: Firmware Major Version Number =, 6, script 9011 is for Firmware "
                        "Major Version Number =, 8\nEND PART TESTING, Unit 7, Bin, 10, **FAIL**\n"));

  EXPECT_EQ(run(5605, {{{}, QEB_SNSR_TEST_BIN_NO_CALLBACK}}), QEB_SNSR_TEST_BIN_NO_CALLBACK);
  EXPECT_THAT(readFile(kOtpStressLog), HasSubstr("**FAIL** Bin 5: No Callback Failure\nEND PART TESTING"));
}

TEST_F(ScriptRun, OptionsDecideWhatBecomesOfTheLastDatalog) {
  run(5605);
  const std::string once = readFile(kOtpStressLog);
  EXPECT_THAT(once, testing::EndsWith("Bin, 1 ,  PASS  \n"));
  run(5605, {}, kFile | QEB_SNSR_TEST_LOG_APPEND);
  run(5605, {}, QEB_SNSR_TEST_LOG_KEEP_FILE);
  EXPECT_EQ(readFile(kOtpStressLog), once + once);
  run(5605);
  EXPECT_EQ(readFile(kOtpStressLog), once);
  run(5605, {}, 0);
  EXPECT_FALSE(std::filesystem::exists(root() + kOtpStressLog));

  std::filesystem::create_directories(root() + kOtpStressLog + "/in the way");
  EXPECT_EQ(run(5605), 2);
  EXPECT_EQ(result, QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_TRUE(requests.empty());
}

// A datalog is deleted only by a request that says so, and its copy in the folder of copies is this unit's record.
TEST_F(ScriptRun, ADatalogGoesOnlyWhenTheRequestSaysSoAndItsCopyIsThisUnitsRecord) {
  constexpr char kDatalog[] = "/data/TrvSnsrTest.log";
  constexpr char kCopy[] = "/data/log/TrvSnsrTest.log";
  run(9012);
  const std::string earlier = readFile(kDatalog);
  run(6666, {}, 0);
  EXPECT_EQ(readFile(kDatalog), earlier) << "the shut-down script removed the datalog";

  // Keeping the old file copies nothing of it: the copy that lies there is the one made with it.
  writeFile(kCopy, "the copy made with the earlier datalog");
  run(9012, {}, QEB_SNSR_TEST_LOG_KEEP_FILE);
  EXPECT_EQ(readFile(kDatalog), earlier);
  EXPECT_EQ(readFile(kCopy), "the copy made with the earlier datalog");

  run(9012, {}, 0);
  EXPECT_FALSE(std::filesystem::exists(root() + kDatalog));
  EXPECT_FALSE(std::filesystem::exists(root() + kCopy)) << "the copy outlived the datalog that the run removed";
}

// The numbered images beside a datalog are its unit's: those that an earlier unit left, at numbers that this run did
// not write, go once the datalog is replaced, and stay beside a datalog that the run appends to or keeps.
TEST_F(ScriptRun, TheImagesBesideADatalogAreItsUnits) {
  constexpr char kEarlier[] = "/data/TrvSnsrTest_181_NRSC_5.bmp";
  const std::deque<Reply> twoFrames = {{frame(112, 112) + frame(112, 112)}};
  for (const uint32_t options : {kFile | kImages | QEB_SNSR_TEST_LOG_APPEND, uint32_t{QEB_SNSR_TEST_LOG_KEEP_FILE}}) {
    writeFile(kEarlier, "an earlier unit's");
    run(5601, twoFrames, options);
    EXPECT_EQ(readFile(kEarlier), "an earlier unit's") << options;
  }
  writeFile("/data/TrvSnsrTest_181_NRSC_notes.bmp", "mine");
  run(5601, twoFrames, kFile | kImages);
  EXPECT_FALSE(std::filesystem::exists(root() + kEarlier));
  EXPECT_EQ(readFile("/data/TrvSnsrTest_181_NRSC_notes.bmp"), "mine");
  for (const char* image : {"/data/TrvSnsrTest_181_NRSC_0.bmp", "/data/TrvSnsrTest_181_NRSC_1.bmp"}) {
    EXPECT_THAT(readFile(image), testing::StartsWith("BM")) << image;
  }
  run(5601, {}, 0);
  EXPECT_FALSE(std::filesystem::exists(root() + "/data/TrvSnsrTest_181_NRSC_0.bmp"));
}

// An append writes this run's record alone, on a line of its own, whatever the old datalog holds; the copy is the
// record, and nothing of the old file is read or written again.
TEST_F(ScriptRun, AnAppendWritesOnlyTheNewRecord) {
  constexpr char kDatalog[] = "/data/TrvSnsrTest.log";
  const auto bytesWritten = [] {
    std::istringstream io{readFile("/proc/self/io")};
    for (std::string name; io >> name;) {
      uint64_t value = 0;
      io >> value;
      if (name == "wchar:") return value;
    }
    ADD_FAILURE() << "no count of bytes written";
    return uint64_t{0};
  };
  constexpr off_t kOldSize = off_t{64} << 20;
  writeFile(kDatalog, "an earlier station's last line, without its end");
  const std::string native = pal::NativePath{kDatalog}.c_str();
  ASSERT_EQ(truncate(native.c_str(), kOldSize), 0);
  ASSERT_EQ(chmod(native.c_str(), 0600), 0);

  const uint64_t before = bytesWritten();
  EXPECT_EQ(run(9011, {}, kFile | QEB_SNSR_TEST_LOG_APPEND), 1);
  const uint64_t written = bytesWritten() - before;
  EXPECT_LT(written, uint64_t{1} << 20);

  const std::string record = readFile("/data/log/TrvSnsrTest.log");
  EXPECT_THAT(record, testing::StartsWith("Script Type, 9011 , "));
  EXPECT_EQ(std::filesystem::file_size(native), kOldSize + 1 + record.size());
  const std::string text = readFile(kDatalog);
  EXPECT_EQ(text.substr(kOldSize), "\n" + record);
}

// A datalog takes its file's place whole or not at all: the one before stays as it was.
TEST_F(ScriptRun, AFullDiskIsNoPassAndLeavesTheLastFileWhole) {
  run(5605);
  run(1, {}, 0);
  const std::string datalog = readFile(kOtpStressLog);
  const std::string info = readFile("/data/TrvSnsrTestInfo.txt");
  const auto room = static_cast<rlim_t>(datalog.size() + 20);
  for (const auto& [script, records, bin] : {std::tuple{5605, ByteVector{}, 2}, {5605, romResult(1), 56}, {1, {}, 2}}) {
    {
      const FullDisk full{room};
      EXPECT_EQ(run(script, {{records}}, kFile | QEB_SNSR_TEST_LOG_APPEND), bin);
    }
    EXPECT_EQ(result, QEB_RESULT_SYS_FILE_WRITE_FAILED);
    EXPECT_EQ(readFile(kOtpStressLog), datalog);
    EXPECT_EQ(readFile("/data/TrvSnsrTestInfo.txt"), info);
  }
}

TEST_F(ScriptRun, FormerIdsRunTheAreaScriptsWhoseFilesAreCopied) {
  run(6021, {{frame(144, 56)}}, kFile | kImages);
  EXPECT_THAT(readFile("/data/log/TrvSnsrTest.log"), HasSubstr("Script Type, 9011"));
  EXPECT_EQ(readFile("/data/SNR.bmp") + readFile("/data/TrvSnsrTest_0.bmp"), "");

  run(8062, {{frame(144, 56)}}, kFile | kImages);
  const std::string datalog = readFile("/data/TrvSnsrTest.log");
  EXPECT_THAT(datalog, HasSubstr("Script Type, 9012"));
  EXPECT_EQ(readFile("/data/log/TrvSnsrTest.log"), datalog);
  EXPECT_EQ(readFile("/data/SNR.bmp").size(), 1078U + 100 * 174);
  EXPECT_EQ(readFile("/data/log/SNR.bmp"), readFile("/data/SNR.bmp"));

  EXPECT_EQ(run(6666), 1);
  EXPECT_THAT(requests, testing::ElementsAre(words({0, 0x43, 2, 0xFFFFFFFF, 0})));
  EXPECT_EQ(readFile("/data/TrvSnsrTest.log"), datalog);
}

// What may lie at the name of a file that a run writes. Nothing at the name is followed, written through, opened or
// waited on: a link or a FIFO gives way to the file, whole and its owner's alone, and what it led to stays as it was. A
// directory cannot give way, and the file that could not be written is named in the datalog, or its bin says so. A
// datalog that is appended to is read first, and only if it is a file of the run's own.
TEST_F(ScriptRun, WhatLiesAtAnOutputsNameIsNeitherFollowedNorWrittenThrough) {
  namespace fs = std::filesystem;
  const std::string outside = root() + "/outside";
  const auto native = [](const char* path) { return std::string{pal::NativePath{path}.c_str()}; };
  const bool asRoot = geteuid() == 0;
  const struct {
    const char* what;
    std::function<void(const std::string& name)> plant;
    bool replaced;  // by a file of the run's
    bool readable;  // as the text to append to
  } kinds[] = {
      {"a symlink", [&](const std::string& name) { fs::create_symlink(outside, name); }, true, false},
      {"a hard link", [&](const std::string& name) { fs::create_hard_link(outside, name); }, true, false},
      {"a FIFO", [](const std::string& name) { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, true, false},
      {"a directory", [](const std::string& name) { fs::create_directory(name); }, false, false},
      {"another user's file",
       [&](const std::string& name) {
         writeFile(name, "his");
         if (asRoot) {
           ASSERT_EQ(chown(name.c_str(), 54321, 54321), 0);
         }
       },
       true, !asRoot},
  };
  const struct {
    const char* name;
    uint32_t script;
    uint32_t options;
    const char* named;  // what the datalog says of it when it cannot be written, or null for a run's bin 2
  } outputs[] = {
      {"/data/TrvSnsrTest.log", 9012, kFile | kImages, nullptr},
      {"/data/TrvSnsrTest.log", 9012, kFile | QEB_SNSR_TEST_LOG_APPEND, nullptr},
      {"/data/log/TrvSnsrTest.log", 9012, kFile, "Unable to copy Datalog to File: /data/log/TrvSnsrTest.log\n"},
      {"/data/SNR.bmp", 9012, kFile | kImages, "Unable to save 2D Data to File: /data/SNR.bmp\n"},
      {"/data/log/SNR.bmp", 9012, kFile | kImages, "Unable to save 2D Data to File: /data/log/SNR.bmp\n"},
      {"/data/TrvSnsrTestInfo.txt", 1, 0, nullptr},
  };
  fs::create_directories(native("/data/log"));
  for (const auto& [name, script, options, named] : outputs) {
    const bool appended = (options & QEB_SNSR_TEST_LOG_APPEND) != 0;
    for (const auto& [what, plant, replaced, readable] : kinds) {
      SCOPED_TRACE(std::string{what} + " at " + name + " with options " + std::to_string(options));
      fs::remove_all(native(name));
      writeFile(outside, "outside");
      fs::permissions(outside, fs::perms{0644});
      plant(native(name));
      const fs::file_type planted = fs::symlink_status(native(name)).type();
      const Watchdog watchdog{10};
      const int bin = run(script, {{frame(144, 56)}}, options);

      EXPECT_EQ(readFile(outside), "outside");
      // A second name of the caller's file is not read, nor made private.
      EXPECT_EQ(fs::status(outside).permissions(), fs::perms{0644});
      const fs::file_status status = fs::symlink_status(native(name));
      if (appended ? readable : replaced) {
        EXPECT_EQ(bin, 1);
        EXPECT_TRUE(fs::is_regular_file(status));
        EXPECT_EQ(status.permissions(), fs::perms{0600});
        EXPECT_EQ(fs::hard_link_count(native(name)), 1U);
        if (!appended) {
          EXPECT_THAT(readFile(name), Not(HasSubstr("outside")));
        }
        continue;
      }
      EXPECT_EQ(status.type(), planted) << "what could not give way stays";
      if (named == nullptr) {
        EXPECT_EQ(bin, 2);
        EXPECT_NE(result, QEB_RESULT_OK);
        continue;
      }
      EXPECT_EQ(bin, 1) << "a file beside the datalog does not fail the unit";
      EXPECT_THAT(readFile("/data/TrvSnsrTest.log"), HasSubstr(named));
    }
  }

  // Nor is a symlink at the folder of the copies followed, or what it leads to made private.
  const std::string elsewhere = root() + "/elsewhere";
  fs::remove_all(native("/data/log"));
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms{0755});
  fs::create_directory_symlink(elsewhere, native("/data/log"));
  EXPECT_EQ(run(9012, {{frame(144, 56)}}, kFile | kImages), 1);
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms{0755});
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_THAT(readFile("/data/TrvSnsrTest.log"),
              testing::AllOf(HasSubstr("Unable to save 2D Data to File: /data/log/SNR.bmp\n"),
                             HasSubstr("Unable to copy Datalog to File: /data/log/TrvSnsrTest.log\n")));
}

// A run that is killed leaves the datalog that it replaces gone, or the one that it appends to as it was, and never a
// file of part of its text; the next run sweeps what the killed one left.
TEST_F(ScriptRun, AKilledRunLeavesNoPartOfItsDatalog) {
  namespace fs = std::filesystem;
  run(5605);
  const std::string datalog = readFile(kOtpStressLog);
  for (const uint32_t options : {kFile, kFile | QEB_SNSR_TEST_LOG_APPEND}) {
    SCOPED_TRACE(options);
    run(5605);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      killedAtRequest = true;
      run(5605, {}, options);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled);
    const bool appended = (options & QEB_SNSR_TEST_LOG_APPEND) != 0;
    EXPECT_EQ(fs::exists(root() + kOtpStressLog), appended);
    EXPECT_EQ(readFile(kOtpStressLog), appended ? datalog : "");
  }
  run(5605);
  EXPECT_EQ(readFile(kOtpStressLog), datalog);
  for (const auto& entry : fs::directory_iterator{root() + "/data"}) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("OtpStress.log."))) << "a draft was left";
  }
}

// Every former id runs an area script, whose files are those of the area script itself.
TEST(ScriptIds, EveryFormerIdRunsAnAreaScript) {
  constexpr std::pair<int32_t, int32_t> kRows[] = {{6011, 9011}, {6012, 9012}, {8011, 9011}, {8012, 9012},
                                                   {6021, 9011}, {8062, 9012}, {9011, 9011}, {9012, 9012},
                                                   {6013, 6013}, {6010, 6010}, {5601, 5601}};
  for (const auto& [id, current] : kRows) EXPECT_EQ(scriptEngine::currentIdOf(id), current) << id;
}

TEST_F(ScriptRun, OnlyImagesThatWereWrittenAreAnnounced) {
  std::filesystem::create_directory(root() + "/data/TrvSnsrTest_181_SNR_0.bmp");
  EXPECT_EQ(run(5602, {{frame(112, 112) + frame(56, 112) + frame(112, 112)}}, kFile | kImages), 1);
  const std::string datalog = readFile("/data/TrvSnsrTest_181_SNR.log");
  EXPECT_THAT(datalog, HasSubstr("Saved 2D Data to File: /data/TrvSnsrTest_181_SNR_1.bmp\n"));
  EXPECT_EQ(datalog.find("Saved 2D"), datalog.rfind("Saved 2D"));
  EXPECT_EQ(readFile("/data/log/TrvSnsrTest_181_SNR.log"), "");
}

TEST_F(ScriptRun, TheInformationFileListsBinsAndScripts) {
  EXPECT_EQ(run(1, {}, 0), 1);
  EXPECT_TRUE(requests.empty());
  EXPECT_THAT(readFile("/data/TrvSnsrTestInfo.txt"),
              testing::AllOf(HasSubstr("\n   44, SNR Failure\n"),
                             HasSubstr("  6666, Test_Shut_Down (Logfile=TrvSnsrTest.log)\n"),
                             HasSubstr("      Script=,9011, flexId=,*   , vid=,*   , pid=,*   , fwMajVer=,8   , ")));
}

}  // namespace
}  // namespace test
