/*
 * Exercises the library's allocator through its public calls: what it counts as live, which guard
 * damage it reports, and how it answers a second free or an impossible size. Findings that no call
 * returns are looked up in the log, so a test first makes the dump, validate or free that writes
 * the line.
 */
#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"
#include "tests/support/hostTest.h"

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

namespace {

class Allocator : public test::HostTest {
 protected:
  Allocator() { pal::initDebugModule(pal::kSystemGeneral, "pal"); }
};

// The offset counts from the block's first byte: -1 hits the byte before it, and the block's size
// hits the first byte behind it. Without the attribute AddressSanitizer would end the test at this
// deliberate stray write.
__attribute__((no_sanitize("address"), noinline)) void damage(void* block, int offset) {
  static_cast<volatile uint8_t*>(block)[offset] = 0;
}

TEST_F(Allocator, ReportsLiveBlocksByTheirSite) {
  const pal::MemoryStatistics before = pal::memoryStatistics();
  void* freed = palPrfMalloc(100, nullptr, 1, nullptr);
  void* live = palPrfMalloc(50, "some/folder/file.cpp", 7, "owner");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(live) % alignof(std::max_align_t), 0U);
  palPrfFree(freed, nullptr, 2, nullptr);
  EXPECT_EQ(pal::memoryStatistics().liveBytes, before.liveBytes + 50);
  EXPECT_GE(pal::memoryStatistics().peakBytes, 150U);

  palPrfDumpMemoryStatistics();
  EXPECT_THAT(log(), HasSubstr("     50 file.cpp#7 owner\n"));
  palPrfFree(live, nullptr, 3, nullptr);
  palPrfDumpMemoryStatistics();
  EXPECT_THAT(log(), HasSubstr("      none\n"));
  EXPECT_THAT(log(), Not(HasSubstr("guard")));
}

TEST_F(Allocator, ReportsDamagedGuardsAndSurvivesASecondFree) {
  void* block = palPrfMalloc(5, "a.cpp", 1, "maker");
  // On a little-endian host this clears the tail guard's lowest byte, 0x21, so 0x87654321 reads as
  // 0x87654300.
  damage(block, 5);
  palPrfMemoryValidate();
  EXPECT_THAT(log(), HasSubstr("tail guard value incorrect! (Actual:0x87654300 Expected:0x87654321)"));
  EXPECT_THAT(log(), Not(HasSubstr("head guard")));

  damage(block, -1);
  palPrfFree(block, "b.cpp", 2, "freer");
  EXPECT_THAT(log(), ContainsRegex("head guard.*Allocated:a.cpp#1 maker Freed:b.cpp#2 freer"));
  palPrfFree(block, "b.cpp", 3, "freer");
  EXPECT_THAT(log(), HasSubstr("No matching address found"));
}

TEST_F(Allocator, FindsEachOfManyBlocks) {
  std::vector<pal::Buffer<>> buffers(10'000);
  for (auto& buffer : buffers) ASSERT_OK(buffer.allocate(1));
  for (size_t i = 0; i < buffers.size(); i += 3) buffers[i].reset();
  buffers.clear();
  EXPECT_THAT(log(), Not(HasSubstr("No matching address")));
}

TEST_F(Allocator, ABufferKeepsItsContentsWhenItCannotGrow) {
  pal::Buffer<uint32_t> words;
  ASSERT_OK(words.allocate(3));
  words[2] = 7;
  // 0x40000001 elements of 4 bytes need 0x100000004 bytes, which 32 bits would cut to 4.
  EXPECT_EQ(words.allocate(0x40000001), QEB_RESULT_SYS_OUT_OF_MEMORY) << "the size in bytes must not wrap";
  EXPECT_EQ(palPrfMalloc(UINT32_MAX - 4, nullptr, 0, nullptr), nullptr);
  // The source lies within the buffer being assigned: of 0, 0, 7 the last two must survive the
  // move.
  ASSERT_OK(words.assign(words.span().subspan(1)));
  EXPECT_THAT(words.span(), testing::ElementsAre(0, 7));
}

}  // namespace
