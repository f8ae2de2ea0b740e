/*
 * Runs enrollment, extraction and comparison on the one context that an Engine owns from
 * constructor to destructor. Images pass through extract; enroll feeds the features to a growing
 * template, while probe keeps them for score and compare. Those three call prepareMatch first,
 * which sets the context up for the image size with updates off and the caller's weights.
 */
#include "tools/trainer/accuracy/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#include "qebMatcher/engine/qmTemplate.h"

namespace accuracy {
namespace {

constexpr int32_t kMinProbeQuality = 10;

void check(uint32_t status) {
  if (status != QM_OK) throw std::runtime_error{"the engine failed with " + std::to_string(status)};
}

// With updates off the engine only reads what it is given.
uint8_t* unchanged(const Bytes& bytes) { return const_cast<uint8_t*>(bytes.data()); }

}  // namespace

Engine::Engine(const qm::NetWeights& weights) : weights_{weights} {
  context_.malloc = [](uint32_t size) { return std::malloc(size); };
  context_.free = std::free;
  context_.memset = [](void* block, int32_t value, uint32_t count) { std::memset(block, value, count); };
  check(qm_init(&context_));
}

Engine::~Engine() { qm_deinit(&context_); }

// With 12 views at most 18 touches are asked for, numbers 0 to 17. An empty image uses up its
// number without reaching the engine.
std::optional<Bytes> Engine::enroll(int views, const std::function<sim::GreyImage(int)>& touch) {
  Bytes tpl(qm::templateSize(qm::kDefaultCapacity));
  Bytes features;
  qmEnrollStats_t stats{};
  bool started = false;
  for (int number = 0; number < touchesFor(views) && stats.progressPercent < 100; ++number) {
    const sim::GreyImage image = touch(number);
    if (image.pixels.empty()) continue;
    // The first image that is not empty sets the size for the enrollment; std::exchange lets this
    // run only once.
    if (!std::exchange(started, true)) {
      check(qm_initialize_enroll(&context_, image.rows, image.cols, 0));
      check(qm_set_param(&context_, QM_PARAM_ENROLL_VIEWS, views));
    }
    extract(image, features);
    check(qm_enroll(&context_, tpl.data(), &stats, features.data(), image.rows, image.cols, 0));
  }
  check(qm_finalize_enrollment(&context_, nullptr, nullptr));
  if (stats.views == 0) return std::nullopt;
  return tpl;
}

std::optional<Probe> Engine::probe(const sim::GreyImage& image) {
  if (image.pixels.empty()) return std::nullopt;
  prepareMatch(image.rows, image.cols);
  Probe probe{image.rows, image.cols, {}};
  if (extract(image, probe.features) < kMinProbeQuality) return std::nullopt;
  return probe;
}

int32_t Engine::score(const Bytes& tpl, const Probe& probe) {
  prepareMatch(probe.rows, probe.cols);
  qmMatchResult_t result;
  check(qm_match(&context_, &result, unchanged(tpl), unchanged(probe.features)));
  return result.score;
}

std::vector<qmViewMatch_t> Engine::compare(const Bytes& tpl, const Probe& probe) {
  prepareMatch(probe.rows, probe.cols);
  const qmContainer_t container = qmContainerOpen(unchanged(tpl), false);
  // A copy, so that the context's own arena object stays as it is. The records are copied out
  // before returning.
  qmArena_t arena = *context_.arena;
  qmViewMatch_t* records = nullptr;
  qmMatchResult_t result;
  check(qm::compareWithTemplate(context_, unchanged(probe.features), container, false, arena, records, result));
  return {records, records + qmGetViewCount(container)};
}

// By value, because the scoring gets a writable pointer to the records. The network it passes is
// the one prepareMatch lays out.
std::optional<ScoreFeatures> Engine::featuresOf(std::vector<qmViewMatch_t> records) {
  ScoreFeatures features;
  qmScoreViews(records.data(), static_cast<int32_t>(records.size()), &context_.state->net, {features.data(), nullptr});
  if (features[0] == qm::kNoAlignmentFeature) return std::nullopt;
  return features;
}

void Engine::prepareMatch(int rows, int cols) {
  qmState_t& state = *context_.state;
  if (state.features != nullptr && state.rows == rows && state.cols == cols) return;
  // A new size starts the matching afresh, so the update switch and the weights are set again
  // after it.
  check(qm_initialize_match(&context_, rows, cols, 0));
  check(qm_set_param(&context_, QM_PARAM_TEMPLATE_UPDATE, 0));
  qmNetLayout(&state.net, qm::kScoreFeatureCount, qm::kOutputUnits, qm::kHiddenUnits, weights_.data());
}

// Returns the quality. The library hands the engine its images bottom row first.
int32_t Engine::extract(const sim::GreyImage& image, Bytes& features) {
  Bytes flipped;
  // Copies whole rows from the last to the first: two rows 1 2 3 and 4 5 6 become 4 5 6 1 2 3. The
  // pixel count must be a multiple of cols.
  for (auto rowEnd = image.pixels.end(); rowEnd != image.pixels.begin(); rowEnd -= image.cols) {
    flipped.insert(flipped.end(), rowEnd - image.cols, rowEnd);
  }
  // Zeroed each time, as enroll reuses one buffer for all its touches.
  features.assign(qm::kFeatureBufferSize, 0);
  qmExtractStats_t stats;
  check(qm_extract(&context_, features.data(), flipped.data(), image.rows, image.cols, 0, &stats));
  return stats.quality;
}

// Workers take the next index from a shared counter, so each index is handed out once and slow
// items hold up only their own worker. One that throws stops, the others carry on, and get()
// rethrows after that. The futures of std::async wait when destroyed, so no worker outlives the
// references it uses.
void inParallel(size_t count, int threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next = 0;
  std::vector<std::future<void>> workers(static_cast<size_t>(std::max(threads, 1)));
  for (std::future<void>& worker : workers) {
    worker = std::async(std::launch::async, [&] {
      for (size_t index = next++; index < count; index = next++) work(index);
    });
  }
  for (std::future<void>& worker : workers) worker.get();
}

}  // namespace accuracy
