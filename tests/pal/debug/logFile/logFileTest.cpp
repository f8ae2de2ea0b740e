#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "pal/debug/palTrace.h"
#include "tests/support/hostTest.h"
#include "tests/support/systemCalls.h"

namespace {

DbgInfo_t gModule;
constexpr pal::TraceSystem kSystem{&gModule, 0x10};

void writeLines(uint32_t writer, uint32_t count) {
  const pal::Log log{kSystem};
  for (uint32_t i = 0; i < count; ++i) log.warn("writer %d line %d\n", writer, i);
}

// How often each line of the writers came in a log's text, by sink, writer and number; with the first of the other
// lines that is neither a writer's whole line nor a filler of x's.
struct Tally {
  std::map<std::tuple<bool, uint32_t, uint32_t>, uint32_t> times;  // (in the Android log, writer, line)
  std::string strange;

  void add(std::istream& text) {
    static const std::regex console{
        R"(\d\d-\d\d-\d{4}  \d\d:\d\d:\d\d:\d{3}  :[0-9A-F]+:mod:0:WARNING:writeLines writer (\d) line (\d+))"};
    static const std::regex android{R"(W/TorvalineLIB: [0-9A-F]+:mod:0:WARNING:writeLines writer (\d) line (\d+))"};
    for (std::string line; std::getline(text, line);) {
      std::smatch match;
      const bool inConsole = std::regex_match(line, match, console);
      if (inConsole || std::regex_match(line, match, android)) {
        ++times[{!inConsole, std::stoul(match[1]), std::stoul(match[2])}];
      } else if (strange.empty() && line.find_first_not_of('x') != line.npos &&
                 line != "the first line of a full log") {
        strange = line;
      }
    }
  }
  // The writer's lines that did not come exactly once in each sink.
  std::string missed(uint32_t writer, uint32_t lines) const {
    std::string text;
    for (uint32_t i = 0; i < lines; ++i) {
      for (const bool android : {false, true}) {
        const auto found = times.find({android, writer, i});
        if (found == times.end() || found->second != 1) text += std::to_string(i) + (android ? "A " : "C ");
      }
    }
    return text;
  }
};

class LogFile : public test::HostTest {
 protected:
  LogFile() { DbgInit(&gModule, "mod", nullptr, 0, DBG_DEFAULT_FLAGS, DBG_ALL_SYSTEMS); }

  std::string logPath(const char* name = "jox.log") const { return root() + "/" + name; }
};

// A line goes to the console and to the Android log, which the host keeps in one file that other processes may append
// to as well: each costs one write of the whole line, and the seek that tells how far the file has grown, so that it
// is moved aside at its bound. The file itself is looked at only now and then.
TEST_F(LogFile, ALineIsOneWriteInEachSink) {
  constexpr uint32_t kLines = 1000;
  const test::Calls calls = test::countCalls(
      [&] {
        writeLines(0, 1);  // opens the log
        return true;
      },
      [&] {
        writeLines(1, kLines);
        return true;
      });
  if (!calls.traced) GTEST_SKIP() << "the child cannot be traced here";
  RecordProperty("systemCalls", static_cast<int>(calls.total));
#if defined(SYS__llseek)
  const uint32_t seeks = calls.of(SYS__llseek) + calls.of(SYS_lseek);
#else
  const uint32_t seeks = calls.of(SYS_lseek);
#endif
  constexpr uint32_t kSinks = 2;
  const uint32_t writes = calls.of(SYS_writev) + calls.of(SYS_write);
  EXPECT_EQ(writes, kSinks * kLines) << calls.shown();
  EXPECT_LE(seeks, kSinks * kLines) << calls.shown();
  EXPECT_LE(calls.total - writes - seeks, kLines / 10) << calls.shown();

  std::istringstream text{log()};
  Tally tally;
  tally.add(text);
  EXPECT_EQ(tally.missed(1, kLines), "");
  EXPECT_EQ(tally.strange, "");
}

// A log that a person removes is left for a new one within a few milliseconds: the lines after that are not lost.
TEST_F(LogFile, ARemovedLogGivesWayToANewOne) {
  writeLines(0, 1);
  ASSERT_TRUE(std::filesystem::remove(logPath()));
  std::this_thread::sleep_for(std::chrono::milliseconds{50});
  writeLines(1, 1);
  std::istringstream text{log()};
  Tally tally;
  tally.add(text);
  EXPECT_EQ(tally.missed(1, 1), "");
  EXPECT_EQ(tally.strange, "");
}

// Two processes append to one log until it passes its bound: it is moved aside once, with no more than a line of each
// past the bound, and every line of both lands whole, once in each sink, in one of the two files.
TEST_F(LogFile, TwoProcessesMoveAFullLogAsideOnceAtItsBound) {
  constexpr uintmax_t kBound = uintmax_t{16} << 20;
  constexpr uintmax_t kRoom = 100 << 10;
  constexpr uint32_t kWriters = 2;
  constexpr uint32_t kLines = 1000;  // of each, about 200 bytes in the two sinks
  {
    std::ofstream seed{logPath(), std::ios::binary};
    seed << "the first line of a full log\n";
    const std::string filler(127, 'x');
    while (static_cast<uintmax_t>(seed.tellp()) + 128 <= kBound - kRoom) seed << filler << '\n';
  }
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t writers[kWriters];
  for (uint32_t writer = 0; writer < kWriters; ++writer) {
    writers[writer] = fork();
    if (writers[writer] == 0) {
      close(start[1]);
      char go = 0;
      const bool started = read(start[0], &go, 1) == 0;
      writeLines(writer, kLines);
      _exit(started ? 0 : 1);
    }
  }
  close(start[0]);
  close(start[1]);
  for (const pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const uintmax_t full = std::filesystem::file_size(logPath("jox.log.1"));
  constexpr uintmax_t kLongestLine = 256;
  EXPECT_GE(full, kBound);
  EXPECT_LT(full, kBound + kWriters * kLongestLine);
  EXPECT_LT(std::filesystem::file_size(logPath()), kWriters * kLines * 2 * kLongestLine);

  Tally tally;
  for (const char* name : {"jox.log.1", "jox.log"}) {
    std::ifstream file{logPath(name)};
    tally.add(file);
  }
  std::ifstream moved{logPath("jox.log.1")};
  std::string firstLine;
  std::getline(moved, firstLine);
  EXPECT_EQ(firstLine, "the first line of a full log");
  for (uint32_t writer = 0; writer < kWriters; ++writer) EXPECT_EQ(tally.missed(writer, kLines), "") << writer;
  EXPECT_EQ(tally.strange, "");
}

}  // namespace
