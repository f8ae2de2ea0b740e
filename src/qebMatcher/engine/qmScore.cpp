#include "qebMatcher/engine/qmScore.h"

#include <algorithm>
#include <numeric>

#include "qebMatcher/engine/qmAlign.h"
#include "qebMatcher/engine/qmSort.h"

using namespace qm;

namespace {

constexpr int32_t kMaxScore = 3000;
constexpr int32_t kOutputAtZero = -4755;
constexpr int32_t kOutputAtMax = 8000;

constexpr double kFeatureRange = 1.6;    // a statistic one scale from its mean; also what a missing one gives
constexpr double kLargestFeature = 1.1;  // so a measured one can be told from a missing one
constexpr double kSmallestFeature = 0.001;

using Features = std::array<int32_t, kScoreFeatureCount>;

int32_t normalise(int32_t statistic, double mean, double scale) {
  if (statistic >= kMissing) return static_cast<int32_t>(kFeatureRange * kNetOne);
  const double value = std::clamp((statistic - mean) * kFeatureRange / scale, -kFeatureRange, kLargestFeature);
  if (std::abs(value) < kSmallestFeature) return value < 0 ? -1 : 1;
  return static_cast<int32_t>(value * kNetOne);
}

std::array<int32_t, kScoreFeatureCount / 2> featuresOf(const qmViewMatch_t& view) {
  return {
      normalise(view.direct.meanAngle, 21, 21),
      normalise(view.direct.weightedDistance, 346, 321),
      normalise(view.coveredShare[0], 46, 46),
      normalise(view.coveredShare[1], 43, 43),
      normalise(view.coveredShare[2], 45.5, 45.5),
      normalise(view.inlierDistance, 11, 11),
      normalise(view.inlierCount, 12.5, 12.5),
      normalise(view.unmatchedCount, 109.5, 109.5),
      normalise(view.combined.meanDistance, 20, 17),
      normalise(view.medianDistance, 20.5, 19.5),
      normalise(view.coveredShare[3], 49, 49),
      normalise(view.coveredShare[4], 49.5, 48.5),
      normalise(view.combined.count, 145, 145),
      normalise(view.direct.meanDistance, 19.5, 17.5),
      normalise(view.direct.count, 119.5, 119.5),
      normalise(view.combined.meanAngle, 33, 33),
      normalise(view.combined.weightedDistance, 353.5, 313.5),
  };
}

int32_t qmViewCompareQuality(const qmViewMatch_t* a, const qmViewMatch_t* b) {
  const int32_t byDistance = ascending(a->direct.meanDistance, b->direct.meanDistance);
  return byDistance != 0 ? byDistance : ascending(b->inlierCount, a->inlierCount);
}

// The records stay where they are: record i belongs to view i.
Features featuresOfBestViews(const qmViewMatch_t* records, int32_t count) {
  const qmViewMatch_t* ranking[kMaxCapacity];
  std::iota(ranking, ranking + count, records);
  sort(ranking, count, qmViewCompareQuality);

  Features features;
  auto* second = std::ranges::copy(featuresOf(*ranking[0]), features.data()).out;
  std::ranges::copy(featuresOf(*ranking[count > 1 ? 1 : 0]), second);
  return features;
}

void report(const Features& features, qmScoreOutputs_t outputs) {
  if (outputs.features != nullptr) std::ranges::copy(features, outputs.features);
  if (outputs.doubles == nullptr) return;
  const double unit = features[0] == kNoAlignmentFeature ? 1 : kNetOne;  // the marker is reported as it is
  std::ranges::transform(features, outputs.doubles, [unit](int32_t feature) { return feature / unit; });
}

// The logistic function from 0 to 6.
constexpr int32_t kSigmoidStep = 6 * kNetOne;  // of a sum with a 20-bit fraction
constexpr auto kSigmoid = tabulate<uint16_t, kNetOne>(
    [](int32_t step) consteval { return nearest(kNetOne / (1 + exponential(-6.0 * step / kNetOne))); });

// Beyond the table the result creeps on by one at each of these steps.
constexpr std::array<int32_t, 3> kUpperTail{1028, 1114, 7891};
constexpr std::array<int32_t, 3> kLowerTail{1028, 1114, 1316};

int32_t sigmoid(int32_t sum) {
  const int64_t step = (std::abs(int64_t{sum}) + kSigmoidStep / 2) / kSigmoidStep;
  const auto& tail = sum < 0 ? kLowerTail : kUpperTail;
  const int32_t level = kSigmoid[static_cast<size_t>(std::min<int64_t>(step, kNetOne - 1))] +
                        static_cast<int32_t>(std::ranges::upper_bound(tail, step) - tail.begin());
  return sum < 0 ? kNetOne - level : level;
}

void runLayer(const int32_t* weights, const int32_t* input, int32_t inputs, int32_t* output, int32_t units) {
  for (int32_t unit = 0; unit < units; ++unit, weights += inputs + 1) {
    int64_t sum = int64_t{weights[inputs]} * kNetOne;
    for (int32_t i = 0; i < inputs; ++i) sum += int64_t{weights[i]} * input[i];
    output[unit] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  }
}

}  // namespace

void qmNetLayout(qmScoreNet_t* net, int32_t inputs, int32_t outputs, int32_t hidden, const int32_t* weights) {
  *net = {inputs, hidden, outputs, weights, weights + (inputs + 1) * hidden};
}

void qmNetInit(qmScoreNet_t* net) {
  qmNetLayout(net, kScoreFeatureCount, kOutputUnits, kHiddenUnits, kScoreWeights.data());
}

void qmNetForward(const qmScoreNet_t* net, const int32_t* input, int32_t* output, bool linearOutput) {
  int32_t hidden[kMaxLayerSize];
  runLayer(net->hiddenWeights, input, net->inputs, hidden, net->hidden);
  std::transform(hidden, hidden + net->hidden, hidden, sigmoid);
  runLayer(net->outputWeights, hidden, net->hidden, output, net->outputs);
  if (!linearOutput) std::transform(output, output + net->outputs, output, sigmoid);
}

void qmNetRun(const qmScoreNet_t* net, const int32_t* input, int32_t* output) {
  qmNetForward(net, input, output, true);
}

int32_t qmScoreFromNet(int32_t output) {
  const int32_t level = std::clamp(output / kNetOne, kOutputAtZero, kOutputAtMax);
  return (level - kOutputAtZero) * kMaxScore / (kOutputAtMax - kOutputAtZero);
}

int32_t qmScoreViews(qmViewMatch_t* records, int32_t count, const qmScoreNet_t* net, qmScoreOutputs_t outputs) {
  Features features;
  features.fill(kNoAlignmentFeature);
  int32_t score = 0;
  if (std::any_of(records, records + count, [](const auto& view) { return view.inlierCount >= kMinInliers; })) {
    features = featuresOfBestViews(records, count);
    int32_t output[kOutputUnits] = {};
    qmNetRun(net, features.data(), output);
    score = qmScoreFromNet(output[0]);
  }
  report(features, outputs);
  for (int32_t view = 0; view < count; ++view) records[view].score = score;
  return score;
}
