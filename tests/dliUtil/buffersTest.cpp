/*
 * Checks two fixed-size allocators and the ring buffers on memory the tests own, so exact bytes
 * and offsets can be compared. The compound tests share a fixture that joins two small rings into
 * one queue: a test changes it through the compound calls, then reads the whole content back,
 * newest entry first. A model queue or a literal list gives the expected order.
 */
#include <deque>

#include "dliUtil/dliArena.h"
#include "dliUtil/dliCircBuffer.h"
#include "sim/finger/seededRandom.h"
#include "tests/support/hostTest.h"

namespace {

using test::ByteVector;

TEST(Arenas, PersistentBlocksAreAlignedAndMayFillTheArena) {
  ByteVector memory(24, 0xEE);
  qebPersistentArena_t arena;
  persistentMemInit(&arena, memory.data(), memory.size());
  void* block = nullptr;
  // The 3 bytes take up 8, so the later block of 16 starts at offset 8 and ends exactly at 24,
  // leaving no room for one more byte.
  EXPECT_OK(persistentMemAlloc(&arena, 3, &block, 0));
  EXPECT_EQ(persistentMemAlloc(&arena, UINT32_MAX, &block, 0), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(block, nullptr);
  EXPECT_OK(persistentMemAlloc(&arena, 16, &block, 1));
  EXPECT_EQ(block, &memory[8]);
  // The last argument 1 clears the second block; the first was taken with 0 and keeps its 0xEE
  // filling, hence 16 zeros and not 24.
  EXPECT_EQ(std::ranges::count(memory, 0), 16);
  EXPECT_EQ(persistentMemAlloc(&arena, 1, &block, 0), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
}

TEST(Arenas, VolatileBlocksAreAStackOfSeven) {
  ByteVector memory(24 + 80);
  volatileMemInit(memory.data(), memory.size());
  void* block = nullptr;
  // Cut to 16 bits, 0x10008 would pass for a size of 8, so the full value has to be checked.
  for (const uint32_t size : {0, 80, 0x10008}) {
    EXPECT_EQ(volatileMemAlloc(memory.data(), size, &block), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  }
  for (int i = 0; i < 7; ++i) EXPECT_OK(volatileMemAlloc(memory.data(), 1, &block));
  EXPECT_EQ(volatileMemAlloc(memory.data(), 1, &block), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  volatileMemFree(memory.data());
  // Freeing gives back the newest block alone. Six blocks of 8 bytes stay, so the next one starts
  // at 24 + 48 = 72.
  EXPECT_OK(volatileMemAlloc(memory.data(), 24, &block));
  EXPECT_EQ(block, &memory[24 + 6 * 8]);
}

TEST(Rings, NeedRoomForAnEntryAndMayRunBackwards) {
  ByteVector memory(7);
  qebCircBuffer_t ring{};
  for (const auto& [entrySize, copySize] : {std::pair{0, 0}, {8, 1}, {2, 3}}) {
    EXPECT_EQ(qebInitCircBuffer(7, entrySize, copySize, memory.data(), &ring, 0), QEB_RESULT_GEN_BAD_PARAM);
  }
  // Seven bytes hold three slots of 2, and byte 6 stays unused. Running backwards, 1, 2 and 3 go
  // to offsets 4, 2 and 0, then 4 wraps round and replaces 1.
  ASSERT_OK(qebInitCircBuffer(7, 2, 1, memory.data(), &ring, QEB_CIRC_BUFFER_REVERSE));
  for (const uint8_t value : {1, 2, 3, 4}) qebAddToCircBuffer(&value, &ring);
  EXPECT_EQ(memory, (ByteVector{3, 0, 2, 0, 4, 0, 0}));
  EXPECT_EQ(qebGetEntryFromCircBuffer(3, &ring), nullptr);
}

class Compound : public testing::Test {
 protected:
  Compound() {
    qebInitCircBuffer(2, 1, 1, olderMemory.data(), &older, 0);
    qebInitCircBuffer(4, 1, 1, newerMemory.data(), &newer, QEB_CIRC_BUFFER_REVERSE);
    qebInitCompoundCircBuffer(&newer, &older, &buffer, QEB_COMPOUND_NEWER_FIRST);
  }

  bool add(uint8_t value) { return qebAddToCompoundCircBuffer(&value, &buffer) != nullptr; }

  // The growing size doubles as the next index to ask for; the null entry past the oldest one ends
  // the loop.
  std::deque<int> newestFirst() const {
    std::deque<int> entries;
    while (const uint8_t* entry = qebGetEntryFromCompoundCircBuffer(entries.size(), &buffer)) entries.push_back(*entry);
    return entries;
  }

  ByteVector olderMemory = ByteVector(2);
  ByteVector newerMemory = ByteVector(4);
  qebCircBuffer_t older{};
  qebCircBuffer_t newer{};
  qebCompoundCircBuffer_t buffer{};
};

TEST_F(Compound, BehavesLikeOneQueue) {
  sim::SeededRandom random{1};
  std::deque<int> model;
  for (int step = 0; step < 2000; ++step) {
    if (random.chance(0.7)) {
      add(step);
      // The ring stores one byte per entry, so step 256 reads back as 0.
      model.push_front(step % 256);
      if (model.size() > 6) model.pop_back();
    } else if (random.chance(0.6)) {
      qebRemoveLastFromCompoundCircBuffer(&buffer);
      if (!model.empty()) model.pop_front();
    } else {
      const uint32_t n = random.below(5);
      qebRemoveFirstNFromCompoundCircBuffer(&buffer, n);
      // Up to 4 entries are asked for even when fewer are left, and the surplus must be ignored.
      model.resize(model.size() - std::min<size_t>(n, model.size()));
    }
    ASSERT_EQ(newestFirst(), model) << "step " << step;
  }
}

TEST_F(Compound, PrependsBeforeTheOldestWhileThereIsRoom) {
  add(1);
  // The flag is set on the ring itself and must take effect through the compound buffer.
  newer.flags |= QEB_CIRC_BUFFER_PREPEND;
  for (const uint8_t value : {11, 12, 13, 14}) EXPECT_TRUE(add(value));
  EXPECT_FALSE(add(15));
  EXPECT_EQ(newestFirst(), (std::deque{1, 11, 12, 13, 14}));
  // Prepended entries count as older than 1, so the two oldest are 14 and 13.
  qebRemoveFirstNFromCompoundCircBuffer(&buffer, 2);
  EXPECT_EQ(newestFirst(), (std::deque{1, 11, 12}));
  qebRemoveLastFromCompoundCircBuffer(&buffer);
  EXPECT_EQ(newestFirst(), (std::deque{11, 12}));

  newer.flags &= ~QEB_CIRC_BUFFER_PREPEND;
  qebResetCompoundCircBuffer(&buffer);
  for (const uint8_t value : {5, 6, 7}) add(value);
  EXPECT_EQ(newestFirst(), (std::deque{7, 6, 5}));
}

}  // namespace
