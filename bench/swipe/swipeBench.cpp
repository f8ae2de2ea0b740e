// A whole swipe from open to image. The sensor delivers a line every 200 microseconds.

#include <benchmark/benchmark.h>

#include "tests/support/replay/replay.h"

namespace {

// The argument is the lag.
void wholeSwipe(benchmark::State& state) {
  const double speed = 8.0 / static_cast<double>(state.range(0));
  const sim::Swipe swipe{.rows = 240, .startSpeed = speed, .endSpeed = speed, .drift = 10};
  const test::Stream stream = test::swipeStream(sim::Finger::synthetic(1).touch(0), swipe);
  test::Replay replay;
  for (auto _ : state) {
    replay.open();
    // As with a sensor, which also looks for sideways motion.
    replay.handle().engine().directionMode = QEB_IR_MODE_UP_DOWN_LEFT_RIGHT;
    qebResetIR(&replay.handle().engine());
    replay.feed(stream);
    const qebObjects::Image image = replay.finish();
    if (!image || image->rows < swipe.rows * 3U / 4) state.SkipWithError("no image");
  }
  state.counters["perLine"] = {static_cast<double>(stream.size() / test::kSwipeLineLength),
                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert};
}
BENCHMARK(wholeSwipe)->Arg(8)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
