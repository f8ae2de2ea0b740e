/*
 * Checks the stored format at three levels: chunks in a container, a feature set in a chunk, and
 * whole templates handed to the matcher. The first two compare exact bytes. The damage tests
 * enroll one good template, alter a copy of it and match against that, so damage never carries
 * over from one case to the next. A damaged template must be refused with no score, or still be
 * valid after the match.
 */
#include <functional>

#include "engineTest.h"

namespace {

using namespace qm;
using test::Bytes;
using testing::ElementsAre;
using testing::ElementsAreArray;
using FormatTest = test::EngineTest;

TEST_F(FormatTest, ChunksGrowAndShrinkWithoutDisturbingOthers) {
  Bytes buffer(64, 0xEE);
  const qmContainer_t container = qmContainerOpen(buffer.data(), true);
  qmContainerSetVersion(container, 4, 5, 0);
  const auto storeBytes = [&](const Bytes& data) {
    // The chunk is built in a buffer of its own and then stored, replacing the one with the same
    // tag.
    Bytes source(16);
    qmChunkCursor_t chunk = qmChunkBegin(source.data(), 9);
    qmPutBytes(&chunk, data.data(), static_cast<uint32_t>(data.size()));
    qmChunkStore(chunk, container);
  };
  storeBytes({1});
  // This chunk lies behind the first, so it has to move whenever that one grows or shrinks.
  qmSetUpdateCount(container, 0x0708);
  storeBytes({1, 2, 3, 4, 5});
  // The used length of 20 counts neither the 12 header bytes nor the end chunk: 4 + 8 for the
  // padded five bytes and 4 + 4 for the update count. Byte 36 must still hold the original fill.
  EXPECT_THAT(std::span(buffer).first(37), ElementsAreArray({0,   0, 0, 0, 20,  0, 0, 0, 0, 5, 4, 0,  // header
                                                             9,   0, 8, 0, 1,   2, 3, 4, 5, 0, 0, 0,  //
                                                             104, 0, 4, 0, 8,   7, 0, 0,              //
                                                             1,   0, 0, 0, 0xEE}));
  storeBytes({1, 2});
  EXPECT_EQ(usedLength(container), 16U);
  EXPECT_EQ(qmGetUpdateCount(container), 0x0708);
  // The view count was never stored, and a missing one reads as 0.
  EXPECT_EQ(qmGetViewCount(container), 0);
}

TEST_F(FormatTest, AStoredSetKeepsOrientationsToWithinABin) {
  qmFeatureSet_t& set = setOf(50, 50, {{1, 2}, {3, 4}, {5, 6}});
  set.list.flagged = 2;
  set.quality = 77;
  set.list[0].orientation = 177;
  set.list[1].orientation = 15;
  set.list[2].orientation = 40;
  set.list[0].descriptor->fill(9);
  Bytes buffer(kFeatureBufferSize);
  qmChunkCursor_t chunk = qmChunkBegin(buffer.data(), kTagFirstView);
  qmSerializeFeatureSet(&set, &chunk);

  // Nine bytes in front, 18 for each feature, then the flagged count, the quality and two indexes
  // of 11 bytes.
  ASSERT_EQ(lengthOf(chunk), 3U * 18 + 33);
  // Each index holds the running end of the first 11 orientation bins, 16 wide. Of the flagged
  // features, 15 is in bin 0 and 177 in bin 11, so the end stays at 1. The unflagged ones start at
  // 2, and 40 in bin 2 raises the end to 3.
  EXPECT_THAT(std::span(chunk.data + 9 + 3 * 18, 24), ElementsAreArray({2, 77,                             //
                                                                        1, 1,  1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                                        2, 2,  3, 3, 3, 3, 3, 3, 3, 3, 3}));
  qmFeatureSet_t& read = setOf(50, 50, {});
  qmDeserializeFeatureSet(&chunk, &read);
  std::vector<int32_t> fields;
  for (const qmFeature_t& each : read.list) {
    fields.insert(fields.end(), {each.x, each.y, each.orientation, each.descriptor->back()});
  }
  // Features come back sorted by bin within their polarity, with the lower edge of the bin as
  // orientation: 15 becomes 0, 177 becomes 176 and 40 becomes 32.
  EXPECT_THAT(fields, ElementsAre(3, 4, 0, 0, 1, 2, 176, 9, 5, 6, 32, 0));
}

class DamageTest : public test::EngineTest {
 protected:
  uint32_t matchDamaged(const std::function<void(qmContainer_t)>& damage) {
    Bytes copy = tpl;
    damage(qmContainerOpen(copy.data(), false));
    const uint32_t status = qm_match(&context, &result, copy.data(), probe.data());
    // A successful match may have updated the template, so the copy is checked afterwards.
    if (status == QM_OK) {
      EXPECT_TRUE(isValidTemplate(copy.data(), kCapacity));
    }
    return status;
  }

  // Points past the chunk's header, so callers find the tag 4 bytes before it and the length 2
  // bytes before it.
  static uint8_t* dataOf(qmContainer_t container, uint16_t tag) {
    qmChunkCursor_t chunk;
    EXPECT_TRUE(qmChunkFind(container, tag, &chunk));
    return chunk.data;
  }

  // The flagged count of view 0, which its quality and its two orientation indexes follow.
  static uint8_t* trailerOf(qmContainer_t container) {
    uint8_t* view = dataOf(container, viewTag(0));
    return view + 9 + 18 * view[8];
  }

  // One more than the views enrolled below, which leaves a slot free.
  static constexpr int32_t kCapacity = 3;
  static constexpr int32_t kGraphCounts = 4 * kCapacity;
  sim::Finger finger = sim::Finger::synthetic(1);
  // The order of the members matters: enroll leaves the context ready to match, and the probe's
  // extraction needs that.
  Bytes tpl = enroll({finger.touch(0).window(48, 64), finger.touch(1).window(48, 64)}, kCapacity);
  Bytes probe = extract(finger.touch(2).window(48, 64));
  qmMatchResult_t result{};
};

TEST_F(DamageTest, EveryKindOfDamageIsAnErrorAndNoMatch) {
  ASSERT_EQ(matchDamaged([](auto) {}), QM_OK);
  // The undamaged match leaves a high score in the result, so a score of 0 below shows that a
  // refused match clears it.
  ASSERT_GT(result.score, kStrongMatchThreshold);

  using T = qmContainer_t;
  // Some values are picked to wrap round in 32 bits: 0xFFFFFFF4 plus the 12 header bytes is 0, and
  // so is 1 << 30 times 48. A check made on the sum or the product would miss them.
  const std::pair<const char*, void (*)(T)> damages[] = {
      {"all zero", [](T t) { std::fill_n(t.base, templateSize(kCapacity), 0); }},
      {"used length beyond the buffer", [](T t) { store<uint32_t>(t.base + 4, 0xFFFFFFF4); }},
      {"used length too short", [](T t) { store(t.base + 4, usedLength(t) - 8); }},
      {"no end chunk", [](T t) { setTag(qmChunkSeekEnd(t), 0); }},
      {"chunk beyond the used length", [](T t) { store<uint16_t>(dataOf(t, viewTag(1)) - 2, 0xFFFC); }},
      {"unknown chunk", [](T t) { qmChunkPutWordValue(t, 999, 0); }},
      {"chunk twice", [](T t) { store(dataOf(t, kTagUpdateCount) - 4, kTagCapacity); }},
      {"view missing", [](T t) { store(dataOf(t, viewTag(1)) - 4, viewTag(2)); }},
      {"more views than chunks", [](T t) { qmSetViewCount(t, 3); }},
      {"negative view count", [](T t) { qmSetViewCount(t, -1); }},
      {"capacity below the views", [](T t) { qmSetCapacity(t, 1); }},
      {"capacity other than the graph's", [](T t) { qmSetCapacity(t, 2); }},
      {"capacity above the initialised", [](T t) { qmSetCapacity(t, 4); }},
      {"image too wide", [](T t) { qmSetImageSize(t, 1 << 30, 48); }},
      {"too many features", [](T t) { dataOf(t, viewTag(0))[8] = 251; }},
      {"too few features", [](T t) { --dataOf(t, viewTag(0))[8]; }},
      {"too many flagged", [](T t) { trailerOf(t)[0] = 255; }},
      {"index beyond the features", [](T t) { trailerOf(t)[23] = 255; }},
      {"view order beyond the views", [](T t) { dataOf(t, kTagViewGraph)[0] = 200; }},
      {"graph of other views", [](T t) { dataOf(t, kTagViewGraph)[kGraphCounts] = 3; }},
      {"link that is no rotation", [](T t) { store<int32_t>(dataOf(t, kTagViewGraph) + kGraphCounts + 4, 0); }},
  };
  for (const auto& [name, damage] : damages) {
    EXPECT_EQ(matchDamaged(damage), QM_BAD_ARGUMENT) << name;
    EXPECT_EQ(result.score, 0) << name;
  }

  // Now the probe's own feature count is wrong and the template is intact. This comes last because
  // the probe is not restored.
  probe[kChunkHeaderSize + 8] = 255;
  EXPECT_EQ(matchDamaged([](auto) {}), QM_BAD_ARGUMENT);
}

// For the sanitizers: the graph and the chunks at both ends are where the structure is.
TEST_F(DamageTest, NoSingleByteMakesAnUpdateGoWrong) {
  // One past the end chunk, so end - 1 is the last byte of the structure.
  const uint32_t end = kContainerHeaderSize + usedLength(qmContainerOpen(tpl.data(), false)) + kChunkHeaderSize;
  for (uint32_t distance = 0; distance < 64; ++distance) {
    for (const uint32_t at : {distance, end - 1 - distance}) {
      // Flips the lowest or the highest bit, for a small change and a large one. The status is
      // ignored, since either outcome is allowed, but a match that succeeds must leave a valid
      // template.
      for (const uint8_t flip : {0x01, 0x80}) matchDamaged([=](qmContainer_t t) { t.base[at] ^= flip; });
    }
  }
}

}  // namespace
