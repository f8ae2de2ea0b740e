/*
 * Times the enhancement of a noisy raw frame, and a search for the lag between two lines of one
 * image. The images are a synthetic finger with fixed arguments or a flat grey, and are built
 * before the timed loops.
 */
#include <benchmark/benchmark.h>

#include "dliUtil/dliNcc.h"
#include "qebIr/enhance/torvImg.h"
#include "tests/support/rawFrame/rawFrame.h"

namespace {

// All that the area imager does to a selected frame. The budget for 56 x 144 is 3 ms.
void enhanceFrame(benchmark::State& state, const sim::GreyImage& image) {
  const test::RawFrame raw = test::rawFrameOf(image, {.noise = 60, .rowOffset = 100});
  torv_img_context_t context;
  // The context gets a bare pointer to this buffer, so the vector must not be resized or destroyed
  // while the context is in use.
  std::vector<uint8_t> work(torv_img_process_16bit_memsize(&context, image.rows, image.cols));
  torv_img_context_mem(&context, work.data());
  test::RawFrame frame;
  for (auto _ : state) {
    // Both calls below get the writable frame, so each pass starts again from the same raw pixels;
    // this copy counts towards the time.
    frame = raw;
    benchmark::DoNotOptimize(
        torv_img_get_property_16bit(&context, frame.data(), image.rows, image.cols, TORV_IMG_PROPERTY_REGIONS));
    benchmark::DoNotOptimize(torv_img_process_16bit(&context, frame.data(), image.rows, image.cols));
  }
}

sim::GreyImage finger(int rows, int cols) { return sim::Finger::synthetic(1).touch(0).window(rows, cols); }

BENCHMARK_CAPTURE(enhanceFrame, finger56x144, finger(56, 144))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(enhanceFrame, blank56x144, sim::GreyImage::filled(56, 144, 128))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(enhanceFrame, finger112x112, finger(112, 112))->Unit(benchmark::kMillisecond);

// A swipe runs several of these for every scanline.
void searchLags(benchmark::State& state) {
  constexpr uint32_t kNever = QEB_NCC_ONE;
  const sim::GreyImage lines = finger(2, 144);
  qebNCCStats_t statsA;
  qebNCCStats_t statsB;
  int8_t lag = 0;
  uint32_t cross = 0;
  uint32_t evaluations = 0;
  for (auto _ : state) {
    // With 144 pixels a row, index 40 is column 40 of the first row and 144 + 43 is column 43 of
    // the second: the lines start three columns apart.
    benchmark::DoNotOptimize(computeNCCForMultipleLags(&statsA, &statsB, nullptr, nullptr, &lines.pixels[40],
                                                       &lines.pixels[144 + 43], 64, -1, -12, 1, 12, 0, &lag, &cross, 0,
                                                       32, kNever, kNever, kNever, kNever, 24, kNever, &evaluations));
  }
}
BENCHMARK(searchLags);

}  // namespace
