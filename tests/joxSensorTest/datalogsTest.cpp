// What a station finds in the datalogs and their copies after each kind of request.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The images that a run left in /data.
std::vector<std::string> imagesLeft() {
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator{pal::NativePath{"/data"}.c_str()}) {
    if (file.path().extension() == ".bmp") names.push_back(file.path().filename());
  }
  std::ranges::sort(names);
  return names;
}

// A generic id writes what the script that it runs writes, as its own id would: the copy of the datalog is this unit's
// record, or goes with the datalog, and no numbered images are made. No earlier unit's copy stays beside the run.
TEST_F(StationTest, AGenericIdWritesWhatItsScriptWrites) {
  constexpr uint32_t kImages = QEB_SNSR_TEST_LOG_FILE | QEB_SNSR_TEST_LOG_FRAMES | QEB_SNSR_TEST_LOG_IMAGES;
  start("factory-area");
  const std::string copy = pal::NativePath{kCopy}.c_str();
  for (const uint32_t options : {uint32_t{QEB_SNSR_TEST_LOG_FILE}, kAppend, 0U, kImages}) {
    ASSERT_EQ(runScript(9011, QEB_SNSR_TEST_LOG_FILE, 0, 2), 1U);
    ASSERT_EQ(runScript(9011, options, 0, 3), 1U);
    const std::vector<std::string> explicitImages = imagesLeft();
    for (const uint32_t generic : {11U, 14U}) {
      SCOPED_TRACE("generic " + std::to_string(generic) + ", options " + std::to_string(options));
      ASSERT_EQ(runScript(9011, QEB_SNSR_TEST_LOG_FILE, 0, 2), 1U);
      ASSERT_EQ(runScript(generic, options, 0, 3), 1U);
      EXPECT_EQ(imagesLeft(), explicitImages);
      if ((options & QEB_SNSR_TEST_LOG_FILE) == 0) {
        EXPECT_FALSE(fs::exists(copy)) << "an earlier unit's copy stayed:\n" << readFile(kCopy).substr(0, 120);
        continue;
      }
      const std::string record = readFile(kCopy);
      EXPECT_TRUE(record.find("START PART TESTING, Unit, 3\n") != std::string::npos &&
                  record.find("Unit, 2") == std::string::npos)
          << "the copy is not unit 3's record alone:\n"
          << record.substr(0, 120);
      EXPECT_TRUE(readFile(kDatalog).ends_with(record));
    }
  }
  EXPECT_EQ(runScript(kShutDown), 1U);
}

// The folder of the copies on a small disk of its own, for as long as this lives.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder) : folder_{folder} {
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

  // Fills the disk but for that many bytes. False if it stopped for another cause than a full disk.
  bool fill(off_t room) {
    const std::string filler = folder_ + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(512, 'x');
    ssize_t written = 0;
    while ((written = write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = written < 0 && errno == ENOSPC;
    struct stat status {};
    const bool left = fstat(fd, &status) == 0 && ftruncate(fd, std::max<off_t>(0, status.st_size - room)) == 0;
    close(fd);
    return full && left;
  }
  void empty() { fs::remove(folder_ + "/filler"); }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// A copy that finds no room leaves no earlier unit's copy in its place: the unit keeps its bin and its datalog, which
// names the copy that could not be written.
TEST_F(StationTest, ACopyWithoutRoomLeavesNoEarlierUnitsCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount the small disk";
  start("factory-area");
  const std::string folder = pal::NativePath{"/data/log"}.c_str();
  fs::create_directories(folder);
  SmallDisk disk{folder};
  ASSERT_TRUE(disk.mounted()) << "no tmpfs could be mounted at " << folder;
  const struct {
    uint32_t options;
    off_t room;
  } kCases[] = {{QEB_SNSR_TEST_LOG_FILE, 0}, {kAppend, 0}, {kAppend, 4096}};
  for (const auto& [options, room] : kCases) {
    SCOPED_TRACE("options " + std::to_string(options) + ", room " + std::to_string(room));
    ASSERT_EQ(runScript(9011, QEB_SNSR_TEST_LOG_FILE, 0, 2), 1U);
    ASSERT_THAT(readFile(kCopy), HasSubstr("Unit, 2"));
    ASSERT_TRUE(disk.fill(room));
    EXPECT_EQ(runScript(9011, options, 0, 3), 1U);
    const std::string datalog = readFile(kDatalog);
    EXPECT_NE(datalog.find("START PART TESTING, Unit, 3\n"), std::string::npos);
    EXPECT_NE(datalog.find("Unable to copy Datalog to File: /data/log/TrvSnsrTest.log\n"), std::string::npos);
    if (fs::exists(pal::NativePath{kCopy}.c_str())) {
      EXPECT_EQ(readFile(kCopy).find("Unit, 2"), std::string::npos) << "an earlier unit's copy stayed";
    }
    disk.empty();
  }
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
