// Whole runs, with a stand-in for the execution engine that answers from a list.
#include <deque>
#include <filesystem>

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
    uint8_t bin = 0xEE;
    result = joxSnsrTestRunScriptEngine(script, testOptions, datalogOptions, 4000000000, &bin, answer, this);
    return bin;
  }

  static qebResult_t answer(void* context, qebBlobData_s* in, qebBlobData_s* out) {
    auto& self = *static_cast<ScriptRun*>(context);
    self.requests.emplace_back(in->pData, in->pData + in->length);
    const Reply reply = self.replies.empty() ? Reply{} : self.replies.front();
    if (!self.replies.empty()) self.replies.pop_front();
    EXPECT_EQ(pal::ByteReader{pal::bytesOf(*out)}.u32(), out->length - 8);
    const auto length = static_cast<uint32_t>(reply.records.size());
    pal::ByteWriter{pal::bytesOf(*out)}.u32(length != 0 ? length + 1 : 0).u32(reply.bin).bytes(reply.records);
    return reply.result;
  }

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

TEST_F(ScriptRun, WritesEachKindOfRecordAsStationsParseIt) {
  EXPECT_EQ(run(5605, {{recordOfEachType()}}), 56);
  EXPECT_THAT(requests, testing::ElementsAre(words({0, 0x43, 4, 0x10000, 0x130006, 0x220004, 0})));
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

  EXPECT_EQ(run(5601, {{contextValue(5)}, {romResult(1)}}), 99);
  EXPECT_EQ(requests.size(), 2U);
  EXPECT_EQ(run(5601, {{contextValue(5)}}, kFile, QEB_SNSR_TEST_STOP_ON_FAIL), 99);
  EXPECT_EQ(requests.size(), 1U);
}

TEST_F(ScriptRun, AFailedRequestEndsTheScriptButKeepsItsText) {
  EXPECT_EQ(run(5601, {{record(1, text("so far\n")), 1, QEB_RESULT_SENSOR_MALFUNCTION}}), 2);
  EXPECT_EQ(result, QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_EQ(requests.size(), 1U);
  EXPECT_THAT(readFile("/data/TrvSnsrTest_181_NRSC.log"), HasSubstr("so far\nEND PART TESTING"));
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

TEST_F(ScriptRun, AFullDiskIsNoPass) {
  for (const char* file : {kOtpStressLog, "/data/TrvSnsrTestInfo.txt"}) {
    std::filesystem::create_symlink("/dev/full", root() + file);
  }
  for (const auto& [script, records, bin] : {std::tuple{5605, ByteVector{}, 2}, {5605, romResult(1), 56}, {1, {}, 2}}) {
    EXPECT_EQ(run(script, {{records}}, kFile | QEB_SNSR_TEST_LOG_APPEND), bin);
    EXPECT_EQ(result, QEB_RESULT_SYS_FILE_WRITE_FAILED);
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

// Every former id runs an area script, but only the factory menu's have its copy and its images.
TEST(ScriptIds, OnlyTheFactoryMenusFormerIdsCountAsItsScripts) {
  struct Row {
    int32_t id;
    int32_t current;
    bool menuNoStimulus;
    bool menuStimulus;
  };
  constexpr Row kRows[] = {{6011, 9011, true, false},  {6012, 9012, false, true},  {8011, 9011, true, false},
                           {8012, 9012, false, true},  {6021, 9011, false, false}, {8062, 9012, false, false},
                           {9011, 9011, true, false},  {9012, 9012, false, true},  {6013, 6013, false, false},
                           {6010, 6010, false, false}, {5601, 5601, false, false}};
  for (const auto& [id, current, menuNoStimulus, menuStimulus] : kRows) {
    EXPECT_EQ(scriptEngine::currentIdOf(id), current) << id;
    EXPECT_EQ(scriptEngine::isMenuNoStimulus(id), menuNoStimulus) << id;
    EXPECT_EQ(scriptEngine::isMenuStimulus(id), menuStimulus) << id;
  }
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
