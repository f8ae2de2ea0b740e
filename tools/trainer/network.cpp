#include "tools/trainer/network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "sim/finger/seededRandom.h"

namespace trainer {
namespace {

constexpr size_t kInputs = qm::kScoreFeatureCount;
constexpr size_t kHidden = qm::kHiddenUnits;
constexpr float kOne = qm::kNetOne;

// Positions in qm::NetWeights. Input kInputs, and hidden unit kHidden, are the bias.
constexpr size_t hiddenWeight(size_t unit, size_t input) { return unit * (kInputs + 1) + input; }
constexpr size_t outputWeight(size_t unit) { return hiddenWeight(kHidden, 0) + unit; }

// These nine weights are part of the engine's definition and are not fitted.
constexpr std::pair<size_t, int32_t> kPinned[] = {
    {hiddenWeight(0, 0), -1499}, {hiddenWeight(0, 1), 2712},        {hiddenWeight(0, 2), 3656},
    {hiddenWeight(0, 3), -5138}, {hiddenWeight(0, kInputs), -4721}, {outputWeight(0), -2171},
    {outputWeight(1), 2955},     {outputWeight(2), -1872},          {outputWeight(kHidden), 297}};

// The output's bias is one of them, so a hidden unit without inputs, always at one half, stands in for it.
constexpr size_t kConstantUnit = kHidden - 1;

constexpr float kOutputAtThreshold = -499 / kOne;
constexpr double kOutputPerPoint = 12755.0 / 3000;

// Log-odds per unit of output. It puts a strong match, which changes the template, at a thousand times the odds of a
// bare match.
constexpr float kSteepness = 2.5F;

// Some genuine probes share nothing with their template. This much doubt in the label stops them from pulling.
constexpr float kHopeless = 0.03F;

constexpr size_t kBatch = 256;
constexpr int kEpochsPerDraw = 3;

float logistic(float x) { return 1 / (1 + std::exp(-x)); }

// The parameters in floating point, in the engine's order.
using Parameters = std::array<float, std::tuple_size_v<qm::NetWeights>>;

// The network on one sample.
class Pass {
 public:
  Pass(const Parameters& parameters, const Sample& sample) : parameters_{parameters} {
    std::ranges::transform(sample, input_.begin(), [](int16_t feature) { return feature / kOne; });
    input_[kInputs] = 1;

    std::array<float, kHidden> sums{};
    for (size_t input = 0; input <= kInputs; ++input) {
      for (size_t unit = 0; unit < kHidden; ++unit) sums[unit] += parameters[hiddenWeight(unit, input)] * input_[input];
    }
    std::ranges::transform(sums, hidden_.begin(), logistic);

    float output = parameters[outputWeight(kHidden)];
    for (size_t unit = 0; unit < kHidden; ++unit) output += parameters[outputWeight(unit)] * hidden_[unit];
    belief_ = logistic(kSteepness * (output - kOutputAtThreshold));
  }

  // That the sample is genuine; one half at the match threshold.
  [[nodiscard]] float belief() const { return belief_; }

  // Adds the gradient of the weighted cross-entropy.
  void learn(bool genuine, float weight, Parameters& gradient) const {
    const float perLogOdds = genuine ? -belief_ * (1 - belief_) / (belief_ + kHopeless) : belief_;
    const float perOutput = weight * kSteepness * perLogOdds;
    for (size_t unit = 0; unit < kHidden; ++unit) {
      gradient[outputWeight(unit)] += perOutput * hidden_[unit];
      if (unit == kConstantUnit) continue;
      const float perSum = perOutput * parameters_[outputWeight(unit)] * hidden_[unit] * (1 - hidden_[unit]);
      for (size_t input = 0; input <= kInputs; ++input) gradient[hiddenWeight(unit, input)] += perSum * input_[input];
    }
  }

 private:
  const Parameters& parameters_;
  std::array<float, kInputs + 1> input_;
  std::array<float, kHidden> hidden_;
  float belief_;
};

// Adam, with weight decay.
class Optimiser {
 public:
  void step(Parameters& parameters, const Parameters& gradient, float rate, float decay) {
    constexpr float kMomentum = 0.9F;
    constexpr float kMemory = 0.999F;
    unfilled_ *= kMemory;
    for (size_t i = 0; i < parameters.size(); ++i) {
      mean_[i] += (1 - kMomentum) * (gradient[i] - mean_[i]);
      power_[i] += (1 - kMemory) * (gradient[i] * gradient[i] - power_[i]);
      const float pull = i == outputWeight(kConstantUnit) ? 0 : decay * parameters[i];
      parameters[i] -= rate * (mean_[i] / (std::sqrt(power_[i] / (1 - unfilled_)) + 1e-6F) + pull);
    }
  }

 private:
  Parameters mean_{};
  Parameters power_{};
  float unfilled_ = 1;
};

void pin(Parameters& parameters) {
  for (const auto& [index, value] : kPinned) parameters[index] = static_cast<float>(value) / kOne;
}

Parameters initialParameters(sim::SeededRandom& random) {
  Parameters parameters{};
  for (size_t unit = 0; unit < kConstantUnit; ++unit) {
    for (size_t input = 0; input <= kInputs; ++input) {
      parameters[hiddenWeight(unit, input)] = static_cast<float>(0.3 * random.normal());
    }
    parameters[outputWeight(unit)] = static_cast<float>(0.5 * random.normal());
  }
  pin(parameters);
  return parameters;
}

struct Example {
  const Sample* sample;
  bool genuine;
  float weight;
};

// Most samples are on the right side by a wide margin and teach nothing. They are drawn seldom and weigh more for it,
// which keeps the expected gradient and spends the time on those near the threshold.
std::vector<Example> drawExamples(const Samples& samples, const Parameters& parameters, const Fitting& fitting,
                                  sim::SeededRandom& random) {
  constexpr float kLeastChance = 0.1F;
  std::vector<Example> examples;
  for (const bool genuine : {true, false}) {
    const float weight = genuine ? 1 : fitting.falseAcceptCost;
    for (const Sample& sample : genuine ? samples.genuine : samples.impostor) {
      const float belief = Pass{parameters, sample}.belief();
      const float wanted = std::max(kLeastChance, 4 * weight * (genuine ? 1 - belief : belief));
      // One that weighs very much is split into copies, so that no batch hangs on it.
      const auto copies = static_cast<size_t>(std::min(wanted, weight) + random.between(0, 1));
      examples.insert(examples.end(), copies, {&sample, genuine, weight / std::min(wanted, weight)});
    }
  }
  return examples;
}

void shuffle(std::vector<Example>& examples, sim::SeededRandom& random) {
  for (auto left = static_cast<uint32_t>(examples.size()); left > 1; --left) {
    std::swap(examples[left - 1], examples[random.below(left)]);
  }
}

}  // namespace

qm::NetWeights fit(const Samples& samples, const Fitting& fitting) {
  sim::SeededRandom random{fitting.seed};
  Parameters parameters = initialParameters(random);
  Optimiser optimiser;
  std::vector<Example> examples;
  for (int epoch = 0; epoch < fitting.epochs; ++epoch) {
    // The cost of a false accept comes in gradually: at first every impostor is one.
    Fitting current = fitting;
    current.falseAcceptCost = std::min(fitting.falseAcceptCost, 1.0F + static_cast<float>(epoch * epoch));
    if (epoch % kEpochsPerDraw == 0) examples = drawExamples(samples, parameters, current, random);
    shuffle(examples, random);

    const auto cooling = static_cast<float>(1 + std::cos(std::numbers::pi * epoch / fitting.epochs)) / 2;
    for (size_t first = 0; first + kBatch <= examples.size(); first += kBatch) {
      Parameters gradient{};
      for (const Example& example : std::span{examples}.subspan(first, kBatch)) {
        Pass{parameters, *example.sample}.learn(example.genuine, example.weight, gradient);
      }
      optimiser.step(parameters, gradient, fitting.learningRate * cooling, fitting.weightDecay);
      pin(parameters);
    }
  }

  qm::NetWeights weights;
  std::ranges::transform(parameters, weights.begin(),
                         [](float parameter) { return static_cast<int32_t>(std::lround(parameter * kOne)); });
  return weights;
}

int32_t scoreOf(const qm::NetWeights& weights, const Sample& sample) {
  qmScoreNet_t net;
  qmNetLayout(&net, qm::kScoreFeatureCount, qm::kOutputUnits, qm::kHiddenUnits, weights.data());
  std::array<int32_t, kInputs> input;
  std::ranges::copy(sample, input.begin());
  std::array<int32_t, qm::kOutputUnits> output;
  qmNetRun(&net, input.data(), output.data());
  return qmScoreFromNet(output[0]);
}

qm::NetWeights shifted(qm::NetWeights weights, int32_t points) {
  weights[outputWeight(kConstantUnit)] += static_cast<int32_t>(std::lround(2 * kOutputPerPoint * points));
  return weights;
}

std::string sourceOf(const qm::NetWeights& weights) {
  constexpr size_t kPerLine = 12;
  std::string source =
      "// Made by tools/trainer; docs/accuracy.md has the command. Do not edit.\n"
      "#include \"qebMatcher/engine/qmScore.h\"\n\n"
      "// clang-format off\n"
      "const qm::NetWeights qm::kScoreWeights = {";
  const int32_t* weight = weights.data();
  const auto addUnits = [&](const char* layer, size_t units, size_t inputs) {
    for (size_t unit = 0; unit < units; ++unit) {
      source += "\n    // " + std::string{layer} + " unit " + std::to_string(unit);
      for (size_t input = 0; input <= inputs; ++input) {
        char number[16];
        std::snprintf(number, sizeof number, " %6d,", *weight++);
        source += (input % kPerLine == 0 ? "\n   " : "") + std::string{number};
      }
    }
  };
  addUnits("hidden", kHidden, kInputs);
  addUnits("output", qm::kOutputUnits, kHidden);
  return source + "\n};\n// clang-format on\n";
}

}  // namespace trainer
