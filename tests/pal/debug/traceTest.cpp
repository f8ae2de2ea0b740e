/*
 * Makes nested traced calls and plain warnings, from one thread or many, then reads the log back
 * and compares its lines. The tests share one static module record, which the fixture initializes
 * again before each of them. Expected lines leave out the thread and the fixed prefix, so they
 * hold whichever thread wrote them. Notices that lack the module prefix, such as repeat counts,
 * are looked for in the raw log instead.
 */
#include <latch>
#include <sstream>
#include <thread>

#include "pal/debug/palTrace.h"
#include "tests/support/hostTest.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

DbgInfo_t gModule;
constexpr pal::TraceSystem kSystem{&gModule, 0x10};

qebResult_t inner() {
  pal::Trace trace{kSystem};
  trace.status("busy %d", 1);
  return trace.warn(QEB_RESULT_GEN_BUSY, "refused\n");
}

qebResult_t outer() {
  pal::Trace trace{kSystem};
  // inner() always fails, so this logs the error with the result's name and leaves outer() with
  // that result; the OK below is not reached.
  QEB_TRY_OR(trace, error, inner(), "inner failed with %s\n");
  return trace.leave(QEB_RESULT_OK);
}

class Tracing : public test::HostTest {
 protected:
  Tracing() { DbgInit(&gModule, "mod", nullptr, 0, DBG_DEFAULT_FLAGS, DBG_ALL_SYSTEMS); }

  // The module's lines in the Android log, each as its priority and what follows the prefix.
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    std::istringstream text{log()};
    for (std::string line; std::getline(text, line);) {
      const size_t prefix = line.find(":mod:0:");
      // The tag must start at index 1, right after the one-letter priority, and 7 is the length of
      // ":mod:0:". A line ending in ":mod:0:WARNING:f next" thus becomes "W WARNING:f next". The
      // parentheses below make ' ' join the string first; two chars would add up as integers.
      if (line.find("/TorvalineLIB: ") == 1 && prefix != line.npos)
        found.push_back(line[0] + (' ' + line.substr(prefix + 7)));
    }
    return found;
  }
};

TEST_F(Tracing, NestsCallsAndNamesResults) {
  // The variable has to be set while DbgInit runs and is removed at once, so that later tests
  // start without it. With these flags outer() gives seven lines, against three under the default
  // ones.
  setenv("QEBDBG_FLAGS_mod", "0x30F", 1);
  DbgInit(&gModule, "mod", nullptr, 0, DBG_DEFAULT_FLAGS, DBG_ALL_SYSTEMS);
  unsetenv("QEBDBG_FLAGS_mod");
  DbgSetLogLevel(6);
  outer();
  EXPECT_THAT(lines(),
              ElementsAre("V >:outer", "V >>:inner", "D STATUS:inner busy 1", "W WARNING:inner refused",
                          "V <<:inner -- QEB_RESULT_GEN_BUSY", "E ERROR:outer inner failed with QEB_RESULT_GEN_BUSY",
                          "V <:outer -- QEB_RESULT_GEN_BUSY"));
}

TEST_F(Tracing, LevelsAndSystemsChooseTheLines) {
  const auto linesAt = [&](uint32_t level) {
    // The log keeps growing through the test, so each call counts only what it added. Identical
    // runs of lines are folded after the second, so one more call at the end would add nothing.
    const size_t before = lines().size();
    DbgSetLogLevel(level);
    outer();
    return lines().size() - before;
  };
  EXPECT_EQ(linesAt(0), 0U);
  EXPECT_EQ(linesAt(2), 1U);
  EXPECT_EQ(linesAt(12), 1U) << "an unknown level changes nothing";
  EXPECT_EQ(linesAt(6), 3U);
  DbgSetSystems(&gModule, ~kSystem.bit);
  EXPECT_EQ(linesAt(6), 2U) << "errors and warnings belong to no system";
}

TEST_F(Tracing, AnOverlongLineIsCutAndTheNextIsWhole) {
  pal::Log{kSystem, "f"}.warn("%s\n", std::string(2000, 'x').c_str());
  pal::Log{kSystem, "f"}.warn("next\n");
  EXPECT_THAT(log(), HasSubstr("TPI_DbgPrintf message too big"));
  // The notice about the size carries no module prefix, so just the two warnings are found here.
  EXPECT_THAT(lines(), ElementsAre(testing::StartsWith("W WARNING:f xxx"), "W WARNING:f next"));
}

TEST_F(Tracing, MoreThreadsThanSlotsKeepTheirLinesWhole) {
  constexpr int kThreads = 40;
  std::latch allInside{kThreads};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        DbgIncLevel();
        // Nobody goes on until all 40 threads have raised their level, so none can finish early
        // and make room for another. The closing brace of the block joins them before the log is
        // read.
        allInside.arrive_and_wait();
        pal::Log{kSystem, "f"}.warn("%s %d\n", "whole", 7);
        DbgDecLevel();
      });
    }
  }
  EXPECT_EQ(lines(), std::vector<std::string>(kThreads, "W WARNING:f whole 7"));
}

TEST_F(Tracing, TheBreakBitAndAssertionsStopTheProcess) {
  DbgSetFlags(&gModule, DBG_DEFAULT_FLAGS | DBG_BREAK_ON_ERROR);
  // The statement runs in a child process, so the test itself lives on and can read below what the
  // child wrote to the log.
  EXPECT_DEATH(outer(), "");
  EXPECT_DEATH(QEB_ASSERT(root().empty()), "");
  EXPECT_THAT(log(), HasSubstr("ASSERT(root().empty()) -- "));
}

// A line that comes again and again is written twice and then counted, with the count before the thread's next other
// line; so is a cycle of a few lines, such as a poll's.
TEST_F(Tracing, CountsALineOrACycleOfLinesThatComesAgain) {
  const pal::Log f{kSystem, "f"};
  for (int i = 0; i < 1000; ++i) f.warn("again\n");
  f.warn("other\n");
  for (int i = 0; i < 500; ++i) {
    f.warn("ask\n");
    f.warn("%s\n", "no");
    f.warn("wait\n");
  }
  // This begins a 501st round that "done" breaks off. It is therefore not written but reported as
  // "the first 1 of them once more", after 500 - 2 = 498 counted rounds. The two "done" lines are
  // both written and leave nothing to count.
  f.warn("ask\n");
  f.warn("done\n");
  f.warn("done\n");
  f.warn("end\n");
  EXPECT_THAT(lines(), ElementsAre("W WARNING:f again", "W WARNING:f again", "W WARNING:f other", "W WARNING:f ask",
                                   "W WARNING:f no", "W WARNING:f wait", "W WARNING:f ask", "W WARNING:f no",
                                   "W WARNING:f wait", "W WARNING:f done", "W WARNING:f done", "W WARNING:f end"));
  EXPECT_THAT(log(), HasSubstr("W/TorvalineLIB: last line repeated 998 times\n"));
  EXPECT_THAT(log(), HasSubstr("W/TorvalineLIB: last 3 lines repeated 498 times, and the first 1 of them once more\n"));
  EXPECT_LT(log().size(), 4000U);
}

// Each thread's lines are its own: the same line from many threads is no repeat, and a thread's repeats are counted
// while others write between them.
TEST_F(Tracing, CountsEachThreadsRepeatsApart) {
  std::latch go{2};
  {
    std::jthread other{[&] {
      go.arrive_and_wait();
      for (int i = 0; i < 300; ++i) pal::Log{kSystem, "g"}.warn("tick\n");
      // A different line is what brings out the count of the 300 - 2 = 298 ticks held back.
      pal::Log{kSystem, "g"}.warn("stop\n");
    }};
    go.arrive_and_wait();
    for (int i = 0; i < 300; ++i) pal::Log{kSystem, "f"}.warn("tock\n");
    pal::Log{kSystem, "f"}.warn("stop\n");
  }
  const std::vector<std::string> written = lines();
  EXPECT_EQ(std::ranges::count(written, "W WARNING:g tick"), 2);
  EXPECT_EQ(std::ranges::count(written, "W WARNING:f tock"), 2);
  const std::string text = log();
  size_t counts = 0;
  for (size_t at = 0; (at = text.find("TorvalineLIB: last line repeated 298 times\n", at)) != text.npos; ++at) ++counts;
  EXPECT_EQ(counts, 2U);
}

TEST_F(Tracing, DumpsBytes) {
  DbgPrintData(&gModule, "AB\x01", 3, 0x20);
  // The three bytes leave 13 of the row's 16 places empty, at three columns each, plus two columns
  // before the text. The byte 0x01 shows as a dot.
  EXPECT_THAT(log(), HasSubstr("0020: 41 42 01 " + std::string(13 * 3 + 2, ' ') + "AB." + std::string(13, ' ') + "\n"));
}

}  // namespace
