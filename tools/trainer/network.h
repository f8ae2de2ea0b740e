#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "tools/trainer/samples.h"

namespace trainer {

struct Fitting {
  uint64_t seed;
  int epochs = 120;
  float learningRate = 0.004F;
  float weightDecay = 0.05F;
  float falseAcceptCost = 40;  // in false rejects, for one impostor sample against one genuine sample
};

// Fits the score network so that the match threshold separates the samples.
qm::NetWeights fit(const Samples& samples, const Fitting& fitting);

// The score that the engine gives this sample.
int32_t scoreOf(const qm::NetWeights& weights, const Sample& sample);

// The same network with every score moved by about this much.
qm::NetWeights shifted(qm::NetWeights weights, int32_t points);

// The engine's source file that holds these weights.
std::string sourceOf(const qm::NetWeights& weights);

}  // namespace trainer
