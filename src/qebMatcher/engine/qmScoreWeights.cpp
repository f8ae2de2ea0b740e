#include "qebMatcher/engine/qmScore.h"

// Untrained: every score is 0.
const qm::NetWeights qm::kScoreWeights = [] {
  qm::NetWeights weights{};
  weights[720] = -8000;
  return weights;
}();
