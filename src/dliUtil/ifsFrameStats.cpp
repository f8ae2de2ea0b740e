#include "dliUtil/ifsFrameStats.h"

#include <algorithm>
#include <cstdlib>

#include "dliUtil/dliStats.h"

namespace {

// Pixels three apart are about half a ridge period apart; their two low bits are noise.
constexpr uint32_t kGap = 3;
constexpr uint32_t kNoiseBits = 2;
constexpr uint32_t kMargin = 4;  // columns left out at each side
constexpr uint32_t kLevelsPerBin = 256 / IFS_HISTOGRAM_BINS;
constexpr uint32_t kSmoothing = 3;  // measures averaged when looking for the finger's edge

uint32_t innerColumns(uint32_t cols, uint32_t firstCol) {
  return cols > firstCol + 2 * kMargin ? cols - firstCol - 2 * kMargin : 0;
}

// The middle of `length` lines, as much of it as a profile has room for.
struct Extent {
  Extent(uint32_t length, uint32_t stepSize) : span{stepSize != 0 ? length : 0}, step{std::max(stepSize, 1U)} {
    if (span / step <= IFS_MAX_PROFILE) return;
    span = IFS_MAX_PROFILE * step;
    start = (length - span) / 2;
  }

  uint32_t start = 0;
  uint32_t span;
  uint32_t step;
};

void findFinger(ifsVarStats_t& stats, const Extent& extent, uint32_t level) {
  for (uint32_t k = 0; k + kSmoothing <= extent.span / extent.step; ++k) {
    if ((stats.profile[k] + stats.profile[k + 1] + stats.profile[k + 2]) / kSmoothing <= level) continue;
    if (stats.last == 0) stats.first = static_cast<uint16_t>(extent.start + extent.step * k);
    stats.last = static_cast<uint16_t>(extent.start + extent.step * (k + kSmoothing));
  }
}

template <class Measure>
uint32_t profileLines(ifsVarStats_t& stats, const Extent& extent, uint32_t threshold, uint32_t hysteresis,
                      Measure measure) {
  stats = {.threshold = static_cast<uint16_t>(threshold), .hysteresis = static_cast<uint16_t>(hysteresis)};
  uint32_t sum = 0;
  for (uint32_t line = 0; line < extent.span && stats.count < IFS_MAX_PROFILE; line += extent.step) {
    const uint32_t activity = measure(extent.start + line);
    sum += activity;
    stats.profile[stats.count++] = static_cast<uint16_t>(activity);
    if (activity > threshold + hysteresis) {
      ++stats.above;
    } else if (activity < threshold - hysteresis) {
      ++stats.below;
    }
  }
  findFinger(stats, extent, threshold + hysteresis);
  stats.average = static_cast<uint16_t>(stats.count != 0 ? sum / stats.count : 0);
  return stats.average;
}

}  // namespace

uint32_t dliUtil::rowActivity(const uint8_t* row, uint32_t cols, uint32_t firstCol) {
  const uint32_t width = innerColumns(cols, firstCol);
  return width != 0 ? getWovarLineVariance(row + firstCol + kMargin, width, kGap, kNoiseBits) : 0;
}

void IFSget2DFrameStats(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols, uint32_t firstCol,
                        ifsFrameStats_t* pStats, uint32_t threshold, uint32_t hysteresis) {
  ifsFrameStats_t& stats = *pStats;
  stats.threshold = static_cast<uint16_t>(threshold);
  stats.hysteresis = static_cast<uint16_t>(hysteresis);
  stats.count = 0;
  for (uint32_t sampledRow = 0; step != 0 && sampledRow * step < rows; ++sampledRow) {
    const uint8_t* row = frame + size_t{sampledRow} * step * cols;
    for (uint32_t column = firstCol + (sampledRow & (step - 1)); column < cols; column += step) {
      ++stats.histogram[row[column] / kLevelsPerBin];
      ++stats.count;
      if (row[column] > threshold + hysteresis) {
        ++stats.above;
      } else if (row[column] + hysteresis < threshold) {
        ++stats.below;
      }
    }
  }

  uint32_t cumulative = 0;
  for (uint16_t bin = 0; bin < IFS_HISTOGRAM_BINS; ++bin) {
    cumulative += stats.histogram[bin];
    if (cumulative >= stats.count / 2U) {
      stats.medianBin = bin;
      break;
    }
  }
}

uint32_t IFSget2DFrameVariance(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols, uint32_t firstCol,
                               uint32_t threshold, uint32_t* pAverage, uint32_t* pPercentAbove,
                               uint32_t* pPercentBelow) {
  uint32_t measured = 0;
  uint32_t above = 0;
  uint32_t sum = 0;
  for (size_t row = 0; step != 0 && row < rows; row += step) {
    const uint32_t activity = dliUtil::rowActivity(frame + row * cols, cols, firstCol);
    ++measured;
    sum += activity;
    if (activity > threshold) ++above;
  }
  const uint32_t divisor = std::max(measured, 1U);
  *pAverage = sum / divisor;
  *pPercentAbove = 100 * above / divisor;
  *pPercentBelow = 100 * (measured - above) / divisor;
  return *pPercentBelow;
}

uint32_t IFSget2DFrameVarStats(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols, uint32_t firstCol,
                               ifsVarStats_t* pStats, uint32_t threshold, uint32_t hysteresis) {
  return profileLines(*pStats, Extent{rows, step}, threshold, hysteresis,
                      [&](size_t row) { return dliUtil::rowActivity(frame + row * cols, cols, firstCol); });
}

uint32_t IFSget2DFrameColVarStats(const uint8_t* frame, uint32_t step, uint32_t rows, uint32_t cols, uint32_t firstCol,
                                  ifsVarStats_t* pStats, uint32_t threshold, uint32_t hysteresis) {
  Extent extent{innerColumns(cols, firstCol), step};
  extent.start += kMargin;
  return profileLines(*pStats, extent, threshold, hysteresis, [&](size_t column) {
    return getWovarColVariance(frame + firstCol + column, rows, cols, kGap, kNoiseBits);
  });
}

uint32_t CompareFrameVarStats(const ifsVarStats_t* pStatsA, const ifsVarStats_t* pStatsB) {
  if (pStatsA == nullptr || pStatsB == nullptr || pStatsA->count == 0) return 0;
  const uint32_t count = std::min<uint32_t>(pStatsA->count, IFS_MAX_PROFILE);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += std::abs(pStatsA->profile[i] - pStatsB->profile[i]);
  return sum / count;
}
