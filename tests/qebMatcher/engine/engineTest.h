// What the engine's tests share.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "qebMatcher/engine/qmState.h"
#include "qebMatcher/engine/qmTemplate.h"
#include "sim/finger/finger.h"
#include "sim/finger/seededRandom.h"

namespace test {

using Bytes = std::vector<uint8_t>;

// FNV-1a.
inline uint32_t hashOf(std::span<const uint8_t> bytes) {
  uint32_t hash = 2166136261;
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * 16777619;
  return hash;
}

// An initialised context whose allocations are counted and can be made to fail, and an arena for single routines.
class EngineTest : public testing::Test {
 protected:
  EngineTest() {
    // The callbacks capture nothing, so their counters are static and run on from test to test.
    // The count goes up before the comparison, so a failing number of 0 never matches, and
    // allocations + n picks the nth request from now.
    context.malloc = [](uint32_t size) -> void* {
      if (++allocations == failingAllocation) return nullptr;
      ++liveBlocks;
      // The fill is not zero, so engine code that relies on cleared memory misbehaves here.
      return std::memset(std::malloc(size), 0xA5, size);
    };
    context.free = [](void* block) {
      --liveBlocks;
      std::free(block);
    };
    context.memset = [](void* block, int32_t value, uint32_t count) { std::memset(block, value, count); };
    EXPECT_EQ(qm_init(&context), QM_OK);
    qmArenaInit(&arena, arenaBytes_.data(), static_cast<int32_t>(arenaBytes_.size()));
  }

  ~EngineTest() override {
    EXPECT_EQ(qm_deinit(&context), QM_OK);
    // Blocks that a test got through the context must be freed by the test itself before this
    // point.
    EXPECT_EQ(liveBlocks, 0);
    // A failure that was armed but not reached would otherwise hit a later test.
    failingAllocation = 0;
  }

  // Needs a context initialised for enrolling or matching. Each call overwrites the extracted
  // statistics.
  Bytes extract(const sim::GreyImage& image) {
    Bytes features(qm::kFeatureBufferSize);
    EXPECT_EQ(qm_extract(&context, features.data(), image.pixels.data(), image.rows, image.cols, 0, &extracted), QM_OK);
    return features;
  }

  // Hands back the status unchecked, so a caller can also expect a refusal.
  uint32_t offer(Bytes& tpl, const sim::GreyImage& image) {
    return qm_enroll(&context, tpl.data(), &enrolled, extract(image).data(), image.rows, image.cols, 0);
  }

  // A template of these views, none refused for being redundant; the context is then ready to match it.
  Bytes enroll(const std::vector<sim::GreyImage>& views, int32_t capacity = qm::kDefaultCapacity) {
    // There must be at least one view, since the first one gives the image size for both
    // initialisations. The buffer is sized for the capacity, not for the number of views.
    Bytes tpl(static_cast<size_t>(qm::templateSize(capacity)));
    EXPECT_EQ(qm_initialize_enroll(&context, views[0].rows, views[0].cols, capacity), QM_OK);
    EXPECT_EQ(qm_set_param(&context, QM_PARAM_ENROLL_VIEWS, capacity), QM_OK);
    EXPECT_EQ(qm_set_param(&context, QM_PARAM_REDUNDANCY_LEVEL, 0), QM_OK);
    for (const sim::GreyImage& view : views) EXPECT_EQ(offer(tpl, view), QM_OK);
    EXPECT_EQ(qm_finalize_enrollment(&context, tpl.data(), &enrolled), QM_OK);
    EXPECT_EQ(enrolled.views, views.size());
    EXPECT_EQ(qm_initialize_match(&context, views[0].rows, views[0].cols, capacity), QM_OK);
    return tpl;
  }

  qmMatchResult_t match(Bytes& tpl, const sim::GreyImage& image) {
    qmMatchResult_t result;
    EXPECT_EQ(qm_match(&context, &result, tpl.data(), extract(image).data()), QM_OK);
    return result;
  }

  // A set of features at these places, with cleared descriptors.
  qmFeatureSet_t& setOf(int32_t rows, int32_t cols, const std::vector<qmPoint_t>& places) {
    // The count is used below without being set, so the set must come out of the arena empty
    // although the memory was filled with 0xA5. The reference stays good as long as the arena is
    // not put back.
    qmFeatureSet_t& set = *qmArenaFeatureSet(&arena);
    set.rows = rows;
    set.cols = cols;
    for (const qmPoint_t& place : places) {
      // The list entry only points to its descriptor, which is kept in the set at the same index.
      qm::Descriptor* descriptor = &(set.descriptors[set.list.count] = {});
      set.list[set.list.count++] = {.descriptor = descriptor, .x = place.x, .y = place.y};
    }
    return set;
  }

  static inline int allocations = 0;
  static inline int failingAllocation = 0;
  static inline int liveBlocks = 0;

  qmContext_t context{};
  qmArena_t arena{};
  qmExtractStats_t extracted{};
  qmEnrollStats_t enrolled{};

 private:
  // One mebibyte, used up as sets are made. Nothing is given back unless a test restores an
  // earlier copy of the arena.
  Bytes arenaBytes_ = Bytes(1 << 20, 0xA5);
};

}  // namespace test
