/*
 * Measures accuracy in rounds: touches are drawn and captured for every print, then all templates
 * are enrolled, then every probe is scored against its own template and those of other fingers.
 * Drawing and capturing stay on the calling thread, so the random sequence does not depend on the
 * number of threads. Only enrollment and scoring run in parallel, and their outcomes are added up
 * once the workers are done.
 */
#include "tools/trainer/accuracy/protocol.h"

#include <algorithm>
#include <cstdio>

#include "tools/trainer/accuracy/engine.h"

namespace accuracy {
namespace {

constexpr size_t kProbesPerImpression = 9;
constexpr size_t kUsualImpressions = 8;  // a finger with a single one, such as a synthetic finger, uses it for all

// The state of one print during a round. The first parallel pass writes tpl, the second reads
// everyone's tpl and writes only its own outcome, so no lock is needed. The print belongs to the
// caller of measure.
struct Subject {
  const Print* print;
  std::vector<sim::GreyImage> enrollImages;
  std::vector<sim::GreyImage> probeImages;
  std::optional<Bytes> tpl;
  Outcome outcome;
};

// Strictly above: a score equal to the threshold does not count.
size_t countAbove(const std::vector<int32_t>& scores, int32_t threshold) {
  return static_cast<size_t>(std::ranges::count_if(scores, [=](int32_t score) { return score > threshold; }));
}

// Empty images are kept, since enroll finds its images by touch number. The enrollment comes
// first, which matters to a sensor that carries state from touch to touch.
Subject capture(const Print& print, const Sensor& sensor, const Touches& touches) {
  Subject subject{.print = &print};
  for (const sim::Touch& touch : touches.enrollment) subject.enrollImages.push_back(sensor(touch));
  for (const sim::Touch& touch : touches.probes) subject.probeImages.push_back(sensor(touch));
  return subject;
}

// Adds exactly one genuine attempt: a lost one, a refused one or a score. A missing template is
// counted first, so a poor probe without a template does not also count as refused.
void attempt(Engine& engine, const sim::GreyImage& image, Subject& subject, std::span<const Subject> everyone,
             const Protocol& protocol) {
  Outcome& outcome = subject.outcome;
  const std::optional<Probe> probe = engine.probe(image);
  if (!subject.tpl) {
    ++outcome.withoutTemplate;
  } else if (!probe) {
    ++outcome.refused;
  } else if (outcome.genuine.emplace_back(engine.score(*subject.tpl, *probe)) == 0) {
    // The 0 is in genuine as well, so attempts() must not add this counter.
    ++outcome.unaligned;
  }
  // A probe whose own enrollment failed still goes on to serve as an impostor.
  if (!probe) return;

  for (const Subject& other : everyone) {
    const bool sameSensor = other.print->sensor == subject.print->sensor;
    // Comparing identities leaves out the subject itself as well as the same finger on other
    // sensors.
    if (!other.tpl || other.print->identity == subject.print->identity) continue;
    if (protocol.sameSensorOnly && !sameSensor) continue;
    (sameSensor ? outcome.sameSensorImpostors : outcome.otherSensorImpostors)
        .push_back(engine.score(*other.tpl, *probe));
  }
}

void add(Outcome& total, const Outcome& part) {
  for (const auto scores : {&Outcome::genuine, &Outcome::sameSensorImpostors, &Outcome::otherSensorImpostors}) {
    (total.*scores).insert((total.*scores).end(), (part.*scores).begin(), (part.*scores).end());
  }
  total.withoutTemplate += part.withoutTemplate;
  total.refused += part.refused;
  total.unaligned += part.unaligned;
}

}  // namespace

Sensor windowOf(int rows, int cols) {
  return [=](const sim::Touch& touch) { return touch.window(rows, cols); };
}

// Enrollment and probes never share an impression number: of 8, numbers 0 to 4 enroll and 5 to 7
// give 27 probes. With 12 views the 18 enrollment touches go round 0 to 4 repeatedly.
Touches drawTouches(const Print& print, const Protocol& protocol, sim::SeededRandom& random) {
  const size_t impressions = print.finger.impressions() > 1 ? print.finger.impressions() : kUsualImpressions;
  const size_t forEnrollment = impressions * 5 / 8;
  const auto touch = [&](size_t impression, double degrees, Contact contact) {
    const double offset = protocol.spread.offset;
    // Inside braces the draws are made from left to right. As plain function arguments their order
    // would be open, and a seed could give different touches.
    const sim::Touch firm = print.finger.place({random.between(-offset, offset), random.between(-offset, offset),
                                                random.between(-degrees, degrees), impression});
    return spoil(firm, contact, protocol.residue, random);
  };

  Touches touches;
  for (size_t i = 0; i < static_cast<size_t>(Engine::touchesFor(protocol.views)); ++i) {
    touches.enrollment.push_back(touch(i % forEnrollment, protocol.spread.degrees, protocol.enrollContact));
  }
  for (size_t i = 0; i < (impressions - forEnrollment) * kProbesPerImpression; ++i) {
    const double degrees = protocol.anyProbeAngle ? 180 : protocol.spread.degrees;
    // Nine probes in a row share an impression: with 8 impressions, i = 8 still takes number 5 and
    // i = 9 takes number 6.
    touches.probes.push_back(touch(forEnrollment + i / kProbesPerImpression, degrees, protocol.probeContact));
  }
  return touches;
}

size_t Outcome::attempts() const { return genuine.size() + static_cast<size_t>(withoutTemplate + refused); }

// Lost enrollments and refused probes count as rejects too, because they are attempts without a
// score.
size_t Outcome::rejects() const { return attempts() - countAbove(genuine, qm::kMatchThreshold); }

size_t Outcome::falseAccepts() const {
  return countAbove(sameSensorImpostors, qm::kMatchThreshold) + countAbove(otherSensorImpostors, qm::kMatchThreshold);
}

int32_t Outcome::highestImpostor() const {
  // An empty list gives 0, as std::ranges::max needs at least one element.
  const auto highest = [](const auto& scores) { return scores.empty() ? 0 : std::ranges::max(scores); };
  return std::max(highest(sameSensorImpostors), highest(otherSensorImpostors));
}

Outcome measure(std::span<const Print> prints, const Sensor& sensor, const Protocol& protocol,
                const qm::NetWeights& weights) {
  Outcome total;
  // One generator serves all rounds, so each round continues the sequence and gets new touches.
  sim::SeededRandom random{protocol.seed};
  for (int round = 0; round < protocol.rounds; ++round) {
    std::vector<Subject> subjects;
    for (const Print& print : prints) subjects.push_back(capture(print, sensor, drawTouches(print, protocol, random)));

    inParallel(subjects.size(), protocol.threads, [&](size_t index) {
      Subject& subject = subjects[index];
      const auto touch = [&](int number) { return subject.enrollImages[static_cast<size_t>(number)]; };
      subject.tpl = Engine{weights}.enroll(protocol.views, touch);
    });
    // Starts only after the first pass has finished, because every attempt reads the templates of
    // all subjects.
    inParallel(subjects.size(), protocol.threads, [&](size_t index) {
      Engine engine{weights};
      for (const auto& image : subjects[index].probeImages) attempt(engine, image, subjects[index], subjects, protocol);
    });
    for (const Subject& subject : subjects) add(total, subject.outcome);
  }
  return total;
}

std::string tableHead() {
  return "| | attempts | false rejects | no template | probe refused | score 0 | score too low | strong matches "
         "| impostors (same sensor) | false accepts | highest impostor |\n"
         "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
}

std::string tableRow(const std::string& label, const Outcome& outcome) {
  const auto percent = [&](auto count) {
    // Without attempts the divisor is 1, so the row shows zeros.
    return 100.0 * static_cast<double>(count) / static_cast<double>(std::max<size_t>(outcome.attempts(), 1));
  };
  // What is left of the rejects scored above 0 but too low. With 100 attempts, 12 rejects, 5
  // without a template, 3 refused and 2 unaligned, that is 2 %.
  const auto explained = static_cast<size_t>(outcome.withoutTemplate + outcome.refused + outcome.unaligned);
  char line[200];
  std::snprintf(line, sizeof line,
                " | %zu | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.0f %% | %zu (%zu) | %zu | %d |\n",
                outcome.attempts(), percent(outcome.rejects()), percent(outcome.withoutTemplate),
                percent(outcome.refused), percent(outcome.unaligned), percent(outcome.rejects() - explained),
                percent(countAbove(outcome.genuine, qm::kStrongMatchThreshold)), outcome.impostors(),
                outcome.sameSensorImpostors.size(), outcome.falseAccepts(), outcome.highestImpostor());
  // The label is joined on here, so its length does not count against the buffer.
  return "| " + label + line;
}

}  // namespace accuracy
