/*
 * Scores raw frames with simple statistics. One group of measures walks the rows or columns of a
 * frame and counts the lines or pixels that pass a level; the other cuts the frame into a grid of
 * blocks and works out one value for each block. The line and grid types know only where pixels
 * are, and what to measure is passed in as a small function. No state is kept between calls, and
 * only the two detect calls need memory from the caller, sized by their own memsize functions.
 */
#include "qebIr/enhance/torvMeasures.h"

#include <cstdlib>

#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvMorphology.h"
#include "qebIr/enhance/torvNumeric.h"

using namespace enhance;

namespace {

constexpr int32_t kBlockSide = 8;

// A frame seen as lines of pixels: its rows or its columns.
struct Lines {
  const int16_t* pixels;
  int32_t count;
  int32_t lineStride;
  int32_t length;
  int32_t pixelStride;

  int32_t at(int32_t line, int32_t i) const { return pixels[line * lineStride + i * pixelStride]; }

  template <class Term>
  int64_t sum(int32_t line, Term term) const {
    int64_t total = 0;
    for (int32_t i = 0; i < length; ++i) total += term(at(line, i));
    return total;
  }

  template <class Test>
  int32_t percentWithMoreThan(int32_t pixelCount, Test test) const {
    int32_t lines = 0;
    for (int32_t line = 0; line < count; ++line) lines += sum(line, test) > pixelCount ? 1 : 0;
    return percentOf(lines, count);
  }

  int32_t busyPercent(int32_t level) const {
    return percentWithMoreThan(length / 4, [level](int32_t pixel) { return std::abs(pixel) > level; });
  }

  // Four quiet pixels are enough, however long the line is.
  int32_t quietPercent(int32_t level) const {
    return percentWithMoreThan(3, [level](int32_t pixel) { return std::abs(pixel) < level; });
  }

  // Both ends count on their own, hence the division by twice the lines. The sign matters: a
  // strongly negative end is not above a positive level.
  int32_t endsAbovePercent(int32_t level) const {
    int32_t ends = 0;
    for (int32_t line = 0; line < count; ++line) ends += (at(line, 0) > level) + (at(line, length - 1) > level);
    return percentOf(ends, 2 * count);
  }

  // Only falls along the line count, not rises. Each costs one point, whatever the size of the
  // frame, so 100 falls or more give 0.
  int32_t stepScore(int32_t limit) const {
    int32_t steps = 0;
    for (int32_t line = 0; line < count; ++line) {
      for (int32_t i = 1; i < length; ++i) steps += at(line, i - 1) - at(line, i) > limit ? 1 : 0;
    }
    return std::max(kPercent - steps, 0);
  }
};

// Rows lie cols apart with neighbouring pixels 1 apart, and columns swap the two strides: pixel 3
// of column 5 is at 5 + 3 * cols.
Lines rowsOf(Plane<const int16_t> image) { return {image.data, image.rows, image.cols, image.cols, 1}; }
Lines columnsOf(Plane<const int16_t> image) { return {image.data, image.cols, 1, image.rows, image.cols}; }

// A rectangle of an image, as the indices of its pixels.
struct Block {
  int32_t first;
  int32_t height;
  int32_t width;
  int32_t stride;

  template <class Visit>
  void forEach(Visit visit) const {
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t c = 0; c < width; ++c) visit(first + r * stride + c);
    }
  }

  template <class Term>
  int64_t sum(Term term) const {
    int64_t total = 0;
    forEach([&](int32_t i) { total += term(i); });
    return total;
  }

  int32_t mean(const int16_t* image) const {
    return static_cast<int32_t>(sum([image](int32_t i) { return image[i]; }) / (height * width));
  }
};

// Blocks along one side of an image.
struct Spacing {
  static Spacing fromStart(int32_t length) { return {std::max(length / kBlockSide, 0), 0, kBlockSide, kBlockSide}; }

  static Spacing centred(int32_t length, int32_t size = kBlockSide, int32_t gap = 0, int32_t margin = 0) {
    // An impossible layout yields no blocks, which also keeps the divisor below above zero.
    if (size < 1 || gap < 0 || margin < 0) return {};
    // One gap is added to the length because the last block needs none after it. Length 100, size
    // 8, gap 2 and margin 5 give 92 / 10 = 9 blocks, starting at (102 - 90) / 2 = 6 and leaving 6
    // pixels at the end as well.
    const int32_t count = std::max((length + gap - 2 * margin) / (size + gap), 0);
    return {count, (length + gap - count * (size + gap)) / 2, size, size + gap};
  }

  int32_t count;
  int32_t offset;
  int32_t size;
  int32_t pitch;
};

struct Grid {
  Spacing down;
  Spacing across;
  int32_t stride;

  int32_t count() const { return down.count * across.count; }

  Block operator[](int32_t index) const {
    // Blocks are numbered row by row: with 12 across, index 30 is row 2, column 6.
    const int32_t row = down.offset + index / across.count * down.pitch;
    const int32_t column = across.offset + index % across.count * across.pitch;
    return {row * stride + column, down.size, across.size, stride};
  }

  // Each block's measure against the level.
  template <class Measure>
  BlockSurvey survey(int64_t level, Measure measure) const {
    BlockSurvey found{count(), 0, 0};
    for (int32_t index = 0; index < count(); ++index) {
      const int64_t value = measure((*this)[index]);
      found.total += value;
      found.above += value > level ? 1 : 0;
    }
    return found;
  }
};

// The detect calls and their memsize functions share this grid, so that the map has the size the
// loops expect.
Grid mapGrid(int32_t rows, int32_t cols) { return {Spacing::fromStart(rows), Spacing::fromStart(cols), cols}; }

bool isFlat(const Lines& columns, int32_t column) {
  constexpr int32_t kFlatVariance = 25000;
  constexpr int32_t kNearZero = 50;
  const int64_t mean = columns.sum(column, [](int32_t pixel) { return pixel; }) / columns.length;
  // Each square is divided before it is summed and so loses its remainder: in a column of 160
  // pixels, a deviation of 12 adds 144 / 160 = 0.
  const int64_t variance =
      columns.sum(column, [&](int32_t pixel) { return (pixel - mean) * (pixel - mean) / columns.length; });
  const int64_t nearZero = columns.sum(column, [](int32_t pixel) { return std::abs(pixel) < kNearZero; });
  return variance < kFlatVariance && nearZero > columns.length / 2;
}

}  // namespace

uint32_t torv_img_qualityCore(const int16_t* image, int32_t rows, int32_t cols, int32_t rowLevel, int32_t columnLevel,
                              int32_t quietLevel, int32_t edgeLevel, int32_t stepLimit) {
  const Lines lines = rowsOf({image, rows, cols});
  // The weakest of the five percentages decides, so a good one cannot make up for a bad one.
  return std::min({lines.stepScore(stepLimit), lines.endsAbovePercent(edgeLevel), lines.quietPercent(quietLevel),
                   lines.busyPercent(rowLevel), columnsOf({image, rows, cols}).busyPercent(columnLevel)});
}

uint32_t torv_img_qualityFixed(const int16_t* image, int32_t rows, int32_t cols) {
  // A column level of 0 lets each nonzero pixel count as busy.
  return torv_img_qualityCore(image, rows, cols, /*rowLevel=*/600, /*columnLevel=*/0, /*quietLevel=*/300,
                              /*edgeLevel=*/-1000, /*stepLimit=*/2200);
}

uint32_t torv_img_busyColumnsPct(const int16_t* image, int32_t rows, int32_t cols, int32_t level) {
  return columnsOf({image, rows, cols}).busyPercent(level);
}

uint32_t torv_img_quietColumnsPct(const int16_t* image, int32_t rows, int32_t cols, int32_t level) {
  return columnsOf({image, rows, cols}).quietPercent(level);
}

uint32_t torv_img_edgeRowsPct(const int16_t* image, int32_t rows, int32_t cols, int32_t level) {
  // The ends of the columns are the pixels of the first and the last row.
  return columnsOf({image, rows, cols}).endsAbovePercent(level);
}

uint32_t torv_img_verticalStepScore(const int16_t* image, int32_t rows, int32_t cols, int32_t limit) {
  return columnsOf({image, rows, cols}).stepScore(limit);
}

uint32_t torv_img_columnGroupScore(const int16_t* image, int32_t rows, int32_t cols) {
  constexpr int32_t kGroups = 4;
  constexpr int32_t kSaturation = 2500;
  const Lines columns = columnsOf({image, rows, cols});
  const int32_t groupColumns = columns.count / kGroups;
  const int32_t groupPixels = columns.count * columns.length / kGroups;
  int32_t worst = kPercent;
  for (int32_t group = 0; group < kGroups; ++group) {
    int64_t saturated = 0;
    int32_t flat = 0;
    for (int32_t member = 0; member < groupColumns; ++member) {
      // A group has two neighbouring columns of every eight.
      const int32_t column = 2 * (member / 2 * kGroups + group) + member % 2;
      // When cols is not a multiple of eight, later groups can run past the edge: with 20 columns,
      // the fifth member of group 3 would be column 22. The column rises with the member, so
      // nothing is missed by stopping.
      if (column >= cols) break;
      saturated += columns.sum(column, [](int32_t pixel) { return std::abs(pixel) > kSaturation; });
      flat += isFlat(columns, column) ? 1 : 0;
    }
    // Strong pixels weigh three times and flat columns four times: 5 flat ones in a group of 40
    // leave (40 - 20) / 40, or 50 percent. Larger shares turn negative, and the last line lifts
    // them to 0.
    worst = std::min(
        {worst, percentOf(groupPixels - 3 * saturated, groupPixels), percentOf(groupColumns - 4 * flat, groupColumns)});
  }
  return std::max(worst, 0);
}

BlockSurvey enhance::surveyBlockVariance(const int16_t* image, int32_t rows, int32_t cols, int32_t gapX, int32_t gapY,
                                         int32_t blockWidth, int32_t blockHeight, int32_t marginX, int32_t marginY,
                                         int32_t level) {
  const Grid grid{Spacing::centred(rows, blockHeight, gapY, marginY), Spacing::centred(cols, blockWidth, gapX, marginX),
                  cols};
  return grid.survey(level, [&](const Block& block) {
    const int64_t mean = block.mean(image);
    const int32_t area = blockWidth * blockHeight;
    // The shift by 8 puts the variance, and with it the level, in units of 256, and a deviation
    // below 16 adds nothing. Half the area is added to round to the nearest. The area is not 0
    // here, because such a layout has no blocks.
    return (block.sum([&](int32_t i) { return (image[i] - mean) * (image[i] - mean) >> 8; }) + area / 2) / area;
  });
}

BlockSurvey enhance::surveyBlockDeltas(const int16_t* imageA, const int16_t* imageB, int32_t cols, int32_t rows,
                                       int32_t limit) {
  const Grid grid{Spacing::centred(rows), Spacing::centred(cols), cols};
  return grid.survey(limit, [&](const Block& block) {
    // Taking out the difference of the means keeps a change of overall brightness from counting.
    // The limit applies to the sum over 64 pixels, so 640 allows an average of 10 a pixel.
    const int32_t offset = block.mean(imageA) - block.mean(imageB);
    return block.sum([&](int32_t i) { return std::abs(imageA[i] - imageB[i] - offset); });
  });
}

uint32_t torv_img_blockVariancePct(const int16_t* image, int32_t rows, int32_t cols, int32_t gapX, int32_t gapY,
                                   int32_t blockWidth, int32_t blockHeight, int32_t marginX, int32_t marginY,
                                   int32_t level) {
  const BlockSurvey variances =
      surveyBlockVariance(image, rows, cols, gapX, gapY, blockWidth, blockHeight, marginX, marginY, level);
  return percentOf(variances.above, variances.blocks);
}

int32_t torv_img_similarBlocks(const int16_t* imageA, const int16_t* imageB, int32_t cols, int32_t rows, int32_t limit,
                               int32_t percentage) {
  const BlockSurvey deltas = surveyBlockDeltas(imageA, imageB, cols, rows, limit);
  // A block exactly at the limit still counts as similar. With 90 of 120 such blocks the share is
  // 75.
  return percentOf(deltas.blocks - deltas.above, deltas.blocks) >= percentage;
}

uint32_t detect_wet(const int16_t* image, int32_t rows, int32_t cols, void* map) {
  constexpr int32_t kActivityUnit = 8;
  constexpr int32_t kMinActivity = 901;
  constexpr int32_t kErosionPasses = 2;
  const Grid grid = mapGrid(rows, cols);
  const Plane active{static_cast<uint8_t*>(map), grid.down.count, grid.across.count};
  for (int32_t index = 0; index < active.size(); ++index) {
    // A block has 64 pixels. If each is 119 away from the mean, the sum is 64 * 14 = 896 and the
    // block is not active; at 120 it is 960 and the block is.
    const int32_t mean = grid[index].mean(image);
    active[index] =
        grid[index].sum([&](int32_t i) { return std::abs(image[i] - mean) / kActivityUnit; }) >= kMinActivity;
  }
  // The second half of the map is the scratch of the erosion, hence two bytes a block in
  // detect_wet_memsize. The share is taken afterwards, so active blocks that the erosion removes
  // raise the result.
  torv_img_erode4(active.data, active.rows, active.cols, kErosionPasses, active.end());
  return kPercent - percentOf(countSet(active), active.size());
}

uint32_t detect_wet_memsize(int32_t rows, int32_t cols) { return 2 * mapGrid(rows, cols).count(); }

uint32_t detect_edginess(const int16_t* image, int32_t rows, int32_t cols, void* map) {
  const Grid grid = mapGrid(rows, cols);
  const auto peaks = spanOf(static_cast<uint16_t*>(map), grid.count());
  // A frame smaller than one block has no peaks, and the divisions below would be by zero.
  if (peaks.empty()) return 0;
  int64_t sum = 0;
  for (int32_t index = 0; index < grid.count(); ++index) {
    int32_t peak = 0;
    grid[index].forEach([&](int32_t i) { peak = std::max(peak, std::abs(image[i])); });
    // The peak can be 32768, from a pixel of -32768, which fits uint16_t but not int16_t.
    peaks[index] = static_cast<uint16_t>(peak);
    sum += peak;
  }
  const auto mean = static_cast<int32_t>(sum / grid.count());
  int32_t variance = 0;
  // Dividing each square before adding it keeps the sum within 32 bits, as a square is at most
  // 2^30. Peaks of 100 and 300 give 5000 + 5000 and a result of 100.
  for (const int32_t peak : peaks) variance += (mean - peak) * (mean - peak) / grid.count();
  return torv_img_isqrt(variance);
}

uint32_t detect_edginess_memsize(int32_t rows, int32_t cols) { return sizeof(uint16_t) * mapGrid(rows, cols).count(); }
