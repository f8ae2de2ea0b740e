#include "tools/trainer/training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace trainer {
namespace {

// A tenth of the rate that is promised, and on impostors chosen to be hard: the rest is for fingers and sensors that
// training never saw.
constexpr double kFalseAcceptRate = 1.0 / 500'000;

// The score that this share of all impostor comparisons exceeds. So few do that counting them would be a matter of
// luck; but the tail falls off exponentially, and is continued from two ranks that can be trusted.
int32_t impostorScoreAt(double rate, const Samples& samples, const qm::NetWeights& weights) {
  constexpr size_t kNearRank = 20;
  constexpr size_t kFarRank = 10 * kNearRank;
  if (samples.impostor.size() < kFarRank) throw std::runtime_error{"too few impostors to set the threshold"};
  std::vector<int32_t> scores;
  for (const Sample& sample : samples.impostor) scores.push_back(scoreOf(weights, sample));
  std::ranges::sort(scores, std::greater{});

  const double perDecade = scores[kNearRank - 1] - scores[kFarRank - 1];
  const double decades = std::log10(kNearRank / (rate * static_cast<double>(samples.impostorComparisons)));
  std::fprintf(stderr, "impostors: highest %d, rank %zu %d, rank %zu %d\n", scores[0], kNearRank, scores[kNearRank - 1],
               kFarRank, scores[kFarRank - 1]);
  return scores[kNearRank - 1] + static_cast<int32_t>(std::ceil(decades * perDecade));
}

}  // namespace

qm::NetWeights train(std::span<const accuracy::Print> prints, const Plan& plan) {
  size_t trialsDone = 0;
  const auto collect = [&](size_t percent, const qm::NetWeights& weights) {
    const size_t trials = plan.trials * percent / 100;
    Samples samples =
        collectSamples(prints, weights, {plan.seed, trialsDone, trials, plan.threads, plan.images, plan.partialShare});
    trialsDone += trials;
    std::fprintf(stderr, "%zu trials: %zu genuine samples, %zu impostor samples from %zu comparisons\n", trials,
                 samples.genuine.size(), samples.impostor.size(), samples.impostorComparisons);
    return samples;
  };

  // The score decides which views the engine skips, and so what it is later given: start with a network that never
  // skips, and collect most samples with the one fitted to that.
  Samples samples = collect(15, qm::NetWeights{});
  samples.add(collect(60, fit(samples, {.seed = plan.seed})));
  const qm::NetWeights weights = fit(samples, {.seed = plan.seed});

  // The fit flatters the samples it has seen, so the threshold is set on new ones.
  const int32_t shift = qm::kMatchThreshold - impostorScoreAt(kFalseAcceptRate, collect(25, weights), weights);
  std::fprintf(stderr, "scores moved by %d\n", shift);
  return shifted(weights, shift);
}

}  // namespace trainer
