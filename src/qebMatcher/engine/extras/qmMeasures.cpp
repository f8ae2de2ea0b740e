#include "qebMatcher/engine/extras/qmMeasures.h"

#include <algorithm>

using namespace qm;

namespace {

constexpr int32_t kOctant = 32;  // in 256ths of a turn
constexpr int32_t kRatioSteps = 96;

using OctantTable = std::array<uint8_t, kRatioSteps + 1>;

// Per slope, how many of the angles 1 - slack, 2 - slack, ... it reaches.
consteval OctantTable octantTable(double slack) {
  std::array<double, kOctant> slopes{};
  for (size_t angle = 0; angle < slopes.size(); ++angle) {
    const double degrees = (static_cast<double>(angle) + 1 - slack) * 45 / kOctant;
    slopes[angle] = kRatioSteps * sineOfDegrees(degrees) / sineOfDegrees(90 - degrees);
  }
  return tabulate<uint8_t, kRatioSteps + 1>(
      [&](int32_t ratio) { return std::ranges::upper_bound(slopes, ratio) - slopes.begin(); });
}
constexpr OctantTable kRounded = octantTable(0.5);
constexpr OctantTable kRoundedDown = octantTable(0);

uint8_t angleFrom(const OctantTable& table, int64_t x, int64_t y) {
  const int64_t larger = std::max(std::abs(x), std::abs(y));
  if (larger == 0) return 0;
  int32_t angle = table[static_cast<size_t>(kRatioSteps * std::min(std::abs(x), std::abs(y)) / larger)];
  if (std::abs(y) > std::abs(x)) angle = 2 * kOctant - angle;
  if (x < 0) angle = 4 * kOctant - angle;
  return static_cast<uint8_t>(y < 0 ? -angle : angle);
}

bool isLocalMaximum(const uint8_t* centre, int32_t stride) {
  const auto rowIsLower = [centre](const uint8_t* row) { return std::max({row[-1], row[0], row[1]}) <= *centre; };
  return rowIsLower(centre - stride) && rowIsLower(centre) && rowIsLower(centre + stride);
}

}  // namespace

int32_t qmFeatureCoverage(const qmFeatureList_t* list, int32_t rows, int32_t cols, qmArena_t arena) {
  constexpr uint8_t kMarked = 128;
  const int32_t area = rows * cols;
  auto* map = take<uint8_t>(arena, area);
  if (map == nullptr) return -1;
  std::fill_n(map, area, 0);

  const int32_t reach = isqrt(area / kMaxFeatures) + 1;
  for (const qmFeature_t& feature : *list) {
    const int32_t left = std::max(feature.x - reach, 0);
    const int32_t width = std::min(feature.x + reach + 1, cols) - left;
    for (int32_t y = std::max(feature.y - reach, 0); y <= std::min(feature.y + reach, rows - 1); ++y) {
      std::fill_n(map + y * cols + left, width, kMarked);
    }
  }
  return 100 * static_cast<int32_t>(std::count(map, map + area, kMarked)) / std::max(area, 1);
}

int32_t qmDetectLocalMaxima(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols) {
  constexpr int32_t kFirst = 5;
  constexpr int32_t kLastFromEnd = 4;
  int32_t count = 0;
  int32_t sum = 0;
  for (int32_t y = kFirst; y <= rows - kLastFromEnd; ++y) {
    for (int32_t at = y * cols + kFirst; at <= y * cols + cols - kLastFromEnd; ++at) {
      if (mask[at] == 0 || !isLocalMaximum(image + at, cols)) continue;
      ++count;
      sum += 2 * isqrt(image[at] << 8);
    }
  }
  return count == 0 ? -1 : sum / count;
}

uint8_t qmAtan2Byte(int32_t x, int32_t y) { return angleFrom(kRounded, x, y); }
uint8_t qmAtan2ByteRatio(int32_t x, int32_t y) { return angleFrom(kRoundedDown, x, y); }

int32_t qmHammingBytes(int32_t offsetA, int32_t offsetB, const uint8_t* base, int32_t end) {
  uint32_t bits = 0;
  for (int32_t i = 0; i < end; ++i) bits += qmPopcount32(base[offsetA + i] ^ base[offsetB + i]);
  return static_cast<int32_t>(bits);
}

int32_t qmHammingPopcount(const uint32_t* a, const uint32_t* b, int32_t words) {
  uint32_t bits = 0;
  for (int32_t i = 0; i < words; ++i) bits += qmPopcount32(a[i] ^ b[i]);
  return static_cast<int32_t>(bits);
}

bool qmIsGoodLink(const qmViewLink_t* link) { return qmIsStrongCell(*link); }

bool qmIsAcceptedMatch(int32_t count, int32_t distance, int32_t a, int32_t b) {
  return (count >= 40 && distance <= 23 && a < b) || (count >= 60 && distance <= 22);
}

int32_t qmViewFeatureCount(int32_t view, int32_t reference, qmFeatureSet_t* set, qmContainer_t tpl) {
  if (view == reference) return kMissing;
  return qmLoadView(tpl, view, set) ? set->list.count : 0;
}

bool qmRecordMatches(int32_t countLimit, int32_t distanceLimit, int32_t view, const qmViewMatch_t* records) {
  return records[view].direct.count >= countLimit && records[view].direct.meanDistance < distanceLimit;
}

bool qmRotationInRange(int32_t limit, int32_t view, const qmViewMatch_t* records, int32_t value, int32_t count) {
  constexpr int32_t kSmallCount = 15;
  if (value < limit) return false;
  if (count < kSmallCount) return true;
  const qmTransform_t& alignment = records[view].alignment;
  const int32_t degrees = qmAtan2ByteRatio(alignment.cos, alignment.sin) * 360 / 256 % 180;
  return degrees >= 21 && degrees <= 158;
}

int32_t qmFeatureSetPayloadSize(const qmFeatureSet_t* set) { return set->list.count * (kDescriptorBytes + 2) + 5; }
