#include "dliUtil/dliStats.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

namespace {

// Sums term(index) over the samples of a block.
template <class Sum, class Term>
Sum sumOverBlock(uint32_t rows, uint32_t columns, uint32_t stride, Term term) {
  Sum sum = 0;
  for (size_t row = 0; row < rows; ++row) {
    for (size_t column = 0; column < columns; ++column) sum += term(row * stride + column);
  }
  return sum;
}

int32_t blockMean(const int16_t* block, uint32_t rows, uint32_t columns, uint32_t stride) {
  const auto sum = sumOverBlock<int64_t>(rows, columns, stride, [&](size_t i) { return block[i]; });
  return static_cast<int32_t>(sum / (rows * columns));
}

// For each grey level, how many samples do not exceed it.
std::array<uint32_t, 256> cumulativeHistogram(const uint8_t* line, uint32_t n) {
  std::array<uint32_t, 256> counts{};
  for (uint32_t i = 0; i < n; ++i) ++counts[line[i]];
  std::partial_sum(counts.begin(), counts.end(), counts.begin());
  return counts;
}

uint32_t percentile(const std::array<uint32_t, 256>& cumulative, uint32_t percent) {
  const auto rank = static_cast<uint32_t>(uint64_t{cumulative.back()} * percent / 100);
  return static_cast<uint32_t>(std::ranges::upper_bound(cumulative, rank) - cumulative.begin());
}

void order(uint8_t& low, uint8_t& high) {
  if (low > high) std::swap(low, high);
}

}  // namespace

uint32_t isqrt(uint32_t x) {
  uint32_t root = 0;
  for (uint32_t bit = 1U << 15; bit != 0; bit >>= 1) {
    const uint32_t trial = root | bit;
    if (trial * trial <= x) root = trial;
  }
  return root;
}

uint32_t getQuasiLineVariance(const uint8_t* line, uint32_t n) { return getBlockVariance(line, 1, n, n); }

uint32_t getBlockVariance(const uint8_t* block, uint32_t rows, uint32_t columns, uint32_t stride) {
  const uint32_t count = rows * columns;
  if (count == 0) return 0;
  const auto sum = sumOverBlock<uint32_t>(rows, columns, stride, [&](size_t i) { return block[i]; });
  const auto mean = static_cast<int32_t>(sum / count);
  const auto total = sumOverBlock<uint32_t>(rows, columns, stride, [&](size_t i) { return std::abs(block[i] - mean); });
  return (total + count / 2) / count;
}

uint32_t getBlockVariance16(const int16_t* block, uint32_t rows, uint32_t columns, uint32_t stride) {
  const uint32_t count = rows * columns;
  if (count == 0) return 0;
  const int32_t mean = blockMean(block, rows, columns, stride);
  const auto total = sumOverBlock<uint64_t>(rows, columns, stride, [&](size_t i) {
    const auto deviation = static_cast<uint32_t>(std::abs(block[i] - mean));
    return deviation * deviation >> 8;
  });
  return static_cast<uint32_t>((total + count / 2) / count);
}

uint32_t getBlockDelta16(const int16_t* blockA, const int16_t* blockB, uint32_t rows, uint32_t columns,
                         uint32_t stride) {
  if (rows * columns == 0) return 0;
  const int32_t offset = blockMean(blockA, rows, columns, stride) - blockMean(blockB, rows, columns, stride);
  return sumOverBlock<uint32_t>(rows, columns, stride,
                                [&](size_t i) { return std::abs(blockA[i] - blockB[i] - offset); });
}

uint32_t getLineAverage(const uint8_t* line, uint32_t n) {
  return n != 0 ? std::accumulate(line, line + n, 0U) / n : 0;
}

uint32_t getColumnAverage(const uint8_t* column, uint32_t stride, uint32_t n) {
  return n != 0 ? sumOverBlock<uint32_t>(n, 1, stride, [&](size_t i) { return column[i]; }) / n : 0;
}

uint32_t getLineMedian(const uint8_t* line, uint32_t n) {
  return n != 0 ? percentile(cumulativeHistogram(line, n), 50) : 0;
}

uint32_t getLineMidQuartile(const uint8_t* line, uint32_t n) {
  if (n == 0) return 0;
  const auto cumulative = cumulativeHistogram(line, n);
  return (percentile(cumulative, 10) + percentile(cumulative, 90)) / 2;
}

uint32_t getWovarLineVariance(const uint8_t* line, uint32_t n, uint32_t gap, uint32_t shift) {
  return getWovarColVariance(line, n, 1, gap, shift);
}

uint32_t getWovarColVariance(const uint8_t* column, uint32_t rows, uint32_t stride, uint32_t gap, uint32_t shift) {
  uint32_t sum = 0;
  for (size_t row = gap; row < rows; ++row) {
    sum += std::abs((column[row * stride] >> shift) - (column[(row - gap) * stride] >> shift));
  }
  return sum;
}

uint8_t opt_med3(uint8_t* p) {
  order(p[0], p[1]);
  order(p[1], p[2]);
  order(p[0], p[1]);
  return p[1];
}

uint8_t opt_med5(uint8_t* p) {
  // The first four exchanges move a value that cannot be the median to each end.
  order(p[0], p[1]);
  order(p[3], p[4]);
  order(p[0], p[3]);
  order(p[1], p[4]);
  return opt_med3(p + 1);
}
