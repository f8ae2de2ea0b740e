#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qebMatcher/engine/qmViewStats.h"

// The score comes from a small network over the statistics of the two best views. Everything in it has a 10-bit
// fraction. tools/trainer makes the weights; any change to extraction or to the statistics calls for new ones.
namespace qm {

inline constexpr int32_t kNetOne = 1024;
inline constexpr int32_t kHiddenUnits = 20;
inline constexpr int32_t kOutputUnits = 2;  // only the first is used
inline constexpr int32_t kMaxLayerSize = kScoreFeatureCount;
inline constexpr int32_t kNoAlignmentFeature = -2;  // every feature, when no view aligns

// Unit by unit, the weights of its inputs and then its bias.
using NetWeights = std::array<int32_t, (kScoreFeatureCount + 1) * kHiddenUnits + (kHiddenUnits + 1) * kOutputUnits>;
extern const NetWeights kScoreWeights;

}  // namespace qm

struct qmScoreNet_t {
  int32_t inputs;
  int32_t hidden;
  int32_t outputs;
  const int32_t* hiddenWeights;
  const int32_t* outputWeights;
};

// Where the features of a scoring are reported; either may be null.
struct qmScoreOutputs_t {
  int32_t* features;
  double* doubles;
};

// Lays out a network with one hidden layer of at most kMaxLayerSize units over `weights`, which must outlive it.
QM_API void qmNetLayout(qmScoreNet_t* net, int32_t inputs, int32_t outputs, int32_t hidden, const int32_t* weights);

// The built-in network.
QM_API void qmNetInit(qmScoreNet_t* net);

// A linear output has a 20-bit fraction; otherwise it goes through the sigmoid.
QM_API void qmNetForward(const qmScoreNet_t* net, const int32_t* input, int32_t* output, bool linearOutput);
QM_API void qmNetRun(const qmScoreNet_t* net, const int32_t* input, int32_t* output);

// 0 to 3000.
QM_API int32_t qmScoreFromNet(int32_t output);

// Writes the template's score into every record and returns it: 0 unless a view is aligned.
QM_API int32_t qmScoreViews(qmViewMatch_t* records, int32_t count, const qmScoreNet_t* net, qmScoreOutputs_t outputs);
