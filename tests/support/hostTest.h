// What every test of the library stands on.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "pal/os/palBytes.h"
#include "pal/os/palMemory.h"

#define EXPECT_OK(call) EXPECT_EQ((call), QEB_RESULT_OK)
#define ASSERT_OK(call) ASSERT_EQ((call), QEB_RESULT_OK)

namespace test {

using ByteVector = std::vector<uint8_t>;

// Gives the test an empty phone of its own, and fails it if tracked memory is left when the fixture's members are gone.
// A failed test keeps its root, and says where it is.
class HostTest : public testing::Test {
 protected:
  HostTest();
  ~HostTest() override;

  const std::string& root() const { return root_; }
  // What the library has logged so far.
  std::string log() const;

 private:
  std::string root_;
  uint32_t blocksAtStart_;
};

// Whose allocations a FailingAllocation counts: the library's own, those that OpenSSL and SQLite make for it, or both.
enum class Allocator { kLibrary, kLibraries, kWithLibraries };

// While it lives, the n-th tracked allocation from now (counted from 1, on any thread) fails; of those of `smallest`
// bytes or more, if given, as a phone short of memory fails the large ones first. With kLibraries only the allocations
// that OpenSSL and SQLite make on the library's behalf count; with kWithLibraries they count in the one sequence with
// the library's own.
class FailingAllocation {
 public:
  explicit FailingAllocation(uint32_t n, uint32_t smallest = 0, Allocator reach = Allocator::kLibrary);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // False if fewer than n allocations were made, which ends a sweep.
  bool struck() const;
};

// The allocations that OpenSSL and SQLite have made in this process for the library (not for the simulator), which
// the tests serve counted, as they do the library's own.
uint64_t libraryAllocations();
// The largest single allocation that they have made since the last call.
uint64_t largestLibraryAllocationSinceLast();

// The library's own allocations in this process so far.
uint64_t ownAllocations();
// Calls `atAllocation` just before the n-th of the library's own allocations from now, counted from 1, on the thread
// that makes it, whether or not it is to fail. 0 takes the hook away.
void hookAllocation(uint32_t n, void (*atAllocation)());

// Ends the process if the test is still running after that many seconds, as it would be if the code under test waited
// for ever (on a FIFO that nobody writes, say), so that the suite fails rather than hangs. One at a time.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// Whole files, by the phone's path (/data/...) or any other. A missing file reads as empty.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view contents);

// "01 ab" gives {0x01, 0xAB}; blanks are optional.
ByteVector fromHex(std::string_view digits);
std::string toHex(pal::Bytes bytes);

}  // namespace test
