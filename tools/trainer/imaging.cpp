/*
 * Draws made-up sensors and renders touches as they would show them. The touch is sampled into
 * floating-point greys, which are softened and levelled before contrast, noise and rounding turn
 * them into bytes; the enhancement comes last because it works on the finished image. Softening
 * and levelling both rest on the same box mean.
 */
#include "tools/trainer/imaging.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "qebIr/enhance/torvImg.h"

namespace trainer {
namespace {

struct Size {
  int rows;
  int cols;
  uint32_t percent;
};
// The percentages must add up to 100, since draw walks the table without checking for its end.
constexpr Size kSizes[] = {{56, 144, 34}, {112, 112, 26}, {40, 144, 6},  {52, 128, 4}, {78, 78, 5},
                           {84, 84, 4},   {84, 114, 3},   {100, 112, 3}, {144, 56, 2}, {144, 144, 4},
                           {160, 160, 3}, {200, 144, 3},  {255, 144, 3}};

using Plane = std::vector<float>;

// The mean over a square around each pixel, of as much of it as lies in the image.
Plane boxMean(Plane plane, int rows, int cols, int radius) {
  // Running sums, with sums[0] staying 0, make the cost independent of the radius. They are
  // complete before a line is overwritten, so averaging works in place. One buffer serves rows and
  // columns, hence the longer side plus one.
  std::vector<float> sums(static_cast<size_t>(std::max(rows, cols)) + 1);
  const auto average = [&](float* first, int count, int stride) {
    for (int i = 0; i < count; ++i) sums[i + 1] = sums[i] + first[i * stride];
    for (int i = 0; i < count; ++i) {
      // The window is cut off at the border and divided by what remains: with radius 1 the first
      // pixel is the mean of two.
      const int from = std::max(i - radius, 0);
      const int to = std::min(i + radius + 1, count);
      first[i * stride] = (sums[to] - sums[from]) / static_cast<float>(to - from);
    }
  };
  for (int row = 0; row < rows; ++row) average(&plane[row * cols], cols, 1);
  // Averaging the row means down the columns gives the mean of the whole square.
  for (int col = 0; col < cols; ++col) average(&plane[col], rows, cols);
  return plane;
}

void soften(Plane& plane, int rows, int cols, float softness) {
  const Plane blurred = boxMean(plane, rows, cols, 1);
  // Moves each pixel towards its 3x3 mean, or away from it. With a pixel of 100, a mean of 90 and
  // softness -0.8, the result is 108.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] += softness * (blurred[i] - plane[i]);
}

void equalise(Plane& plane, int rows, int cols) {
  constexpr int kRadius = 6;
  constexpr float kSwing = 75;
  constexpr float kFlat = 6;  // keeps blank areas from being amplified without limit
  const Plane mean = boxMean(plane, rows, cols, kRadius);
  Plane swing(plane.size());
  for (size_t i = 0; i < plane.size(); ++i) swing[i] = std::abs(plane[i] - mean[i]);
  swing = boxMean(swing, rows, cols, kRadius);
  // Distance from the local mean, relative to the usual distance there: 20 above the mean with a
  // swing of 19 gives 128 + 75 * 20 / 25 = 188. Results may leave 0 to 255; capture clamps them.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = 128 + kSwing * (plane[i] - mean[i]) / (swing[i] + kFlat);
}

}  // namespace

// The enhancement takes a raw frame, in which skin is positive, and leaves bytes at its start.
void enhance(sim::GreyImage& image) {
  constexpr int kCountsPerGrey = 8;
  std::vector<int16_t> frame;
  // White becomes 0 and black 2040, well within 16 bits.
  for (const uint8_t grey : image.pixels) frame.push_back(static_cast<int16_t>((255 - grey) * kCountsPerGrey));
  std::vector<uint8_t> contextMemory(torv_img_context_memsize());
  torv_img_context_t* context = torv_img_context_init(0, contextMemory.data());
  // The size is asked of the initialised context, and the memory is attached before processing.
  // Both vectors must live until that is done.
  std::vector<uint8_t> workMemory(torv_img_process_16bit_memsize(context, image.rows, image.cols));
  torv_img_context_mem(context, workMemory.data());
  torv_img_process_16bit(context, frame.data(), image.rows, image.cols);
  std::memcpy(image.pixels.data(), frame.data(), image.pixels.size());
}

Imaging Imaging::draw(sim::SeededRandom& random, Images images) {
  const Size* size = kSizes;
  // A draw of 63 loses 34, then 26, and the remaining 3 is below 6, which picks 40x144.
  for (uint32_t draw = random.below(100); draw >= size->percent; ++size) draw -= size->percent;

  Imaging imaging{size->rows, size->cols};
  imaging.enhanced = images == Images::kEnhanced;
  // A perfect sensor keeps the defaults. It is enhanced when all images are to be, but never under
  // kMixed.
  if (random.chance(0.45)) return imaging;
  imaging.zoom = random.between(0.87, 1.15);
  imaging.softness = random.between(-0.8, 1);
  const bool drawnEnhanced = random.chance(0.3);  // drawn whatever the choice, so that the rest is drawn alike
  imaging.enhanced = images == Images::kMixed ? drawnEnhanced : images == Images::kEnhanced;
  imaging.equalised = !imaging.enhanced && random.chance(0.4);
  imaging.contrast = random.between(0.65, 1.35);
  if (random.chance(0.25)) imaging.contrast = -imaging.contrast;
  imaging.noise = random.chance(0.6) ? random.between(0, 10) : 0;
  return imaging;
}

sim::GreyImage Imaging::capture(const sim::Touch& touch, bool mirrored, sim::SeededRandom& random) const {
  const double stepDown = 1 / zoom;
  // Only the horizontal step changes sign, which mirrors the image left to right. A zoom above 1
  // shortens both steps and so widens the ridges.
  const double stepAcross = mirrored ? -stepDown : stepDown;
  Plane plane;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      // Measured from the image centre: 144 columns run from -71.5 to 71.5 before scaling.
      plane.push_back(touch.sample((col - (cols - 1) / 2.0) * stepAcross, (row - (rows - 1) / 2.0) * stepDown));
    }
  }
  if (softness != 0) soften(plane, rows, cols, static_cast<float>(softness));
  if (equalised) equalise(plane, rows, cols);

  const double mean = std::accumulate(plane.begin(), plane.end(), 0.0) / static_cast<double>(plane.size());
  // Contrast turns about the mean, and a negative one about the mean of the inverted image. With
  // mean 200 and contrast -1, grey 220 becomes 55 - 20 = 35, its exact inverse.
  const double level = contrast < 0 ? 255 - mean : mean;
  sim::GreyImage image = sim::GreyImage::filled(rows, cols, 0);
  std::ranges::transform(plane, image.pixels.begin(), [&](float grey) {
    const double value = level + contrast * (grey - mean) + noise * random.normal();
    // Adding 0.5 makes the cast round. Clamping comes first, because converting a value outside
    // the range of the type is undefined.
    return static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
  });
  if (enhanced) enhance(image);
  return image;
}

}  // namespace trainer
