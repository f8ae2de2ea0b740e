// The matching engine on synthetic fingers, which fill all 250 features and so cost the most. The arguments are the
// sensor's rows and columns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qebMatcher/engine/qmTemplate.h"
#include "sim/finger/finger.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kOwner = 1;
constexpr uint64_t kStranger = 2;
constexpr uint32_t kViews = 12;
constexpr uint32_t kProbes = 16;

// A context that is ready to match a template of the owner.
class Bench {
 public:
  // Enrolls touches 0, 1, 2 and on into tpl_ until stats.views reaches 12, then switches the same
  // context to matching. The limit of 24 touches ends the loop even if some of them add no view.
  explicit Bench(benchmark::State& state)
      : state_{state}, rows_{static_cast<int>(state.range(0))}, cols_{static_cast<int>(state.range(1))} {
    context_.malloc = [](uint32_t size) {
      ++allocations;
      return std::malloc(size);
    };
    context_.free = std::free;
    context_.memset = [](void* block, int32_t value, uint32_t count) { std::memset(block, value, count); };
    check(qm_init(&context_));

    check(qm_initialize_enroll(&context_, rows_, cols_, 0));
    qmEnrollStats_t stats{};
    Bytes features(qm::kFeatureBufferSize);
    for (uint32_t number = 0; stats.views < kViews && number < 2 * kViews; ++number) {
      extract(touch(kOwner, number), features);
      check(qm_enroll(&context_, tpl_.data(), &stats, features.data(), rows_, cols_, 0));
    }
    check(qm_initialize_match(&context_, rows_, cols_, 0));
    check(qm_set_param(&context_, QM_PARAM_TEMPLATE_UPDATE, 0));
    // Leaves the enrollment out of the counter. The 16 probe extractions in match() come later, so
    // blocks that they take are counted with those of the loop.
    allocations = 0;
  }

  // Runs after the timed loop, as Bench is a local of the benchmark function, and while the state
  // that it refers to still exists. The counter is a total, not a figure per iteration.
  ~Bench() {
    state_.counters["allocations"] = allocations;
    qm_deinit(&context_);
  }

  [[nodiscard]] sim::GreyImage touch(uint64_t finger, uint32_t number) const {
    return sim::withNoise(sim::Finger::synthetic(finger).touch(number, {24, 10}).window(rows_, cols_), 4, number);
  }

  void extract(const sim::GreyImage& image, Bytes& features) {
    qmExtractStats_t stats;
    check(qm_extract(&context_, features.data(), image.pixels.data(), rows_, cols_, 0, &stats));
  }

  int32_t score(Bytes& features) {
    qmMatchResult_t result;
    check(qm_match(&context_, &result, tpl_.data(), features.data()));
    return result.score;
  }

 private:
  // SkipWithError does not leave the caller: after a failure the constructor runs on to its end,
  // and the timed loop that follows then makes no passes.
  void check(uint32_t status) {
    if (status != QM_OK) state_.SkipWithError("the engine failed");
  }

  // Static because the malloc hook is a plain function pointer, so its lambda cannot capture the
  // object.
  static inline int allocations = 0;

  benchmark::State& state_;
  int rows_;
  int cols_;
  qmContext_t context_{};
  Bytes tpl_ = Bytes(qm::templateSize(qm::kDefaultCapacity));
};

void extract(benchmark::State& state) {
  Bench bench{state};
  std::vector<sim::GreyImage> images;
  for (uint32_t number = 0; number < kProbes; ++number) images.push_back(bench.touch(kOwner, number));
  Bytes features(qm::kFeatureBufferSize);
  size_t next = 0;
  // The images are made beforehand, so only the extraction is timed. The index wraps: pass 16
  // takes image 0 again.
  for ([[maybe_unused]] auto iteration : state) bench.extract(images[next++ % kProbes], features);
}

void match(benchmark::State& state, uint64_t finger) {
  Bench bench{state};
  std::vector<Bytes> probes(kProbes, Bytes(qm::kFeatureBufferSize));
  // Probes use touches 100 to 115, while enrollment uses numbers below 24, so the owner is never
  // matched with a touch that was enrolled.
  for (uint32_t number = 0; number < kProbes; ++number)
    bench.extract(bench.touch(finger, 100 + number), probes[number]);
  size_t next = 0;
  for ([[maybe_unused]] auto iteration : state) benchmark::DoNotOptimize(bench.score(probes[next++ % kProbes]));
}

void sensors(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({56, 144})->Args({112, 112})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(extract)->Apply(sensors);
// A stranger is the worst case: every view is searched.
BENCHMARK_CAPTURE(match, stranger, kStranger)->Apply(sensors);
BENCHMARK_CAPTURE(match, owner, kOwner)->Apply(sensors);

}  // namespace
