// What a station finds in the datalogs and their copies after each kind of request.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "pal/os/palFile.h"
#include "tests/joxSensorTest/stationTest.h"

namespace test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr char kDatalog[] = "/data/TrvSnsrTest.log";
constexpr char kCopy[] = "/data/log/TrvSnsrTest.log";
constexpr uint32_t kAppend = QEB_SNSR_TEST_LOG_FILE | QEB_SNSR_TEST_LOG_APPEND;

// The bytes that this process has written so far, to any file, on any thread.
uint64_t bytesWritten() {
  std::istringstream io{readFile("/proc/self/io")};
  for (std::string name; io >> name;) {
    uint64_t value = 0;
    io >> value;
    if (name == "wchar:") return value;
  }
  ADD_FAILURE() << "no count of bytes written";
  return 0;
}

// A datalog that the station left, of the library's own kind (its owner's alone), with `text` in it.
void leaveDatalog(const std::string& text) {
  fs::create_directories(pal::NativePath{"/data"}.c_str());
  writeFile(kDatalog, text);
  ASSERT_EQ(chmod(pal::NativePath{kDatalog}.c_str(), 0600), 0);
}

// A datalog goes only where a request says so, and a copy in the folder of copies is always the record of the unit
// that the request named: a unit that keeps the old file gets no copy of an earlier unit's record.
TEST_F(StationTest, ADatalogGoesOnlyWhereARequestSaysAndACopyIsItsOwnUnits) {
  start("factory-area");
  ASSERT_EQ(runScript(9011, QEB_SNSR_TEST_LOG_FILE, 0, 41), 1U);
  sim::setStimulus(true);
  ASSERT_EQ(runScript(9012, QEB_SNSR_TEST_LOG_FILE, 0, 41), 1U);
  sim::setStimulus(false);
  const std::string unit41 = readFile(kDatalog);
  ASSERT_THAT(unit41, HasSubstr("START PART TESTING, Unit, 41\n"));
  EXPECT_EQ(runScript(kShutDown, 0), 1U);
  EXPECT_EQ(readFile(kDatalog), unit41) << "the shut-down script took the last unit's datalog";

  const std::string copy = pal::NativePath{kCopy}.c_str();
  fs::remove(copy);
  EXPECT_EQ(runScript(9011, QEB_SNSR_TEST_LOG_KEEP_FILE, 0, 42), 1U);
  EXPECT_EQ(readFile(kDatalog), unit41);
  EXPECT_FALSE(fs::exists(copy)) << "unit 42 got a copy of:\n" << readFile(kCopy).substr(0, 120);

  EXPECT_EQ(runScript(9011, QEB_SNSR_TEST_LOG_FILE, 0, 43), 1U);
  EXPECT_EQ(runScript(9011, 0, 0, 44), 1U);
  EXPECT_FALSE(fs::exists(pal::NativePath{kDatalog}.c_str())) << "a run without a datalog left the last one";
  EXPECT_FALSE(fs::exists(copy)) << "the copy outlived the datalog that the run removed";
  EXPECT_EQ(runScript(kShutDown), 1U);
}

// An appended record begins on a line of its own, even after a last line that lacks its end, and the copy is that
// record alone.
TEST_F(StationTest, AnAppendedRecordBeginsOnItsOwnLineAndIsItsCopy) {
  start("factory-area");
  for (const char* earlier : {"Station 4 was here, unit 40, cut short", "Station 4 was here, unit 40\n"}) {
    SCOPED_TRACE(earlier);
    leaveDatalog(earlier);
    ASSERT_EQ(runScript(9011, kAppend, 0, 41), 1U);
    const std::string record = readFile(kCopy);
    EXPECT_THAT(record, testing::StartsWith("Script Type, 9011 , "));
    EXPECT_THAT(record, HasSubstr("START PART TESTING, Unit, 41\n"));
    EXPECT_THAT(record, testing::Not(HasSubstr("Station 4")));
    const std::string old = earlier;
    EXPECT_EQ(readFile(kDatalog), old + (old.ends_with('\n') ? "" : "\n") + record);
  }
  EXPECT_EQ(runScript(kShutDown), 1U);
}

// An append writes about the new record, however long the datalog already is: the old text is neither drafted anew
// nor copied.
TEST_F(StationTest, AnAppendWritesTheNewRecordAloneWhateverTheDatalogsSize) {
  constexpr off_t kOldSize = off_t{64} << 20;
  start("factory-area");
  leaveDatalog("Station 4 was here\n");
  ASSERT_EQ(truncate(pal::NativePath{kDatalog}.c_str(), kOldSize), 0);

  const uint64_t before = bytesWritten();
  ASSERT_EQ(runScript(9011, kAppend), 1U);
  const uint64_t written = bytesWritten() - before;
  EXPECT_LT(written, uint64_t{4} << 20) << "bytes written by one append over " << kOldSize << " bytes";

  const std::string record = readFile(kCopy);
  ASSERT_THAT(record, testing::StartsWith("Script Type, 9011 , "));
  EXPECT_EQ(fs::file_size(pal::NativePath{kDatalog}.c_str()), kOldSize + 1 + record.size()) << "1 for the line end";
  EXPECT_EQ(runScript(kShutDown), 1U);
}

// A script that the sensor cannot run, as when it is disabled, names its failure in the datalog as any failing bin.
TEST_F(StationTest, AScriptOnADisabledSensorNamesItsFailure) {
  start("factory-area");
  ASSERT_OK(request(qeb::QRC_ENABLE_SENSOR, 0));
  EXPECT_EQ(runScript(9011), QEB_SNSR_TEST_BIN_INTERNAL);
  const std::string datalog = readFile(kDatalog);
  EXPECT_THAT(datalog, testing::ContainsRegex("\n\\*\\*FAIL\\*\\* [^\n]+\n")) << datalog;
  EXPECT_THAT(datalog, HasSubstr("Bin, 2, **FAIL**")) << datalog;
  ASSERT_OK(request(qeb::QRC_ENABLE_SENSOR, 1));
  EXPECT_EQ(runScript(kShutDown), 1U);
}

}  // namespace
}  // namespace test
