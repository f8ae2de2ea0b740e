// The masks that look for the edge of the finger, or of the sensor's frame.
#include <cstdlib>

#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvMasks.h"
#include "qebIr/enhance/torvMorphology.h"

using namespace enhance;

namespace {

enum class Side { kLeft, kRight };

int32_t columnFrom(Side side, int32_t depth, int32_t cols) { return side == Side::kLeft ? depth : cols - 1 - depth; }

// A straight line from the first row to the last.
struct Slant {
  int32_t top;
  int32_t bottom;

  int32_t at(int32_t row, int32_t rows) const {
    return rows > 1 ? ((rows - 1) * top + row * (bottom - top)) / (rows - 1) : top;
  }
};

// Clears what lies to one side of a line of columns; the line itself stays.
void clearBeyond(Plane<uint8_t> mask, Side side, Slant line) {
  for (int32_t r = 0; r < mask.rows; ++r) {
    const int32_t column = line.at(r, mask.rows);
    const int32_t first = side == Side::kLeft ? 0 : column + 1;
    const int32_t end = side == Side::kLeft ? column : mask.cols;
    std::fill_n(&mask(r, first), end - first, 0);
  }
}

// The first column from one side that fails the test; it lies outside the image when none does.
template <class Test>
int32_t firstFailing(Side side, int32_t cols, Test test) {
  return columnFrom(side, leadingRun(cols, [&](int32_t depth) { return test(columnFrom(side, depth, cols)); }), cols);
}

// Of a column and its neighbours in one row, the one with the most energy; the leftmost among equals.
int32_t strongestNear(Plane<const uint32_t> energy, int32_t row, int32_t column) {
  const uint32_t* line = &energy(row, 0);
  const uint32_t* best = std::max_element(line + std::max(column - 1, 0), line + std::min(column + 2, energy.cols));
  return static_cast<int32_t>(best - line);
}

struct Step {
  int32_t column = 0;
  int32_t height = 0;  // the mean before the column less the mean from it on
};

Step largestStep(std::span<const int16_t> row) {
  const auto cols = static_cast<int32_t>(row.size());
  int32_t after = 0;
  for (const int16_t pixel : row) after += pixel;
  int32_t before = 0;
  Step best;
  for (int32_t column = 1; column < cols; ++column) {
    before += row[column - 1];
    after -= row[column - 1];
    const int32_t height = before / column - after / (cols - column);
    if (std::abs(height) > std::abs(best.height)) best = {column, height};
  }
  return best;
}

// balance(r, depth) becomes the number of textured less the number of smooth inner pixels outside that depth.
void sumTexture(Plane<const int16_t> image, int32_t threshold, Side side, Plane<int32_t> balance) {
  std::ranges::fill(balance, 0);
  for (int32_t r = 1; r + 1 < image.rows; ++r) {
    for (int32_t depth = 1; depth + 1 < image.cols; ++depth) {
      const int32_t c = columnFrom(side, depth, image.cols);
      const int64_t across = image(r, c + 1) - image(r, c - 1);
      const int64_t down = image(r + 1, c) - image(r - 1, c);
      balance(r, depth + 1) = balance(r, depth) + (across * across + down * down >= threshold ? 1 : -1);
    }
  }
}

// The line of depths that cuts off the most smooth and the fewest textured pixels.
Slant bestCut(Plane<const int32_t> balance) {
  constexpr int32_t kMaxLean = 72;
  constexpr int32_t kIgnoredRows = 9;
  Slant best{0, 0};
  int32_t lowest = 0;
  for (int32_t top = 0; top < balance.cols; ++top) {
    for (int32_t bottom = std::max(top - kMaxLean, 0); bottom <= std::min(top + kMaxLean, balance.cols - 1); ++bottom) {
      const Slant line{top, bottom};
      int32_t sum = 0;
      for (int32_t r = kIgnoredRows; r < balance.rows - kIgnoredRows; ++r) sum += balance(r, line.at(r, balance.rows));
      if (sum < lowest) {
        lowest = sum;
        best = line;
      }
    }
  }
  return best;
}

}  // namespace

int32_t torv_img_seamMask(const int16_t* image, int32_t rows, int32_t cols, uint8_t* mask, void* scratch) {
  constexpr int32_t kEnergyShift = 10;
  const Plane pixels{image, rows, cols};
  if (pixels.empty()) return 0;
  Scratch memory{scratch};
  const auto energy = memory.plane<uint32_t>(pixels);  // of the best path down to each pixel
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const uint32_t above = r > 0 ? energy(r - 1, strongestNear(energy, r - 1, c)) : 0;
      energy(r, c) = above + static_cast<uint32_t>((pixels(r, c) * pixels(r, c)) >> kEnergyShift);
    }
  }

  auto* seam = memory.take<int32_t>(rows);
  const auto lastRow = energy.row(rows - 1);
  seam[rows - 1] = static_cast<int32_t>(std::ranges::max_element(lastRow) - lastRow.begin());
  int32_t leftArea = seam[rows - 1];
  for (int32_t r = rows - 2; r >= 0; --r) {
    seam[r] = strongestNear(energy, r, seam[r + 1]);
    leftArea += seam[r];
  }

  const bool keepRight = pixels.size() - leftArea > leftArea;
  const auto marks = pixels.like(mask);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) marks(r, c) = (c > seam[r]) == keepRight ? kMaskSet : 0;
  }
  return static_cast<int32_t>(lastRow[seam[rows - 1]]);
}

int32_t torv_img_sideTrimMask(const int16_t* image, int32_t rows, int32_t cols, int32_t level, uint8_t* mask) {
  const Plane pixels{image, rows, cols};
  const auto bulges = [&](int32_t c) {
    return pixels(rows / 2, c) - std::max(pixels(0, c), pixels(rows - 1, c)) >= level;
  };
  torv_img_fillMask255(mask, rows, cols);
  for (const Side side : {Side::kLeft, Side::kRight}) {
    const int32_t column = firstFailing(side, pixels.cols, bulges);
    clearBeyond(pixels.like(mask), side, {column, column});
  }
  return 0;
}

int32_t torv_img_bandEdgeMask(const int16_t* image, int32_t rows, int32_t cols, int32_t level, uint8_t* mask) {
  const Plane pixels{image, rows, cols};
  const auto bulgesOver = [&](int32_t row) {
    return [&, row](int32_t c) {
      return std::min(pixels(rows / 3, c), pixels(2 * rows / 3, c)) - pixels(row, c) >= level;
    };
  };
  torv_img_fillMask255(mask, rows, cols);
  for (const Side side : {Side::kLeft, Side::kRight}) {
    // What is measured at the bottom applies at the top, and the reverse.
    const Slant line{.top = firstFailing(side, pixels.cols, bulgesOver(rows - 1)),
                     .bottom = firstFailing(side, pixels.cols, bulgesOver(0))};
    clearBeyond(pixels.like(mask), side, line);
  }
  return 0;
}

int32_t torv_img_levelBandMask(const int16_t* image, int32_t rows, int32_t cols, int16_t level, uint8_t* mask,
                               void* scratch) {
  constexpr int32_t kLowerLevelPerMille = -1723;
  constexpr int32_t kOpeningPasses = 10;
  const int32_t lower = level * kLowerLevelPerMille / 1000;
  const Plane marks{mask, rows, cols};
  for (int32_t i = 0; i < marks.size(); ++i) marks[i] = marks[i] != 0 && image[i] > lower && image[i] < level;
  torv_img_open4(mask, rows, cols, kOpeningPasses, scratch);
  return torv_img_convexHullFill(mask, cols, rows, scratch);
}

int32_t torv_img_splitMask(const int16_t* image, int32_t rows, int32_t cols, int32_t level, uint8_t* mask,
                           void* /*scratch*/) {
  const Plane pixels{image, rows, cols};
  if (pixels.empty()) return 0;
  torv_img_fillMask255(mask, rows, cols);
  const Step top = largestStep(pixels.row(0));
  const Step bottom = largestStep(pixels.row(rows - 1));
  if (std::abs(top.column - bottom.column) >= cols / 2) return 0;

  if (std::max(top.height, bottom.height) <= -std::max(level, 1)) {
    clearBeyond(pixels.like(mask), Side::kLeft, {top.column, bottom.column});
  } else if (std::min(top.height, bottom.height) >= std::max(level, 1)) {
    clearBeyond(pixels.like(mask), Side::kRight, {top.column - 1, bottom.column - 1});
  }
  return 0;
}

int32_t torv_img_lineSearchMask(const int16_t* image, int32_t rows, int32_t cols, int32_t threshold, uint8_t* mask,
                                void* scratch) {
  const Plane pixels{image, rows, cols};
  const auto balance = Scratch{scratch}.plane<int32_t>(pixels);
  torv_img_fillMask255(mask, rows, cols);
  for (const Side side : {Side::kLeft, Side::kRight}) {
    sumTexture(pixels, threshold, side, balance);
    const Slant cut = bestCut(balance);
    if (std::max(cut.top, cut.bottom) >= cols / 2) continue;
    clearBeyond(pixels.like(mask), side, {columnFrom(side, cut.top, cols), columnFrom(side, cut.bottom, cols)});
  }
  return 0;
}
