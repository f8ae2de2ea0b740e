/*
 * Applies convolutions, 3x3 stencils, a local rank filter and grid interpolation to image planes,
 * each with its own treatment of the edge. For a convolution, a divisor and a weight are derived
 * from the kernel once, and each run of pixels is then summed and normalised with them; the
 * smoothing helpers do this along rows, along columns, or both in turn. The stencils compute the
 * interior and leave the outer ring to border replication. The rank filter clips its window
 * instead, and the interpolation clamps its positions.
 */
#include "qebIr/enhance/torvSpatial.h"

using namespace enhance;

namespace {

// The edge pixel is repeated: -1 is 0, -2 is 1. The clamp serves images narrower than the kernel.
int32_t mirror(int32_t index, int32_t count) {
  if (index < 0) return std::min(-1 - index, count - 1);
  // With 5 pixels, index 5 maps to 4 and 6 to 3. With only 2, index 5 would give -2 and is clamped
  // to 0.
  if (index >= count) return std::max(2 * count - 1 - index, 0);
  return index;
}

class Convolution {
 public:
  explicit Convolution(Plane<const int16_t> kernel) : kernel_{kernel} {
    int64_t total = 0;
    for (const int16_t tap : kernel) {
      total += magnitude(tap);
      weight_ += tap;
    }
    // The scale stays 1 up to a tap total of 65533, where the largest possible sum, 65533 * 32768,
    // still fits 32 bits. From 65534 on it is at least 2.
    scale_ = std::max(static_cast<int32_t>(total / INT16_MAX), 1);
  }

  // With more than one tap, source and destination must be different planes: each run is written
  // as soon as it is done, while later ones still read the pixels beside and above them.
  void apply(Plane<const int16_t> source, Plane<int16_t> destination) const {
    for (int32_t r = 0; r < source.rows; ++r) {
      for (int32_t first = 0; first < source.cols; first += kRun) {
        filterRun(source, r, first, destination.row(r).subspan(static_cast<size_t>(first)));
      }
    }
  }

 private:
  // Pixels are summed a run at a time and tap by tap, in loops that the compiler turns into vector code.
  static constexpr int32_t kRun = 256;

  void filterRun(Plane<const int16_t> source, int32_t r, int32_t first, std::span<int16_t> out) const {
    const int32_t count = std::min(kRun, source.cols - first);
    int32_t sums[kRun];
    std::fill_n(sums, count, 0);
    for (int32_t i = 0; i < kernel_.rows; ++i) {
      const int16_t* line = &source(mirror(r - kernel_.rows / 2 + i, source.rows), 0);
      for (int32_t j = 0; j < kernel_.cols; ++j) {
        // The kernel is not flipped: its first tap goes with the pixel furthest up and to the
        // left. The offset is the source column that this tap reads for the first sum, and may lie
        // outside the image.
        addTap(kernel_(i, j), line, source.cols, first - kernel_.cols / 2 + j, spanOf(sums, count));
      }
    }
    std::transform(sums, sums + count, out.begin(), [this](int32_t sum) { return normalize(sum); });
  }

  // Adds tap * line[offset + i] to each sums[i].
  void addTap(int32_t tap, const int16_t* line, int32_t cols, int32_t offset, std::span<int32_t> sums) const {
    const auto count = static_cast<int32_t>(sums.size());
    int32_t* sum = sums.data();
    const auto addMirrored = [&](int32_t from, int32_t to) {
      for (int32_t i = from; i < to; ++i) {
        sum[i] += tap * line[mirror(offset + i, cols)] / scale_;
      }
    };
    // Each product is divided before it is added, so every tap rounds towards zero separately.
    if (scale_ != 1) {
      addMirrored(0, count);
      return;
    }
    // Splits the run so that the middle loop needs no mirroring. With 300 columns, a run from 256
    // and the last of 5 taps, offset is 258 and count 44; begin is then 0 and end 42, and the last
    // two sums read columns 299 and 298.
    const int32_t begin = std::clamp(-offset, 0, count);
    const int32_t end = std::clamp(cols - offset, begin, count);
    addMirrored(0, begin);
    for (int32_t i = begin; i < end; ++i) {
      sum[i] += tap * line[offset + i];
    }
    addMirrored(end, count);
  }

  [[nodiscard]] int16_t normalize(int32_t sum) const {
    // Taps that cancel out leave no weight to divide by, so only the sign is kept. With {-1, 0,
    // 1}, a sum of 12 gives 32767, -3 gives -32767 and 0 stays 0.
    if (magnitude(weight_) < static_cast<uint32_t>(scale_)) return wrap16(std::clamp(sum, -1, 1) * int64_t{INT16_MAX});
    if (scale_ == 1) return saturateSymmetric(sum / weight_);
    // Multiplying by the scale makes up for the divided products; the result can exceed 32 bits
    // before the division.
    return saturateSymmetric(int64_t{sum} * scale_ / weight_);
  }

  Plane<const int16_t> kernel_;
  int32_t weight_ = 0;
  int32_t scale_ = 1;  // divides each product, so that their sum fits 32 bits
};

template <class T>
int32_t borderWidth(Plane<T> image, int32_t width) {
  // At most half of each side, so that opposite borders do not cross. A single row or column gives
  // 0.
  return std::max(std::min({image.rows / 2, image.cols / 2, width}), 0);
}

template <class T>
void replicateBorder(Plane<T> image, int32_t requested) {
  const int32_t width = borderWidth(image, requested);
  if (width == 0) return;
  // Goes outwards, so that each ring copies one already filled: for a width of 2, row 1 copies row
  // 2, then row 0 copies row 1.
  for (int32_t ring = width - 1; ring >= 0; --ring) {
    std::ranges::copy(image.row(ring + 1), image.row(ring).begin());
    std::ranges::copy(image.row(image.rows - 2 - ring), image.row(image.rows - 1 - ring).begin());
  }
  // Comes after the rows and covers the full height, which also fills the corners.
  for (int32_t r = 0; r < image.rows; ++r) {
    for (int32_t ring = width - 1; ring >= 0; --ring) {
      image(r, ring) = image(r, ring + 1);
      image(r, image.cols - 1 - ring) = image(r, image.cols - 2 - ring);
    }
  }
}

// Fills `out` with a function of each 3x3 neighbourhood, given as pointers to the middles of its rows.
template <class Stencil>
void applyStencil(Plane<const int16_t> image, int32_t* out, Stencil stencil) {
  const auto result = image.like(out);
  // Without an interior pixel there is nothing to replicate, so the result is all zero.
  if (image.rows < 3 || image.cols < 3) {
    std::ranges::fill(result, 0);
    return;
  }
  for (int32_t r = 1; r < image.rows - 1; ++r) {
    for (int32_t c = 1; c < image.cols - 1; ++c) {
      result(r, c) = stencil(&image(r - 1, c), &image(r, c), &image(r + 1, c));
    }
  }
  replicateBorder(result, 1);
}

// Zero where the image varies along one axis only; an image of values r * c gives 4.
constexpr auto mixedDerivative = [](const int16_t* above, const int16_t* /*middle*/, const int16_t* below) {
  return below[1] + above[-1] - below[-1] - above[1];
};

// The magnitude of xx * yy - xy * xy, so a peak and a saddle are not told apart. The shift keeps
// each term within 8192, and with it the products within 32 bits. A lone centre pixel of 1600
// gives xx = yy = -100 and xy = 0, hence 10000.
constexpr auto curvature = [](const int16_t* above, const int16_t* middle, const int16_t* below) {
  constexpr int32_t kWeights = 4;  // 1 + 2 + 1
  constexpr int32_t kHeadroom = 4;
  const auto across = [](const int16_t* p) { return p[-1] - 2 * p[0] + p[1]; };
  const auto down = [&](int32_t c) { return above[c] - 2 * middle[c] + below[c]; };
  const int32_t xx = ((across(above) + 2 * across(middle) + across(below)) / kWeights) >> kHeadroom;
  const int32_t yy = ((down(-1) + 2 * down(0) + down(1)) / kWeights) >> kHeadroom;
  const int32_t xy = mixedDerivative(above, middle, below) >> kHeadroom;
  return static_cast<int32_t>(magnitude(xx * yy - xy * xy));
};

// Ranks the centre by the share of lower pixels in its window, with ties counted as half. The
// window and its area shrink at the image edge. In a flat 3x3 window less is 0 and equal is 9, so
// the share is 4/9.
int16_t localRank(Plane<const int16_t> image, int32_t row, int32_t col, int32_t radius) {
  const int16_t centre = image(row, col);
  int64_t less = 0;
  int64_t equal = 0;
  int64_t area = 0;
  for (int32_t r = std::max(row - radius, 0); r <= std::min(row + radius, image.rows - 1); ++r) {
    for (int32_t c = std::max(col - radius, 0); c <= std::min(col + radius, image.cols - 1); ++c) {
      less += image(r, c) < centre ? 1 : 0;
      equal += image(r, c) == centre ? 1 : 0;
      ++area;
    }
  }
  // A negative radius leaves the window empty; the minimum of 1 keeps the division defined.
  return wrap16((less + equal / 2) * kLevelRange / std::max<int64_t>(area, 1) - kLevelMax);
}

// Where an output coordinate lies between two cell centres.
struct Between {
  int32_t near;
  int32_t far;
  int32_t farWeight;
};

// Cell centres lie tile / 2 into each tile, and positions beyond the outermost centres are clamped
// to them. With 3 cells of 8, position 10 is 6/8 of the way from cell 0 to cell 1, and position 23
// is cell 2 with a weight of 0.
Between locate(int32_t position, int32_t cells, int32_t tile) {
  const int32_t offset = std::clamp(position - tile / 2, 0, (cells - 1) * tile);
  return {offset / tile, std::min(offset / tile + 1, cells - 1), offset % tile};
}

}  // namespace

// Treats the taps as a kernel of one row. The pass divides by their sum, so they need not add up
// to a fixed total.
void enhance::smoothRows(Plane<const int16_t> source, std::span<const int16_t> taps, int16_t* destination) {
  Convolution{{taps.data(), 1, static_cast<int32_t>(taps.size())}}.apply(source, source.like(destination));
}

void enhance::smoothColumns(Plane<const int16_t> source, std::span<const int16_t> taps, int16_t* destination) {
  Convolution{{taps.data(), static_cast<int32_t>(taps.size()), 1}}.apply(source, source.like(destination));
}

// Source and destination may be the same plane, but `between` must be neither, as the column pass
// reads the finished row pass from it.
void enhance::smooth(Plane<const int16_t> source, std::span<const int16_t> taps, int16_t* between,
                     int16_t* destination) {
  smoothRows(source, taps, between);
  smoothColumns(source.like(between), taps, destination);
}

int32_t torv_img_convolve(const int16_t* source, int32_t rows, int32_t cols, const int16_t* kernel, int32_t kernelRows,
                          int32_t kernelCols, int16_t* destination) {
  // An even side has no middle tap to place on the pixel. The destination is left untouched.
  if (kernelRows % 2 == 0 || kernelCols % 2 == 0) return 1;
  Convolution{{kernel, kernelRows, kernelCols}}.apply({source, rows, cols}, {destination, rows, cols});
  return 0;
}

int32_t torv_img_diagonalGradient(const int16_t* image, int32_t rows, int32_t cols, int32_t* out) {
  applyStencil({image, rows, cols}, out, mixedDerivative);
  return 0;
}

int32_t torv_img_curvatureMap(const int16_t* image, int32_t rows, int32_t cols, int32_t* out) {
  applyStencil({image, rows, cols}, out, curvature);
  return 0;
}

// The two planes must differ, since later windows still read the source pixels around those
// already ranked.
void torv_img_localRank16(const int16_t* source, int16_t* destination, int32_t rows, int32_t cols, int32_t radius) {
  const Plane out{destination, rows, cols};
  for (int32_t r = 0; r < out.rows; ++r) {
    for (int32_t c = 0; c < out.cols; ++c) {
      out(r, c) = localRank(out.like(source), r, c, radius);
    }
  }
}

void torv_img_localRankInPlace16(int16_t* image, int32_t rows, int32_t cols, int32_t radius, void* scratch) {
  const Plane ranks{static_cast<int16_t*>(scratch), rows, cols};
  torv_img_localRank16(image, ranks.data, rows, cols, radius);
  std::ranges::copy(ranks, image);
}

uint32_t torv_img_localRankWorkSize(int32_t rows, int32_t cols) { return 2 * pixelCount(rows, cols); }

void torv_img_upsampleGrid(const int32_t* grid, int32_t gridRows, int32_t gridCols, int32_t tile, int32_t* out) {
  const Plane cells{grid, gridRows, gridCols};
  const Plane result{out, cells.rows * tile, cells.cols * tile};
  for (int32_t r = 0; r < result.rows; ++r) {
    const Between y = locate(r, gridRows, tile);
    for (int32_t c = 0; c < result.cols; ++c) {
      const Between x = locate(c, gridCols, tile);
      const auto alongRow = [&](int32_t row) {
        return int64_t{cells(row, x.near)} * (tile - x.farWeight) + int64_t{cells(row, x.far)} * x.farWeight;
      };
      // The weights add up to tile on each axis, hence the two divisions below. Cells of 0 and 80
      // in both rows, with x.farWeight 6 of 8, give 480 along each row and 480 * 8 / 8 / 8 = 60.
      const int64_t sum = alongRow(y.near) * (tile - y.farWeight) + alongRow(y.far) * y.farWeight;
      result(r, c) = static_cast<int32_t>(sum / tile / tile);
    }
  }
}

int32_t torv_img_clearBorder8(uint8_t* image, int32_t rows, int32_t cols, int32_t width) {
  const Plane plane{image, rows, cols};
  // This is 0 for a single row or column, and then nothing is cleared.
  const int32_t rings = borderWidth(plane, width);
  std::fill_n(plane.begin(), rings * plane.cols, 0);
  std::fill_n(&plane(plane.rows - rings, 0), rings * plane.cols, 0);
  for (int32_t r = 0; r < plane.rows; ++r) {
    std::fill_n(&plane(r, 0), rings, 0);
    std::fill_n(&plane(r, cols - rings), rings, 0);
  }
  return 0;
}

int32_t torv_img_replicateBorder8(uint8_t* image, int32_t rows, int32_t cols, int32_t width) {
  replicateBorder(Plane{image, rows, cols}, width);
  return 0;
}

// Shares its template with the 8-bit version, so labels and mask stay in step when both are given
// the same width.
int32_t torv_img_replicateBorder32(int32_t* image, int32_t rows, int32_t cols, int32_t width) {
  replicateBorder(Plane{image, rows, cols}, width);
  return 0;
}
