#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qebMatcher/engine/qmState.h"
#include "sim/finger/greyImage.h"

namespace accuracy {

using Bytes = std::vector<uint8_t>;
using ScoreFeatures = std::array<int32_t, qm::kScoreFeatureCount>;

struct Probe {
  int rows;
  int cols;
  Bytes features;
};

// The matching engine, driven the way the library drives it but with updates off and weights of the caller's choice.
// One per thread. An error of the engine is thrown as std::runtime_error.
class Engine {
 public:
  // The weights must outlive it.
  explicit Engine(const qm::NetWeights& weights);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The most touches that an enrollment of this many views asks for.
  static constexpr int touchesFor(int views) { return views + 6; }

  // Asks for touches, by number, until the template is complete or the user would give up. An empty image is a touch
  // that gave none. Nothing when no view was stored.
  std::optional<Bytes> enroll(int views, const std::function<sim::GreyImage(int)>& touch);

  // Nothing when the library would refuse the image.
  std::optional<Probe> probe(const sim::GreyImage& image);

  int32_t score(const Bytes& tpl, const Probe& probe);

  // The same comparison in detail: a record per view.
  std::vector<qmViewMatch_t> compare(const Bytes& tpl, const Probe& probe);

  // What the network is given for these records; nothing when none is aligned.
  std::optional<ScoreFeatures> featuresOf(std::vector<qmViewMatch_t> records);

 private:
  void prepareMatch(int rows, int cols);
  int32_t extract(const sim::GreyImage& image, Bytes& features);

  const qm::NetWeights& weights_;
  qmContext_t context_{};
};

// Calls `work` for every index below `count`, on this many threads, and passes on what it throws.
void inParallel(size_t count, int threads, const std::function<void(size_t)>& work);

}  // namespace accuracy
