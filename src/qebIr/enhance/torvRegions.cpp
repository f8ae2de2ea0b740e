/*
 * Finds connected patches of texture in a 16-bit image and measures how far their convex hulls are
 * from being filled. The statistics call thresholds a smoothed gradient into a mask, labels it by
 * contour tracing, computes each pixel's distance to the mask, and sums those distances over the
 * hulls of selected regions. These steps share one caller-supplied work memory and reuse each
 * other's space, so their order matters. The labeller, its single steps and the distance transform
 * can also be called on their own.
 */
#include "qebIr/enhance/torvRegions.h"

#include <cstdlib>
#include <cstring>

#include "qebIr/enhance/torvMorphology.h"
#include "qebIr/enhance/torvSpatial.h"
#include "qebIr/enhance/torvSteps.h"

using namespace enhance;

namespace {

// Written into the labels so that labelRow can tell background beside a contour already traced
// from a hole it has yet to trace.
constexpr int32_t kVisitedBackground = -1;
// Serves as infinity for unset pixels. No distance comes out larger, so a pixel 3163 or more from
// any set one (3163 squared is 10004569) gets 9999999, as does all of an empty mask.
constexpr int32_t kFar = 9999999;
constexpr int32_t kLargeRegion = 150;

struct Point {
  int32_t row;
  int32_t col;

  bool operator==(const Point&) const = default;
};

constexpr int32_t kDirections = 8;
constexpr int32_t kEast = 0;
constexpr int32_t kSouthEast = 1;
// Clockwise with rows growing downwards. Adding 4 to an index reverses the direction, and the
// tracer's turns rely on this order.
constexpr Point kSteps[kDirections] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// Mask pixels must be exactly 0 or 1: next takes any nonzero pixel as set, labelRow only a 1. The
// methods are const, yet write through the label and contour pointers.
struct Tracer {
  Plane<const uint8_t> mask;
  int32_t* labels;
  int32_t* contours;  // may be null

  int32_t indexOf(Point p) const { return p.row * mask.cols + p.col; }

  // The first set neighbour clockwise from `direction`, which is updated; `from` itself if there is none.
  Point next(Point from, int32_t& direction) const {
    // Seven probes are enough while tracing: after a step in direction d the search resumes at d -
    // 2, so the seventh probe is d + 4, the pixel just left. Arriving eastwards, it tries 6, 7, 0,
    // 1, 2, 3 and finally 4, west.
    for (int32_t tries = 0; tries < kDirections - 1; ++tries, direction = (direction + 1) % kDirections) {
      const Point to{from.row + kSteps[direction].row, from.col + kSteps[direction].col};
      if (to.row < 0 || to.row >= mask.rows || to.col < 0 || to.col >= mask.cols) continue;
      if (mask[indexOf(to)] != 0) return to;
      labels[indexOf(to)] = kVisitedBackground;
    }
    return from;
  }

  // A contour may pass through its start more than once; it is closed when it repeats its first step.
  void trace(Point start, int32_t label, int32_t direction) const {
    const Point second = next(start, direction);
    if (contours != nullptr) contours[indexOf(second)] = label;
    // An isolated pixel returns here with its label still unset; labelRow writes it after the
    // call.
    if (second == start) return;
    Point current = second;
    Point previous{};
    do {
      direction = (direction + kDirections - 2) % kDirections;
      labels[indexOf(current)] = label;
      previous = current;
      current = next(previous, direction);
      if (contours != nullptr) contours[indexOf(current)] = label;
    } while (previous != start || current != second);
  }

  // Returns the number of regions, `regions` of which were known before this row.
  int32_t labelRow(int32_t row, int32_t regions) const {
    int32_t run = 0;
    for (int32_t col = 1; col < mask.cols - 1; ++col) {
      int32_t& label = labels[indexOf({row, col})];
      if (mask(row, col) != 1) {
        // Background to the right of a run that is still 0 belongs to a hole whose contour has not
        // been followed. The trace starts south-east because east is this background pixel itself.
        if (run != 0 && label == 0) trace({row, col - 1}, run, kSouthEast);
        run = 0;
        continue;
      }
      // A label found here comes from an earlier trace, so the run joins that region. If there is
      // none, this is the first pixel of a new region in scan order.
      if (run == 0) run = label;
      if (run == 0) {
        run = ++regions;
        trace({row, col}, run, kEast);
      }
      label = run;
    }
    return regions;
  }
};

// Rounds down for a positive divisor: -7 / 2 gives -3 with remainder -1, hence -4.
int32_t floorDivide(int32_t dividend, int32_t divisor) { return dividend / divisor - (dividend % divisor < 0 ? 1 : 0); }

// Sets the mask to 1 on texture, and returns the sum of the gradient's magnitudes. `words` is only borrowed.
int32_t markTexture(Plane<const int16_t> image, int32_t level, Plane<uint8_t> mask, Plane<int32_t> words,
                    Scratch scratch) {
  const auto strength = scratch.plane<int16_t>(image);
  std::ranges::copy(image, strength.begin());
  torv_img_removeColumnParity(strength.data, image.rows, image.cols);
  torv_img_diagonalGradient(strength.data, image.rows, image.cols, words.data);
  int64_t sum = 0;
  for (int32_t i = 0; i < image.size(); ++i) {
    // The raw gradient can reach 131070, so it is clipped to 16 bits. The sum takes the clipped
    // values, before smoothing.
    strength[i] = saturate<int16_t>(std::abs(words[i]));
    sum += strength[i];
  }
  smooth(strength, kGaussian5, scratch.plane<int16_t>(image).data, strength.data);
  std::ranges::transform(strength, mask.begin(), [level](int16_t value) { return value > level; });
  return saturate<int32_t>(sum);
}

struct Area {
  int32_t gaps;
  int32_t pixels;
};

// Measures the hull of the regions that `chosen` picks by their label and size.
template <class Chosen>
Area measureHull(Plane<const int32_t> labels, int32_t regions, const int32_t* distances, Plane<uint8_t> mask,
                 Scratch scratch, Chosen chosen) {
  const auto sizes = regionSizes(labels, regions, scratch);
  const auto largest = static_cast<int32_t>(std::ranges::max_element(sizes) - sizes.begin());
  // The test for a positive label must come first, as -1 would index before the sizes. This
  // overwrites the texture mask, so the distances have to be computed earlier. On a tie for
  // largest, the lowest label wins.
  std::ranges::transform(labels, mask.begin(),
                         [&](int32_t label) { return label > 0 && chosen(label == largest, sizes[label]); });
  // regionSizes took its memory from a copy of scratch, so rest() starts at the sizes themselves.
  // They must not be read from here on.
  torv_img_convexHullFill(mask.data, mask.cols, mask.rows, scratch.rest());
  int64_t gaps = 0;
  // Distances run to the nearest texture of any region, chosen or not. Hull pixels at 0, 1, 1 and
  // 4 add up to 6, which is returned as 6 * 255 = 1530.
  for (int32_t i = 0; i < mask.size(); ++i) gaps += mask[i] != 0 ? distances[i] : 0;
  return {saturate<int32_t>(gaps * kMaskSet), countSet(mask)};
}

torv_img_regionStats_t measureRegions(Plane<const int16_t> image, int32_t level, Scratch scratch) {
  const auto labels = scratch.plane<int32_t>(image);
  const Scratch planes = scratch;  // two 16-bit planes, until the distances take their place
  const auto distances = scratch.plane<int32_t>(image);
  const auto mask = scratch.plane<uint8_t>(image);

  // The label plane lends its space to the raw gradient until labelUpToBorder overwrites it.
  const int32_t gradientSum = markTexture(image, level, mask, labels, planes);
  const int32_t regions = labelUpToBorder(mask, labels.data);
  // There is no largest region to measure, and the gradient sum is given up too.
  if (regions == 0) return {};

  torv_img_distanceTransform2d(distances.data, mask.data, mask.rows, mask.cols, scratch.rest());
  const auto measure = [&](auto chosen) { return measureHull(labels, regions, distances.data, mask, scratch, chosen); };
  const Area main = measure([](bool isLargest, int32_t /*size*/) { return isLargest; });
  const Area large = measure([](bool /*isLargest*/, int32_t size) { return size > kLargeRegion; });
  return {large.gaps, large.pixels, main.gaps, main.pixels, gradientSum};
}

}  // namespace

// The labeller does not scan the outer ring, so the ring is cleared first and refilled from its
// neighbours afterwards, in both planes. A region lying only in the ring is lost, while a lone
// pixel at (1, 1) grows to 4 pixels, which regionSizes then counts.
int32_t enhance::labelUpToBorder(Plane<uint8_t> mask, int32_t* labels) {
  torv_img_clearBorder8(mask.data, mask.rows, mask.cols, 1);
  const int32_t regions = torv_img_labelRegions(mask.data, mask.rows, mask.cols, labels, nullptr, 0);
  torv_img_replicateBorder32(labels, mask.rows, mask.cols, 1);
  torv_img_replicateBorder8(mask.data, mask.rows, mask.cols, 1);
  return regions;
}

std::span<int32_t> enhance::regionSizes(Plane<const int32_t> labels, int32_t regions, Scratch scratch) {
  const auto sizes = spanOf(scratch.take<int32_t>(regions + 1), regions + 1);
  std::ranges::fill(sizes, 0);
  for (const int32_t label : labels) {
    if (label > 0) ++sizes[label];
  }
  return sizes;
}

int32_t torv_img_regionStats(const int16_t* image, int32_t rows, int32_t cols, int32_t level, void* work) {
  const torv_img_regionStats_t stats = measureRegions({image, rows, cols}, level, Scratch{work});
  // Copied in last, over the labels, because the work memory is in use until the measuring ends.
  std::memcpy(work, &stats, sizeof stats);
  return stats.largeGaps;
}

// Nine bytes a pixel for the planes. A tenth holds the region sizes, since a region with the background that sets it
// apart takes four pixels; only in a very thin image does the distance transform need more.
uint32_t torv_img_regionStatsWorkSize(int32_t rows, int32_t cols) {
  const uint32_t pixels = pixelCount(rows, cols);
  return 9 * pixels + std::max(pixels, torv_img_distanceTransformWorkSize(rows, cols) + kAlignmentSlack);
}

int32_t torv_img_labelRegions(const uint8_t* mask, int32_t rows, int32_t cols, int32_t* labels, int32_t* contourMap,
                              int32_t marker) {
  const Tracer tracer{{mask, rows, cols}, labels, marker == TORV_IMG_MARK_CONTOURS ? contourMap : nullptr};
  // To labelRow, 0 means not yet visited; stale values would pass for known regions.
  std::fill_n(labels, tracer.mask.size(), 0);
  if (contourMap != nullptr) std::fill_n(contourMap, tracer.mask.size(), 0);
  int32_t regions = 0;
  for (int32_t row = 1; row < tracer.mask.rows - 1; ++row) regions = tracer.labelRow(row, regions);
  return regions;
}

void torv_img_traceContour(const uint8_t* mask, int32_t cols, int32_t* labels, int32_t* contourMap, int32_t row,
                           int32_t col, int32_t label, int32_t direction, int32_t marker) {
  // The number of rows is unknown here, so only a background ring stops the trace at the bottom.
  const Tracer tracer{{mask, INT32_MAX, cols}, labels, marker == TORV_IMG_MARK_CONTOURS ? contourMap : nullptr};
  tracer.trace({row, col}, label, direction & (kDirections - 1));
}

void torv_img_nextContourPixel(const uint8_t* mask, int32_t cols, int32_t* labels, int32_t* row, int32_t* col,
                               int32_t* direction) {
  *direction &= kDirections - 1;
  // Also writes -1 into the labels of the background it probes. At an isolated pixel the row and
  // column stay as they are, and direction 0 comes back as 7.
  const Point next = Tracer{{mask, INT32_MAX, cols}, labels, nullptr}.next({*row, *col}, *direction);
  *row = next.row;
  *col = next.col;
}

// Builds the lower envelope of the parabolas that stand on the input, and reads the output off it.
void torv_img_distanceTransform1d(int32_t* out, const int32_t* in, int32_t n, void* scratch) {
  if (n < 1) return;
  Scratch memory{scratch};
  auto* apex = memory.take<int32_t>(n);
  auto* boundary = memory.take<int32_t>(n + 1);  // parabola k is the lowest after boundary[k], up to boundary[k + 1]
  // The last whole position where parabola p is no higher than q, for p < q. With zeros at 0 and 3
  // it is 9 / 6 = 1, so position 2 belongs to 3. in[q] + q * q has to fit 32 bits.
  const auto crossing = [in](int32_t p, int32_t q) { return floorDivide(in[q] + q * q - in[p] - p * p, 2 * (q - p)); };

  int32_t top = 0;
  apex[0] = 0;
  // No crossing is this low, so the first parabola stops the loop that drops others.
  boundary[0] = INT32_MIN;
  for (int32_t q = 1; q < n; ++q) {
    int32_t takeover = crossing(apex[top], q);
    while (takeover <= boundary[top]) takeover = crossing(apex[--top], q);
    // By now every parabola that q overtakes at or before its own start is gone. For {0, kFar,
    // kFar, 0} both middle ones are dropped, and the output is {0, 1, 1, 0}.
    apex[++top] = q;
    boundary[top] = takeover;
  }
  boundary[top + 1] = INT32_MAX;

  for (int32_t q = 0, k = 0; q < n; ++q) {
    while (boundary[k + 1] < q) ++k;
    out[q] = (q - apex[k]) * (q - apex[k]) + in[apex[k]];
  }
}

void torv_img_distanceTransform2d(int32_t* out, const uint8_t* mask, int32_t rows, int32_t cols, void* scratch) {
  const Plane distances{out, rows, cols};
  const auto marks = distances.like(mask);
  Scratch memory{scratch};
  auto* line = memory.take<int32_t>(std::max(distances.rows, distances.cols));
  auto* column = memory.take<int32_t>(distances.rows);
  for (int32_t c = 0; c < distances.cols; ++c) {
    for (int32_t r = 0; r < rows; ++r) line[r] = marks(r, c) != 0 ? 0 : kFar;
    torv_img_distanceTransform1d(column, line, rows, memory.rest());
    for (int32_t r = 0; r < rows; ++r) distances(r, c) = column[r];
  }
  for (int32_t r = 0; r < distances.rows; ++r) {
    // The transform still reads its input while writing its output, so a row cannot be transformed
    // in place.
    std::ranges::copy(distances.row(r), line);
    torv_img_distanceTransform1d(&distances(r, 0), line, cols, memory.rest());
  }
}

uint32_t torv_img_distanceTransformWorkSize(int32_t rows, int32_t cols) {
  // For a longer side of n, line and column take up to 2n words and the one-dimensional transform
  // 2n + 1. That is 16n + 4 bytes, which leaves 20 over.
  return 16 * pixelCount(std::max(rows, cols), 1) + 24;
}
