#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qebMatcher/engine/qmScore.h"
#include "tools/trainer/accuracy/corpus.h"
#include "tools/trainer/imaging.h"

namespace trainer {

// The network's inputs in one comparison.
using Sample = std::array<int16_t, qm::kScoreFeatureCount>;

struct Samples {
  std::vector<Sample> genuine;
  std::vector<Sample> impostor;
  size_t impostorComparisons = 0;  // most align with no view, and give no sample

  void add(const Samples& more);
};

struct Collection {
  uint64_t seed;
  size_t firstTrial;  // a trial is a dozen fingers, enrolled on one made-up sensor and compared with one another
  size_t trials;
  int threads;
  Images images = Images::kMixed;
  double partialShare = 0;  // of the touches, which then leave skin on about half of the sensor
};

// Runs the engine with these weights, which decide what views it skips, and records the comparisons that reach the
// network. The result does not depend on the number of threads.
Samples collectSamples(std::span<const accuracy::Print> prints, const qm::NetWeights& weights,
                       const Collection& collection);

}  // namespace trainer
