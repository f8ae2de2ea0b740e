/*
 * Exercises the persistent settings, one text file of keys and values, by writing through the
 * library and then comparing the file's text, its mode and what reads return. Further tests
 * disturb the write on its way to the disk: with a full disk, failing allocations, other threads,
 * other processes, or a forked writer that ends just before its fsync or rename. The wrapped
 * system calls and gKillAt work together for that last case. After each disturbance the old
 * settings must still be readable whole, and a draft may stay beside them only while its writer
 * lives or until the next read or write.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <numeric>
#include <sstream>
#include <thread>

#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"
#include "tests/support/hostTest.h"

using pal::kKeySensor;
using pal::Setting;
using test::readFile;
using test::writeFile;

namespace {

// A forked writer is killed just before the n-th call of one kind that changes the disk.
enum class Call { kNone, kFsync, kRename };
// Set only in a forked child, whose copy of the variable is its own. In the parent it stays kNone,
// which no wrapper passes to reach, so the parent's own writes run through.
Call gKillAt = Call::kNone;
constexpr int kKilled = 9;

// _exit runs no destructors and flushes no streams, so an unfinished draft stays on the disk as a
// killed process would leave it.
void reach(Call call) {
  if (call == gKillAt) _exit(kKilled);
}

}  // namespace

extern "C" {
// The linker's wrap option sends calls of fsync and rename to the __wrap_ functions and binds the
// __real_ names to the C library's own. Without that option for both symbols these declarations do
// not link.
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int fd) {
  reach(Call::kFsync);
  return __real_fsync(fd);
}
int __wrap_rename(const char* from, const char* to) {
  reach(Call::kRename);
  return __real_rename(from, to);
}
}

namespace {

constexpr char kPath[] = "/data/quillmar/QuillmarPersistentData";
constexpr Setting kClock{kKeySensor, "spiClock", 9600};

using Settings = test::HostTest;

TEST_F(Settings, AreStoredAsPrivateText) {
  EXPECT_EQ(kClock.read(), 9600U);
  ASSERT_OK(kClock.write(12000));
  ASSERT_OK((Setting{pal::kKeyCapture, "mode", 0}.write(0xFFFFFFFF)));
  // The number in brackets is the length of the value's text, not the value: 12000 has 5
  // characters, and 0xFFFFFFFF is stored as the 10 digits of 4294967295.
  EXPECT_EQ(readFile(kPath),
            "[SOFTWARE\\Quillmar\\Sensor]\nspiClock[5]\n12000\n[SOFTWARE\\Quillmar\\Capture]\nmode[10]\n4294967295\n");
  EXPECT_EQ((Setting{pal::kKeyRoot, "MODE", 0}.read()), 0xFFFFFFFF) << "a get searches sub-keys, in either case";

  struct stat status;
  ASSERT_EQ(stat(pal::NativePath{kPath}.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST_F(Settings, NamesThatBeginAlikeAreDifferentValues) {
  constexpr Setting kShorter{kKeySensor, "spi", 0};
  ASSERT_OK(kClock.write(1));
  ASSERT_OK(kShorter.write(2));
  // Case does not tell names apart, so this replaces the 1 under spiClock with 3. Length does:
  // removing spiC below succeeds but must touch neither spi nor spiClock.
  ASSERT_OK((Setting{kKeySensor, "SPICLOCK", 0}.write(3)));
  ASSERT_OK(palRemovePersistentDataValue(kKeySensor, "spiC"));
  EXPECT_EQ(kClock.read(), 3U);
  EXPECT_EQ(kShorter.read(), 2U);
  ASSERT_OK(palRemovePersistentDataValue(kKeySensor, "spiClock"));
  EXPECT_EQ(kClock.read(), 9600U);
}

TEST_F(Settings, AChangeGoesToTheKeyOfThatVeryName) {
  constexpr char kSensorClock[] = "[SOFTWARE\\Quillmar\\Sensor]\nspiClock[4]\n9601\n";
  constexpr Setting kRootClock{pal::kKeyRoot, "spiClock", 1};
  writeFile(kPath, kSensorClock);
  // The root key's name is the beginning of the sensor key's name. A change that matched keys as
  // loosely as a read does would overwrite the sensor's 9601 instead of adding a section.
  ASSERT_OK(kRootClock.write(2));
  EXPECT_EQ(readFile(kPath), std::string{kSensorClock} + "[SOFTWARE\\Quillmar]\nspiClock[1]\n2\n");
  EXPECT_EQ(kClock.read(), 9601U);
  EXPECT_EQ(kRootClock.read(), 2U) << "its own key comes before the longer ones";

  ASSERT_OK(palRemovePersistentDataValue(pal::kKeyRoot, "spiClock"));
  EXPECT_EQ(readFile(kPath), std::string{kSensorClock} + "[SOFTWARE\\Quillmar]\n");
  // The same two sections in the other order: the removal now meets a spiClock under the shorter
  // key first and must pass it by. The emptied section keeps its heading.
  writeFile(kPath, std::string{"[SOFTWARE\\Quillmar]\nspiClock[1]\n2\n"} + kSensorClock);
  ASSERT_OK(palRemovePersistentDataValue(kKeySensor, "spiClock"));
  EXPECT_EQ(readFile(kPath), "[SOFTWARE\\Quillmar]\nspiClock[1]\n2\n[SOFTWARE\\Quillmar\\Sensor]\n");
}

TEST_F(Settings, MalformedLinesCostOnlyThemselves) {
  writeFile(kPath, "orphan[1]\n1\n[K]\r\nbad[-1]\nopen[3\ncut[2]\r\n1234\r\nempty[0]\n\nlong[300]\n" +
                       std::string(300, '7') + "\nlast[2]\r\n-5\r\n");
  // The default is 99, so a 0 means that the entry was found but held no usable text, and 99 that
  // it was not taken at all. The orphan stands before any key, cut[2] takes only the first two
  // characters of 1234, and 300 characters are too long. The entry after them still reads as -5,
  // so the reader finds its place again.
  const std::pair<const char*, int32_t> expected[] = {{"orphan", 99}, {"bad", 0},   {"open", 0}, {"cut", 12},
                                                      {"empty", 0},   {"long", 99}, {"last", -5}};
  for (const auto& [name, value] : expected) EXPECT_EQ((Setting<int32_t>{"K", name, 99}.read()), value) << name;
}

TEST_F(Settings, TextAndBytesRespectTheCallersRoom) {
  test::ByteVector stored(4096), read(4096);
  std::iota(stored.begin(), stored.end(), 0);
  ASSERT_OK(palSetPersistentDataBinaryValue("K", "bytes", stored.data(), stored.size()));
  // The default has length 0, so a missing value has nothing to fall back on and ends in an error.
  // The size is taken by value because the call receives a pointer to it.
  const auto get = [&](const char* name, uint32_t size) {
    return palGetPersistentDataBinaryValue("K", name, stored.data(), 0, read.data(), &size);
  };
  EXPECT_EQ(get("bytes", 4095), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(get("missing", 4096), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_OK(get("bytes", 4096));
  EXPECT_EQ(read, stored);

  ASSERT_OK(palSetPersistentDataStringValue("K", "text", "stored", 6));
  char text[7];
  // The six characters of the stored text need a seventh byte for the terminator. With room for 6
  // the caller gets an error and the default in its buffer, not a shortened text.
  uint32_t size = 6;
  EXPECT_EQ(palGetPersistentDataStringValue("K", "text", "no", 3, text, &size), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_STREQ(text, "no");
  size = 7;
  EXPECT_OK(palGetPersistentDataStringValue("K", "text", "no", 3, text, &size));
  EXPECT_STREQ(text, "stored");
}

TEST_F(Settings, AKeyOfTheWrongLengthIsNotReplacedByTheDefault) {
  static constexpr uint8_t kDefault[] = {1, 2};
  constexpr pal::BytesSetting kSeed{"K", "seed", kDefault};
  uint8_t seed[2];
  EXPECT_OK(kSeed.read(seed));
  EXPECT_EQ(test::toHex(seed), "0102");
  // The two hex digits AB make one byte where the setting holds two. The default serves only a
  // seed that is absent; putting it in place of a damaged one would hide the damage.
  writeFile(kPath, "[K]\nseed[2]\nAB\n");
  EXPECT_EQ(kSeed.read(seed), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
}

TEST_F(Settings, AFailedChangeLeavesTheFileAsItWas) {
  ASSERT_OK(kClock.write(1));
  const std::string before = readFile(kPath);

  rlimit unlimited;
  getrlimit(RLIMIT_FSIZE, &unlimited);
  // Only the soft limit drops to 10 bytes, so the process may raise it again afterwards. Growing a
  // file beyond it raises SIGXFSZ, which would end the test; once that is ignored, the write fails
  // with an error, as on a full disk.
  const rlimit fullDisk{10, unlimited.rlim_max};
  std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &fullDisk);
  const qebResult_t onFullDisk = kClock.write(2);
  setrlimit(RLIMIT_FSIZE, &unlimited);
  EXPECT_EQ(onFullDisk, QEB_RESULT_SYS_FILE_WRITE_FAILED);

  // Each round lets the allocation fail one step later, until a write finishes before the n-th one
  // is reached. The file is compared at the top of the round, before the failure is armed, so the
  // last, successful write is not held against the old text.
  for (uint32_t n = 1;; ++n) {
    EXPECT_EQ(readFile(kPath), before);
    const test::FailingAllocation failing{n};
    const qebResult_t result = Setting{"New", "value", 0}.write(2);
    EXPECT_EQ(result, failing.struck() ? QEB_RESULT_SYS_OUT_OF_MEMORY : QEB_RESULT_OK);
    if (!failing.struck()) break;
  }
}

TEST_F(Settings, ConcurrentChangesAreAllKept) {
  const char* const names[] = {"a", "b", "c", "d"};
  {
    // Each thread counts under a name of its own, so read-then-write needs no lock here. The names
    // share one file, though, and a writer that put back a stale copy would leave another's count
    // below 25. The end of the block joins the threads before the counts are read.
    std::vector<std::jthread> writers;
    for (const char* name : names) {
      writers.emplace_back([counter = Setting{"K", name, 0}] {
        for (int i = 0; i < 25; ++i) counter.write(counter.read() + 1);
      });
    }
  }
  for (const char* name : names) EXPECT_EQ((Setting{"K", name, 0}.read()), 25U);
}

// Another process (a tool beside the service) may change settings at the same time. Either of two changes may be lost,
// but a reader never meets a file that one of them left half written, and neither writer is told that it failed.
TEST_F(Settings, WritersInTwoProcessesNeverLeaveAHalfFile) {
  const test::ByteVector pairing(4096, 0xA5);
  ASSERT_OK(palSetPersistentDataBinaryValue("K", "pairing", pairing.data(), pairing.size()));

  // Text still buffered at a fork is copied into the child and could be printed twice.
  std::fflush(nullptr);
  std::vector<pid_t> writers;
  for (const char* name : {"a", "b"}) {
    const pid_t child = fork();
    if (child == 0) {
      const Setting counter{"K", name, 0};
      for (uint32_t i = 0; i < 100; ++i) {
        if (counter.write(i) != QEB_RESULT_OK) _exit(1);
      }
      _exit(0);
    }
    ASSERT_GT(child, 0);
    writers.push_back(child);
  }

  // The one-byte default cannot equal the 4096 bytes expected, so a file in which the pairing is
  // missing counts as half written, just like one in which it is cut short.
  const auto pairingIsWhole = [&pairing] {
    const uint8_t none = 0;
    test::ByteVector read(pairing.size());
    uint32_t size = static_cast<uint32_t>(read.size());
    return palGetPersistentDataBinaryValue("K", "pairing", &none, 1, read.data(), &size) == QEB_RESULT_OK &&
           read == pairing;
  };
  // WNOWAIT leaves an ended child to be collected by the waitpid below. With WNOHANG and no child
  // ended, si_pid stays 0, so this holds until the first of the two writers ends.
  const auto writing = [] {
    siginfo_t ended{};
    return waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
  };
  uint32_t halfFiles = 0;
  while (writing()) halfFiles += pairingIsWhole() ? 0 : 1;
  for (const pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  EXPECT_EQ(halfFiles, 0U);
  EXPECT_TRUE(pairingIsWhole());
}

// The files beside the settings that bear their name, such as a writer's draft.
std::vector<std::string> besideTheSettings() {
  const std::filesystem::path settings{pal::NativePath{kPath}.c_str()};
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator{settings.parent_path()}) {
    const std::string name = entry.path().filename();
    // A draft's name begins with that of the settings file, which is itself left out.
    if (name != settings.filename() && name.starts_with(settings.filename().string())) found.push_back(name);
  }
  return found;
}

// Gives kKilled if the child reached the chosen call, 0 or 1 if its write ended first with success
// or failure, and -1 if a signal ended it.
int exitOfWriterKilledAt(Call call) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    gKillAt = call;
    _exit(kClock.write(2) == QEB_RESULT_OK ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A draft is a whole copy of the settings, pairing keys and all. One that a killed writer left is removed by the next
// start, which reads the settings, or by the next write.
TEST_F(Settings, AWriterKilledBeforeItsRenameLeavesNoCopyForLong) {
  const test::ByteVector pairing(64, 0xA5);
  ASSERT_OK(palSetPersistentDataBinaryValue("K", "pairing", pairing.data(), pairing.size()));
  ASSERT_OK(kClock.write(1));
  const struct {
    Call killedAt;
    bool nextWrites;
  } cases[] = {{Call::kFsync, false}, {Call::kRename, false}, {Call::kFsync, true}, {Call::kRename, true}};
  for (const auto& [killedAt, nextWrites] : cases) {
    SCOPED_TRACE(testing::Message() << "killed at " << static_cast<int>(killedAt) << ", then a write " << nextWrites);
    ASSERT_EQ(exitOfWriterKilledAt(killedAt), kKilled);
    EXPECT_EQ(besideTheSettings().size(), 1U) << "the draft, until the next start";
    // Without a write, the read below is what has to clear the draft away. It must also return 1:
    // the child's 2 lay only in the draft, which was never renamed.
    if (nextWrites) {
      ASSERT_OK(kClock.write(1));
    }
    EXPECT_EQ(kClock.read(), 1U);
    EXPECT_THAT(besideTheSettings(), testing::IsEmpty());

    const uint8_t none = 0;
    test::ByteVector read(pairing.size());
    uint32_t size = static_cast<uint32_t>(read.size());
    EXPECT_OK(palGetPersistentDataBinaryValue("K", "pairing", &none, 1, read.data(), &size));
    EXPECT_EQ(read, pairing);
  }
}

// A writer in another process that is still at work keeps its draft, and its change.
TEST_F(Settings, ADraftThatAWriterHoldsIsLeftToIt) {
  // The pipes fix the order: the child opens its draft and reports, the parent then writes and
  // reads the settings, and only after that may the child commit.
  int toWriter[2];
  int toParent[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(toParent), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    pal::AtomicFile file{kPath};
    std::fputs("[K]\nheld[1]\n7\n", file.stream());
    char go = 0;
    const bool told = write(toParent[1], "r", 1) == 1 && read(toWriter[0], &go, 1) == 1;
    _exit(told && file.commit() == QEB_RESULT_OK ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  // This write meets a draft whose owner is alive. It must neither fail nor remove it, or the
  // child's commit would have nothing to put in place.
  EXPECT_OK(kClock.write(5));
  EXPECT_EQ(kClock.read(), 5U);
  EXPECT_EQ(besideTheSettings().size(), 1U) << "the writer's draft";
  ASSERT_EQ(write(toWriter[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child commits last, so its text is the one found here.
  EXPECT_EQ((Setting{"K", "held", 0}.read()), 7U);
  for (const int fd : {toWriter[0], toWriter[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace

namespace {

constexpr unsigned kNoWaitSeconds = 20;

// The log's lines that name the path, each counted once although the log writes it in two forms.
size_t linesNaming(const std::string& log, const std::string& path) {
  // The words after the path matter: the settings' path is also the beginning of a draft's path,
  // and without them a line about the draft would count for both.
  std::istringstream lines{log};
  size_t found = 0;
  for (std::string line; std::getline(lines, line);)
    found += line.starts_with("E/") && line.find(path + " is ") != std::string::npos;
  return found;
}

// What others may leave at the name of the settings or of a draft of them. None of it is read, followed or written
// through, and each is named once however often it is met. A write puts the settings in place of a FIFO or a symlink,
// whose target stays as it was, but it cannot replace a directory.
TEST_F(Settings, WhatIsNotAFileIsNeitherReadNorFollowedNorWaitedOn) {
  pal::initDebugModule(pal::kSystemGeneral, "pal");
  const std::string settings{pal::NativePath{kPath}.c_str()};
  const std::string outside = root() + "/outside";
  // Valid settings with a value of their own: a read that followed the symlink would return 1234
  // instead of the default 9600.
  constexpr char kOutsideText[] = "[SOFTWARE\\Quillmar\\Sensor]\nspiClock[4]\n1234\n";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string name;  // where it lies
    bool writable;
  } cases[] = {
      {"a symlink to a file", [&] { std::filesystem::create_symlink(outside, settings); }, settings, true},
      {"a dangling symlink", [&] { std::filesystem::create_symlink(root() + "/nowhere", settings); }, settings, true},
      {"a directory", [&] { std::filesystem::create_directory(settings); }, settings, false},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0); }, settings, true},
      {"a FIFO at a draft's name", [&] { ASSERT_EQ(mkfifo((settings + pal::kDraftMark + "AbC123").c_str(), 0600), 0); },
       settings + pal::kDraftMark + "AbC123", true},
  };
  for (const auto& [what, plant, name, writable] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(settings);
    writeFile(outside, kOutsideText);
    plant();
    // Opening a FIFO normally blocks until someone opens its other end, and here nobody does. The
    // watchdog bounds such a wait.
    const test::Watchdog watchdog{kNoWaitSeconds};
    // Only what this case adds to the log is searched. The two reads that follow must together add
    // one line, not two.
    const size_t before = log().size();
    const bool isTheSettings = name == settings;
    EXPECT_EQ(kClock.read(), 9600U) << "read as no settings";
    EXPECT_EQ(kClock.read(), 9600U);
    EXPECT_EQ(linesNaming(log().substr(before), name), 1U) << log().substr(before);

    EXPECT_EQ(kClock.write(7), writable ? QEB_RESULT_OK : QEB_RESULT_SYS_FILE_WRITE_FAILED);
    EXPECT_EQ(readFile(outside), kOutsideText) << "nothing written through";
    // Creating a file through the dangling symlink would have made its target.
    EXPECT_FALSE(std::filesystem::exists(root() + "/nowhere"));
    EXPECT_EQ(std::filesystem::is_directory(settings), !writable);
    if (writable) {
      EXPECT_TRUE(std::filesystem::is_regular_file(settings));
      EXPECT_EQ(kClock.read(), 7U);
    }
    // Only the FIFO at the draft's name is still one after the write. At the settings' own name a
    // FIFO has been replaced by a regular file, and the other cases never had one.
    EXPECT_EQ(std::filesystem::is_fifo(name), !isTheSettings) << "what is not a draft stays";
    // The removal at the start of each round covers only the settings' own path, so the planted
    // draft goes here.
    std::filesystem::remove(settings + pal::kDraftMark + "AbC123");
  }
}

// A file that others could read, such as one copied in, holds a pairing all the same.
TEST_F(Settings, AreMadePrivateWhenRead) {
  const std::string settings{pal::NativePath{kPath}.c_str()};
  writeFile(kPath, "[SOFTWARE\\Quillmar\\Sensor]\nspiClock[4]\n1234\n");
  // The mode is set explicitly, since the one a new file gets depends on the umask. The read is
  // the only library call before the mode is checked, so the read itself has to tighten it.
  ASSERT_EQ(chmod(settings.c_str(), 0644), 0);
  EXPECT_EQ(kClock.read(), 1234U);
  struct stat status {};
  ASSERT_EQ(stat(settings.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

}  // namespace
