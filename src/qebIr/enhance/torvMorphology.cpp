/*
 * Edits byte masks in place, using scratch supplied by the caller. Erosion and dilation share one
 * neighbour pass that reads a copy of the mask while writing the mask itself, and opening and
 * closing chain the two over the same scratch. The hull first reads the whole mask into two sides
 * kept in scratch, one measured from the left edge and one from the right, and only then clears
 * and refills the mask.
 */
#include "qebIr/enhance/torvMorphology.h"

#include "qebIr/enhance/plane.h"

using namespace enhance;

namespace {

// `neutral` stands in for the neighbours that lie outside.
template <class Combine>
void combineNeighbours(Plane<uint8_t> mask, int32_t passes, void* scratch, uint8_t neutral, Combine combine) {
  const auto before = Scratch{scratch}.plane<uint8_t>(mask);
  for (int32_t pass = 0; pass < passes; ++pass) {
    // Copied afresh for each pass: the mask is overwritten as it is scanned, so reading it
    // directly would mix new values from above and left with old ones.
    std::ranges::copy(mask, before.begin());
    for (int32_t r = 0; r < mask.rows; ++r) {
      for (int32_t c = 0; c < mask.cols; ++c) {
        const uint8_t above = r > 0 ? before(r - 1, c) : neutral;
        const uint8_t below = r + 1 < mask.rows ? before(r + 1, c) : neutral;
        const uint8_t left = c > 0 ? before(r, c - 1) : neutral;
        const uint8_t right = c + 1 < mask.cols ? before(r, c + 1) : neutral;
        mask(r, c) = combine(combine(above, below), combine(left, right));
      }
    }
  }
}

// `pixel(line, i)` walks either rows or columns.
template <class Pixel>
void trimBlankLines(int32_t lines, int32_t length, Pixel pixel) {
  // Tests only the middle half but clears the full line. With a length of 10, pixels 2 to 7 must
  // be blank, and marks at 0, 1, 8 and 9 are wiped.
  const auto clearIfBlank = [&](int32_t line) {
    for (int32_t i = length / 4; i < length - length / 4; ++i) {
      if (pixel(line, i) != 0) return false;
    }
    for (int32_t i = 0; i < length; ++i) pixel(line, i) = 0;
    return true;
  };
  leadingRun(lines / 2, clearIfBlank);
  leadingRun(lines - 1 - lines / 2, [&](int32_t fromEnd) { return clearIfBlank(lines - 1 - fromEnd); });
}

// One side of a convex hull, from the top row down. Depth is the distance from that side's edge of the image.
class HullSide {
 public:
  HullSide(Scratch& scratch, int32_t rows) : corners_{scratch.take<Corner>(rows)} {}

  // Rows must come in increasing order. Earlier corners that the new one makes redundant are
  // dropped: after (row 0, depth 10) and (1, 10), adding (2, 4) removes the middle one, as the
  // line there is already at depth 7.
  void add(int32_t row, int32_t depth) {
    const Corner next{static_cast<uint16_t>(row), static_cast<uint16_t>(depth)};
    while (count_ >= 2 && !bulges(corners_[count_ - 2], corners_[count_ - 1], next)) --count_;
    corners_[count_++] = next;
  }

  // Must hold before depthAt() is called, which reads the corner after the current edge.
  bool covers(int32_t row) const { return count_ >= 2 && row >= corners_[0].row && row <= corners_[count_ - 1].row; }

  // The depth of the first pixel of a covered row that is not outside. Rows are asked for in order.
  int32_t depthAt(int32_t row) {
    while (corners_[edge_ + 1].row < row) ++edge_;
    const Corner from = corners_[edge_];
    const Corner to = corners_[edge_ + 1];
    const int64_t height = to.row - from.row;
    const int64_t scaled = int64_t{from.depth} * (to.row - row) + int64_t{to.depth} * (row - from.row);
    // Rounds up, so that a pixel partly outside is left out: between (0, 10) and (4, 3), row 1
    // gives 33 / 4 = 8.25, hence 9.
    return static_cast<int32_t>((scaled + height - 1) / height);
  }

 private:
  struct Corner {
    uint16_t row;
    uint16_t depth;
  };

  static bool bulges(Corner from, Corner corner, Corner to) {
    // Cross-multiplied in 64 bits to avoid both division and overflow. The strict comparison also
    // drops corners on a straight line.
    return int64_t{corner.depth - from.depth} * (to.row - from.row) <
           int64_t{to.depth - from.depth} * (corner.row - from.row);
  }

  Corner* corners_;
  int32_t count_ = 0;
  int32_t edge_ = 0;
};

}  // namespace

int32_t torv_img_erode4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch) {
  // Outside counts as set, so the image border does not erode the mask. The AND is bitwise:
  // neighbours of 1 and 2 would give 0.
  combineNeighbours({mask, rows, cols}, passes, scratch, kMaskSet,
                    [](uint8_t a, uint8_t b) -> uint8_t { return a & b; });
  return 0;
}

int32_t torv_img_dilate4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch) {
  combineNeighbours({mask, rows, cols}, passes, scratch, 0, [](uint8_t a, uint8_t b) -> uint8_t { return a | b; });
  return 0;
}

int32_t torv_img_open4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch) {
  torv_img_erode4(mask, rows, cols, passes, scratch);
  return torv_img_dilate4(mask, rows, cols, passes, scratch);
}

int32_t torv_img_close4(uint8_t* mask, int32_t rows, int32_t cols, int32_t passes, void* scratch) {
  torv_img_dilate4(mask, rows, cols, passes, scratch);
  return torv_img_erode4(mask, rows, cols, passes, scratch);
}

int32_t torv_img_invertMask(uint8_t* mask, int32_t rows, int32_t cols) {
  for (uint8_t& pixel : Plane{mask, rows, cols}) pixel = pixel == 0;
  return 0;
}

int32_t torv_img_fillMask255(uint8_t* mask, int32_t rows, int32_t cols) {
  std::ranges::fill(Plane{mask, rows, cols}, kMaskSet);
  return 0;
}

int32_t torv_img_trimBlankBands(uint8_t* mask, int32_t rows, int32_t cols) {
  const Plane plane{mask, rows, cols};
  // Rows go first, so the column test no longer sees marks in rows just cleared.
  trimBlankLines(plane.rows, plane.cols, [&](int32_t r, int32_t c) -> uint8_t& { return plane(r, c); });
  trimBlankLines(plane.cols, plane.rows, [&](int32_t c, int32_t r) -> uint8_t& { return plane(r, c); });
  return 0;
}

int32_t torv_img_convexHullFill(uint8_t* mask, int32_t cols, int32_t rows, void* scratch) {
  const Plane plane{mask, rows, cols};
  Scratch memory{scratch};
  HullSide left{memory, plane.rows};
  HullSide right{memory, plane.rows};
  for (int32_t r = 0; r < plane.rows; ++r) {
    const int32_t blank = leadingRun(cols, [&](int32_t c) { return plane(r, c) == 0; });
    if (blank == cols) continue;
    left.add(r, blank);
    right.add(r, leadingRun(cols, [&](int32_t c) { return plane(r, cols - 1 - c) == 0; }));
  }

  std::ranges::fill(plane, 0);
  for (int32_t r = 0; r < plane.rows; ++r) {
    if (!left.covers(r)) continue;
    const int32_t first = left.depthAt(r);
    // The width may be zero: with pixels (0, 0) and (2, 1) set in two columns, both depths of row
    // 1 round up to 1 and nothing is filled.
    std::fill_n(&plane(r, first), cols - right.depthAt(r) - first, kMaskSet);
  }
  return 0;
}
