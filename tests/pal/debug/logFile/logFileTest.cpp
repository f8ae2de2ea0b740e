#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

using Line = std::tuple<bool, uint32_t, uint32_t>;  // in the Android log, writer, number

// What a writer's whole line, as the console or the Android log has it, says; nothing for any other text. The console
// puts the time in front (MM-DD-YYYY  HH:MM:SS:mmm  :), the Android log its priority and tag; both, the thread.
std::optional<Line> writersLine(const std::string& line) {
  constexpr std::string_view kMarker = ":mod:0:WARNING:writeLines writer ";
  constexpr std::string_view kStamp = "00-00-0000  00:00:00:000  :";
  constexpr std::string_view kAndroid = "W/TorvalineLIB: ";
  const size_t marker = line.find(kMarker);
  uint32_t writer = 0;
  uint32_t number = 0;
  if (marker == line.npos || std::sscanf(line.data() + marker + kMarker.size(), "%u line %u", &writer, &number) != 2 ||
      line.substr(marker + kMarker.size()) != std::to_string(writer) + " line " + std::to_string(number)) {
    return std::nullopt;
  }
  const std::string_view head = std::string_view{line}.substr(0, marker);
  const size_t thread = head.find_last_not_of("0123456789ABCDEF") + 1;
  const std::string_view before = head.substr(0, thread);
  if (thread == head.size()) return std::nullopt;
  if (before == kAndroid) return Line{true, writer, number};
  const bool stamped = before.size() == kStamp.size() && std::ranges::equal(before, kStamp, [](char got, char shape) {
                         return shape == '0' ? std::isdigit(static_cast<unsigned char>(got)) != 0 : got == shape;
                       });
  return stamped ? std::optional<Line>{Line{false, writer, number}} : std::nullopt;
}

// How often each line of the writers came in a log's text; with the first of the other lines that is neither a
// writer's whole line, nor the first line of a full log, nor a filler of x's.
struct Tally {
  std::map<Line, uint32_t> times;
  std::string strange;

  void add(std::istream& text) {
    for (std::string line; std::getline(text, line);) {
      if (const auto found = writersLine(line)) {
        ++times[*found];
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
