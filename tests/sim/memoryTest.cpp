#include <atomic>
#include <filesystem>
#include <thread>

#include "sim/core/memory.h"
#include "tests/support/hostTest.h"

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

}  // namespace
}  // namespace sim
