#include "tools/trainer/samples.h"

#include <algorithm>
#include <complex>

#include "tools/trainer/accuracy/contact.h"
#include "tools/trainer/accuracy/engine.h"

namespace trainer {
namespace {

constexpr size_t kFingersPerTrial = 14;
constexpr int kProbesPerFinger = 16;
constexpr double kSyntheticShare = 0.12;
constexpr double kUnfinishedShare = 0.2;

// The direction of the ridges around the finger's centre, as doubled angles on a coarse grid.
using Flow = std::vector<std::complex<double>>;

// A mirror image is as good as another finger.
struct Candidate {
  accuracy::Print print;
  bool mirrored;
  Flow flow;
};

Flow flowOf(const sim::Finger& finger, bool mirrored) {
  constexpr int kBlock = 24;
  constexpr int kBlocks = 5;
  constexpr int kSide = kBlock * kBlocks;
  Flow flow(kBlocks * kBlocks);
  for (size_t impression = 0; impression < finger.impressions(); ++impression) {
    const sim::GreyImage image = finger.place({.impression = impression}).window(kSide + 2, kSide + 2);
    const auto grey = [&](int y, int x) { return 1.0 * image.at(y + 1, mirrored ? kSide - x : x + 1); };
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const std::complex gradient{grey(y, x + 1) - grey(y, x - 1), grey(y + 1, x) - grey(y - 1, x)};
        flow[y / kBlock * kBlocks + x / kBlock] += gradient * gradient;
      }
    }
  }
  for (auto& direction : flow) direction /= std::abs(direction) + 1;
  return flow;
}

double flowDifference(const Flow& a, const Flow& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::norm(a[i] - b[i]);
  return sum;
}

// Fingers from one sensor, since those of different sensors are easy to tell apart. Half the time they are the ones
// whose ridges flow most like those of the first.
std::vector<Candidate> drawRecorded(const std::vector<Candidate>& pool, sim::SeededRandom& random) {
  // By sensor first, or the largest collection would drown out the others.
  const Candidate* first = nullptr;
  do {
    first = &pool[random.below(static_cast<uint32_t>(pool.size()))];
  } while (!random.chance(std::sqrt(1.0 / static_cast<double>(std::ranges::count_if(pool, [&](const Candidate& other) {
                                      return other.print.sensor == first->print.sensor;
                                    })))));

  const bool alike = random.chance(0.5);
  std::vector<std::pair<double, const Candidate*>> ranking;
  for (const Candidate& other : pool) {
    if (other.print.sensor != first->print.sensor) continue;
    ranking.emplace_back(alike ? flowDifference(first->flow, other.flow) : random.between(0, 1), &other);
  }
  std::ranges::sort(ranking);
  ranking.resize(std::min(ranking.size(), kFingersPerTrial));

  std::vector<Candidate> drawn;
  for (const auto& [rank, candidate] : ranking) drawn.push_back(*candidate);
  return drawn;
}

std::vector<Candidate> drawSynthetic(sim::SeededRandom& random) {
  std::vector<Candidate> drawn;
  while (drawn.size() < kFingersPerTrial) drawn.push_back({accuracy::syntheticPrint(random.next()), false, {}});
  return drawn;
}

class Trial {
 public:
  Trial(const qm::NetWeights& weights, sim::SeededRandom random, const Collection& collection)
      : random_{random},
        engine_{weights},
        imaging_{Imaging::draw(random_, collection.images)},
        offset_{random_.chance(0.6) ? 24 : random_.between(8, 40)},
        partialShare_{collection.partialShare} {}

  Samples run(const std::vector<Candidate>& pool) {
    const bool synthetic = pool.empty() || random_.chance(kSyntheticShare);
    std::vector<Subject> subjects;
    for (Candidate& candidate : synthetic ? drawSynthetic(random_) : drawRecorded(pool, random_)) {
      subjects.push_back(enroll(std::move(candidate)));
    }
    for (const Subject& subject : subjects) {
      for (int i = 0; i < kProbesPerFinger; ++i) attempt(subject, subjects);
    }
    return std::move(samples_);
  }

 private:
  struct Subject {
    Candidate candidate;
    size_t firstImpression;  // the enrollment takes five from here on, the probes the others
    std::optional<accuracy::Bytes> tpl;
  };

  static constexpr uint32_t kEnrollImpressions = 5;
  static constexpr uint32_t kProbeImpressions = 3;

  int drawViewCount() {
    constexpr int kUsual[] = {1, 12, qm::kDefaultCapacity};
    return random_.chance(0.7) ? kUsual[random_.below(3)] : 1 + static_cast<int>(random_.below(qm::kDefaultCapacity));
  }

  sim::GreyImage touch(const Subject& subject, size_t impression, double anyAngleShare) {
    const double degrees = random_.chance(anyAngleShare) ? 180 : 12;
    const sim::Placement placement{random_.between(-offset_, offset_), random_.between(-offset_, offset_),
                                   random_.between(-degrees, degrees), subject.firstImpression + impression};
    sim::Touch firm = subject.candidate.print.finger.place(placement);
    if (partialShare_ > 0 && random_.chance(partialShare_)) {
      return imaging_.capture(accuracy::spoil(firm, accuracy::Contact::kPartial, 0, random_),
                              subject.candidate.mirrored, random_);
    }
    return imaging_.capture(firm, subject.candidate.mirrored, random_);
  }

  Subject enroll(Candidate candidate) {
    Subject subject{std::move(candidate), random_.below(kEnrollImpressions + kProbeImpressions), {}};
    const double anyAngleShare = random_.chance(0.15) ? 0.5 : 0;
    subject.tpl = engine_.enroll(drawViewCount(), [&](int number) {
      return touch(subject, static_cast<uint32_t>(number) % kEnrollImpressions, anyAngleShare);
    });
    return subject;
  }

  void attempt(const Subject& subject, const std::vector<Subject>& everyone) {
    const auto probe = engine_.probe(touch(subject, kEnrollImpressions + random_.below(kProbeImpressions), 0.2));
    if (!probe) return;
    for (const Subject& other : everyone) {
      const bool genuine = &other == &subject;
      if (!other.tpl || (!genuine && other.candidate.print.identity == subject.candidate.print.identity)) continue;
      record(engine_.compare(*other.tpl, *probe), genuine ? samples_.genuine : samples_.impostor);
      if (!genuine) ++samples_.impostorComparisons;
    }
  }

  // The engine also scores after each view, and skips views on the strength of that. A network that had never seen
  // an impostor's unfinished comparison would learn that being unfinished means being genuine.
  void record(std::vector<qmViewMatch_t> views, std::vector<Sample>& samples) {
    keep(views, samples);
    if (views.size() < 2 || !random_.chance(kUnfinishedShare)) return;
    const uint32_t done = random_.chance(0.6) ? 1 : 1 + random_.below(static_cast<uint32_t>(views.size()) - 1);
    std::fill(views.begin() + done, views.end(), qmViewMatch_t{});
    keep(views, samples);
  }

  void keep(const std::vector<qmViewMatch_t>& views, std::vector<Sample>& samples) {
    if (const auto features = engine_.featuresOf(views)) std::ranges::copy(*features, samples.emplace_back().begin());
  }

  sim::SeededRandom random_;
  accuracy::Engine engine_;
  Imaging imaging_;
  double offset_;
  double partialShare_;
  Samples samples_;
};

}  // namespace

void Samples::add(const Samples& more) {
  genuine.insert(genuine.end(), more.genuine.begin(), more.genuine.end());
  impostor.insert(impostor.end(), more.impostor.begin(), more.impostor.end());
  impostorComparisons += more.impostorComparisons;
}

Samples collectSamples(std::span<const accuracy::Print> prints, const qm::NetWeights& weights,
                       const Collection& collection) {
  std::vector<Candidate> pool;
  for (const accuracy::Print& print : prints) {
    for (const bool mirrored : {false, true}) pool.push_back({print, mirrored, flowOf(print.finger, mirrored)});
  }

  std::vector<Samples> parts(collection.trials);
  accuracy::inParallel(parts.size(), collection.threads, [&](size_t index) {
    parts[index] =
        Trial{weights, sim::SeededRandom{collection.seed, collection.firstTrial + index}, collection}.run(pool);
  });
  Samples samples;
  for (const Samples& part : parts) samples.add(part);
  return samples;
}

}  // namespace trainer
