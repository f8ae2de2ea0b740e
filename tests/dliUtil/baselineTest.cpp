#include "dliUtil/dliBaseline.h"

#include "dliUtil/ifsFrameStats.h"
#include "pal/os/palOwners.h"
#include "tests/support/hostTest.h"

namespace {

using test::ByteVector;

ByteVector patterned(uint32_t rows, uint32_t cols, auto pixelAt) {
  ByteVector pixels(rows * cols);
  for (uint32_t at = 0; at < pixels.size(); ++at) pixels[at] = pixelAt(at / cols, at % cols);
  return pixels;
}

// Samples that alternate about mid grey: their mean absolute deviation is the amplitude.
int ripple(uint32_t position, int amplitude) { return position % 2 == 0 ? 128 + amplitude : 128 - amplitude; }

class Baseline : public test::HostTest {
 protected:
  ~Baseline() override {
    pal::deallocate(kept.pData);
    pal::deallocate(kept.pLine);
  }

  qebResult_t process(const dliFlexInfo_t& flex, ByteVector data, uint32_t width, uint8_t* line = nullptr) {
    raw = {scsBaselineStatusNone, width, static_cast<uint32_t>(data.size() / width), data.data(), line};
    return ProcessBaselineData(&flex, nullptr, 0, 8, 8, &raw, &reference, &kept, 1);
  }

  scsBaselineData_t raw{};
  scsBaselineData_t kept{};
  uint32_t reference = 0;
};

TEST_F(Baseline, LinesMustBeQuietAndEven) {
  using Pixel = int (*)(uint32_t, uint32_t);
  const std::tuple<const char*, uint32_t, Pixel, bool> cases[] = {
      {"noise", 0, [](uint32_t r, uint32_t c) { return ripple(r + c, 2); }, true},
      {"no noise at all", 0, [](uint32_t, uint32_t) { return 128; }, false},
      {"four touched lines", 0, [](uint32_t r, uint32_t c) { return ripple(r + c, r < 4 ? 60 : 2); }, true},
      {"five touched lines", 0, [](uint32_t r, uint32_t c) { return ripple(r + c, r < 5 ? 60 : 2); }, false},
      {"near the reference", 10, [](uint32_t r, uint32_t c) { return ripple(r + c, 12); }, true},
      {"above the reference", 10, [](uint32_t r, uint32_t c) { return ripple(r + c, 13); }, false},
      {"13 dead columns", 0, [](uint32_t r, uint32_t c) { return c < 13 ? 0 : ripple(r + c, 2); }, true},
      {"14 dead columns", 0, [](uint32_t r, uint32_t c) { return c < 14 ? 0 : ripple(r + c, 2); }, false},
  };
  for (const auto& [name, refVariance, pixelAt, accepted] : cases) {
    const ByteVector lines = patterned(16, 100, pixelAt);
    ByteVector row(100);
    uint32_t average = 0, best = 0, valid = 2;
    qebProcessAndValidateBaselineData(lines.data(), 16, 100, 0, 100, refVariance, 40, 4, row.data(), &average, &best,
                                      &valid);
    EXPECT_EQ(valid, accepted) << name;
    EXPECT_EQ(row[99], accepted ? 128 : 0) << name;
  }
}

TEST_F(Baseline, ASwipeBaselineIsReplacedOnlyByAnAcceptedOne) {
  const dliFlexInfo_t& flex = *dliFindFlexInfo(280);
  const auto lines = [](int amplitude) {
    return patterned(16, 224, [=](uint32_t r, uint32_t c) { return ripple(r + c, amplitude) - 20; });
  };
  ASSERT_OK(process(flex, lines(3), 224));
  EXPECT_EQ(std::tuple(raw.status, kept.width, kept.height, reference),
            std::tuple(scsBaselineStatusValid, 216U, 1U, 3U));
  const ByteVector row(kept.pData, kept.pData + 216);
  EXPECT_EQ(row, patterned(1, 216, [](uint32_t, uint32_t c) { return c < 8 ? 0 : 108; }));

  ASSERT_OK(process(flex, lines(50), 224));
  EXPECT_EQ(raw.status, scsBaselineStatusInvalid);
  EXPECT_EQ(process(flex, lines(3), 112), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(ByteVector(kept.pData, kept.pData + 216), row);

  ASSERT_OK(process(*dliFindFlexInfo(20279), lines(50), 224));
  EXPECT_EQ(std::tuple(raw.status, reference), std::tuple(scsBaselineStatusValid, 0U));
  ASSERT_OK(process(*dliFindFlexInfo(20279), {}, 224));
  EXPECT_EQ(raw.status, scsBaselineStatusInvalid);
}

TEST_F(Baseline, AFrameMayHaveAQuarterOfItsRowsTouchedAndSurvivesLackOfMemory) {
  const dliFlexInfo_t& flex = *dliFindFlexInfo(294);
  const auto frame = [](uint32_t touchedRows) {
    return patterned(56, 152,
                     [=](uint32_t r, uint32_t c) { return ripple(c, r >= 4 && r < 4 + touchedRows ? 40 : 0); });
  };
  ByteVector line(152, 7);
  ASSERT_OK(process(flex, frame(14), 152, line.data()));
  EXPECT_EQ(std::tuple(raw.status, reference, kept.pLine[151]), std::tuple(scsBaselineStatusValid, 133U * 20, 7));

  ASSERT_OK(process(flex, frame(15), 152));
  EXPECT_EQ(raw.status, scsBaselineStatusInvalid);
  ASSERT_OK(process(flex, ByteVector(8 * 152), 152));
  EXPECT_EQ(raw.status, scsBaselineStatusInvalid);

  int failures = 0;
  for (uint32_t n = 1;; ++n) {
    const uint8_t* before = kept.pData;
    const test::FailingAllocation failure{n};
    const qebResult_t result = process(flex, frame(14), 152, line.data());
    EXPECT_EQ(kept.pData == before, result == QEB_RESULT_GEN_INVALID);
    EXPECT_EQ(ByteVector(kept.pData, kept.pData + 56 * 152), frame(14));
    failures += result != QEB_RESULT_OK;
    if (!failure.struck()) break;
  }
  EXPECT_EQ(failures, 2);
}

TEST(FrameStats, FindTheFingersExtent) {
  const ByteVector frame = patterned(
      100, 108, [](uint32_t r, uint32_t c) { return ripple(r + c, r >= 20 && r <= 60 && c >= 48 ? 100 : 0); });
  ifsVarStats_t rows, columns;
  IFSget2DFrameVarStats(frame.data(), 2, 100, 108, 8, &rows, 100, 4);
  EXPECT_EQ(std::tuple(rows.count, rows.above, rows.below, rows.first, rows.last), std::tuple(50, 21, 29, 16, 66));
  IFSget2DFrameColVarStats(frame.data(), 2, 100, 108, 8, &columns, 100, 4);
  EXPECT_EQ(std::tuple(columns.count, columns.first, columns.last), std::tuple(46, 36, 96));

  uint32_t average = 0, above = 0, below = 0;
  EXPECT_EQ(IFSget2DFrameVariance(frame.data(), 2, 100, 108, 8, 100, &average, &above, &below), 58U);
  EXPECT_EQ(std::tuple(average, above), std::tuple(rows.average, 42U));
  EXPECT_EQ(CompareFrameVarStats(&rows, &rows), 0U);
  const ifsVarStats_t blank{};
  EXPECT_EQ(CompareFrameVarStats(&rows, &blank), rows.average);

  // The samples lie on diagonals, so here they meet only the bright pixels of some rows and the dark ones of others.
  ifsFrameStats_t levels{};
  IFSget2DFrameStats(frame.data(), 2, 100, 108, 8, &levels, 128, 4);
  EXPECT_EQ(std::tuple(levels.count, levels.above, levels.below, levels.medianBin), std::tuple(2500, 330, 300, 8));
}

TEST(FrameStats, ProfilesHoldEightyLinesAndMayBeEmpty) {
  const ByteVector frame = patterned(200, 40, [](uint32_t, uint32_t c) { return ripple(c, 100); });
  const std::tuple<uint32_t, int, int, int> cases[] = {{161, 80, 0, 160}, {200, 80, 20, 180}, {0, 0, 0, 0}};
  for (const auto& [rows, count, first, last] : cases) {
    const auto stats = std::make_unique<ifsVarStats_t>();
    IFSget2DFrameVarStats(frame.data(), 2, rows, 40, 0, stats.get(), 100, 4);
    EXPECT_EQ(std::tuple(stats->count, stats->first, stats->last), std::tuple(count, first, last));
  }
  ifsVarStats_t stats;
  EXPECT_EQ(IFSget2DFrameColVarStats(frame.data(), 2, 10, 12, 8, &stats, 100, 4), 0U);
}

}  // namespace
