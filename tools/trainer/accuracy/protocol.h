#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "qebMatcher/engine/qmScore.h"
#include "tools/trainer/accuracy/contact.h"
#include "tools/trainer/accuracy/corpus.h"

// The accuracy protocol of docs/accuracy.md, over any source of images.
namespace accuracy {

// Turns a touch into an image, or into an empty one when the capture fails. Only ever called on the calling thread.
using Sensor = std::function<sim::GreyImage(const sim::Touch&)>;

// A perfect sensor.
Sensor windowOf(int rows, int cols);

struct Protocol {
  int views = 12;
  int rounds = 1;  // each with new touches of the same impressions
  uint64_t seed = 1;
  sim::Spread spread{.offset = 24, .degrees = 10};
  Contact enrollContact = Contact::kFirm;
  Contact probeContact = Contact::kFirm;
  double residue = 0;  // grey levels, as a deviation, of a pattern that stays on the sensor under every finger
  bool anyProbeAngle = false;
  bool sameSensorOnly = false;  // leaves out the easier impostors, those recorded on another sensor
  int threads = 1;
};

// One print's part in one round.
struct Touches {
  std::vector<sim::Touch> enrollment;  // from the first five eighths of its impressions
  std::vector<sim::Touch> probes;      // nine of each remaining one
};

Touches drawTouches(const Print& print, const Protocol& protocol, sim::SeededRandom& random);

// Scores, in no order that matters.
struct Outcome {
  std::vector<int32_t> genuine;
  std::vector<int32_t> sameSensorImpostors;
  std::vector<int32_t> otherSensorImpostors;
  int withoutTemplate = 0;  // genuine attempts lost to a failed enrollment...
  int refused = 0;          // ...or to a probe's quality
  int unaligned = 0;        // genuine comparisons that scored 0

  [[nodiscard]] size_t attempts() const;
  [[nodiscard]] size_t rejects() const;
  [[nodiscard]] size_t impostors() const { return sameSensorImpostors.size() + otherSensorImpostors.size(); }
  [[nodiscard]] size_t falseAccepts() const;
  [[nodiscard]] int32_t highestImpostor() const;
};

// Enrolls every print, and compares its probes with every template but those of the same finger on another sensor.
Outcome measure(std::span<const Print> prints, const Sensor& sensor, const Protocol& protocol,
                const qm::NetWeights& weights = qm::kScoreWeights);

// A Markdown table: its two head lines, and a line per outcome.
std::string tableHead();
std::string tableRow(const std::string& label, const Outcome& outcome);

}  // namespace accuracy
