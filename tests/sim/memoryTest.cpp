#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sim/core/memory.h"
#include "tests/support/hostTest.h"

namespace {

// A forked save is killed just before it renames its draft.
bool gKillAtRename = false;
constexpr int kKilled = 9;

}  // namespace

// The simulator is a library of its own, whose call this one stands in for.
#pragma GCC visibility push(default)
extern "C" int rename(const char* from, const char* to) noexcept {
  if (gKillAtRename) _exit(kKilled);
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}
#pragma GCC visibility pop

namespace sim {
namespace {

using MemoryFile = test::HostTest;

// Two runs on one root may save the unit's state at the same moment. Each save replaces the file whole, and leaves
// nothing else beside it.
TEST_F(MemoryFile, SavesAtOnceEachReplaceItWhole) {
  const std::string folder = root() + "/units";
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/unit.state";
  std::atomic<int> failures = 0;
  const auto saveOften = [&](uint32_t touchNumber) {
    Memory memory{.partitions = defaultPartitions(), .touchNumber = touchNumber};
    for (int i = 0; i < 300; ++i) {
      try {
        saveMemory(memory, path);
      } catch (const std::runtime_error&) {
        ++failures;
      }
    }
  };
  {
    std::jthread first{saveOften, 1};
    std::jthread second{saveOften, 2};
  }
  EXPECT_EQ(failures, 0);
  const auto saved = loadMemory(path);
  ASSERT_TRUE(saved);
  EXPECT_THAT(saved->touchNumber, testing::AnyOf(1U, 2U));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder}, {}), 1);
}

TEST_F(MemoryFile, AFailedSaveLeavesNoDraft) {
  const std::string folder = root() + "/units";
  std::filesystem::create_directories(folder + "/unit.state");  // which no file can replace
  EXPECT_THROW(saveMemory(Memory{}, folder + "/unit.state"), std::runtime_error);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{folder}, {}), 1);
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator{folder}) names.push_back(entry.path().filename());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// The state holds the unit's key, so only its owner may read it, also in the draft that a kill leaves. The next start
// or save removes that draft.
TEST_F(MemoryFile, IsPrivateAndAKilledSaveLeavesNoDraftForLong) {
  const std::string folder = root() + "/units";
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/unit.state";
  const Memory memory{.psk = Bytes(32, 0x5A), .partitions = defaultPartitions()};
  saveMemory(memory, path);
  EXPECT_EQ(modeOf(path), 0600U);

  for (const bool nextSaves : {false, true}) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      gKillAtRename = true;
      saveMemory(memory, path);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled);
    const auto names = namesIn(folder);
    ASSERT_EQ(names.size(), 2U);
    for (const std::string& name : names) EXPECT_EQ(modeOf(folder + "/" + name), 0600U) << name;

    if (nextSaves) saveMemory(memory, path);
    const auto loaded = loadMemory(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->psk, memory.psk);
    EXPECT_THAT(namesIn(folder), testing::ElementsAre("unit.state")) << "then a save " << nextSaves;
  }
}

// Something other than a file at the state's name is damage: a symlink is not followed, and a FIFO that nobody writes
// is not waited on, neither there nor at a draft's name, where it stays. A folder is damage too.
TEST_F(MemoryFile, WhatIsNotAFileIsNeitherFollowedNorWaitedOn) {
  constexpr unsigned kNoWaitSeconds = 20;
  const std::string folder = root() + "/units";
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/unit.state";
  const std::string elsewhere = root() + "/other.state";
  saveMemory(Memory{.partitions = defaultPartitions(), .touchNumber = 5}, elsewhere);
  const test::Watchdog watchdog{kNoWaitSeconds};

  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_THROW(loadMemory(path), std::runtime_error);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(elsewhere, path);
  EXPECT_THROW(loadMemory(path), std::runtime_error);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_THROW(loadMemory(path), std::runtime_error);
  std::filesystem::remove(path);

  const std::string draftName = path + ".77.1.new";
  ASSERT_EQ(mkfifo(draftName.c_str(), 0600), 0);
  saveMemory(Memory{.partitions = defaultPartitions(), .touchNumber = 6}, path);
  const auto loaded = loadMemory(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->touchNumber, 6U);
  EXPECT_TRUE(std::filesystem::is_fifo(draftName));
}

}  // namespace
}  // namespace sim
