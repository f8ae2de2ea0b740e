#pragma once

#include "tools/trainer/network.h"

namespace trainer {

inline constexpr int kDefaultTrials = 3000;

struct Plan {
  uint64_t seed;
  size_t trials;  // each takes about two seconds of one core
  int threads;
  Images images = Images::kMixed;
  double partialShare = 0;
};

// Collects samples from these prints, fits the network and sets its threshold. Reports its progress on stderr.
qm::NetWeights train(std::span<const accuracy::Print> prints, const Plan& plan);

}  // namespace trainer
