// Trains the matcher's score network, and measures the matcher's accuracy. See docs/accuracy.md.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/trainer/accuracy/protocol.h"
#include "tools/trainer/imaging.h"
#include "tools/trainer/training.h"

namespace {

constexpr char kUsage[] =
    "usage: trainer train PRINTS OUTPUT.cpp [--trials N] [--seed N] [--threads N]\n"
    "       trainer measure PRINTS [--people held-out|training|all] [--size ROWSxCOLS] [--views N] [--rounds N]\n"
    "                       [--angle usual|any] [--images plain|enhanced] [--sensor SUBFOLDER]\n"
    "                       [--impostors all|same-sensor] [--seed N] [--threads N]\n"
    "PRINTS is a folder of <finger>_<impression>.pgm at 363 dpi; for measuring it may be the word synthetic.\n";

constexpr uint64_t kSyntheticFingers = 50;

class Arguments {
 public:
  Arguments(int count, char** words) {
    for (int i = 1; i < count; ++i) {
      const std::string word = words[i];
      if (!word.starts_with("--")) {
        positional.push_back(word);
      } else if (++i < count) {
        options_[word] = words[i];
      } else {
        throw std::invalid_argument{word + " needs a value"};
      }
    }
  }

  std::string text(const std::string& name, const std::string& fallback) {
    const auto option = options_.extract(name);
    return option ? option.mapped() : fallback;
  }

  int number(const std::string& name, int fallback) {
    const int value = std::stoi(text(name, std::to_string(fallback)));
    if (value < 1) throw std::invalid_argument{name + " must be positive"};
    return value;
  }

  // The position of the option's value among the choices; the first is the default.
  int choice(const std::string& name, const std::vector<std::string>& choices) {
    const auto chosen = std::ranges::find(choices, text(name, choices.front()));
    if (chosen == choices.end()) throw std::invalid_argument{"unknown value of " + name};
    return static_cast<int>(chosen - choices.begin());
  }

  int threads() { return number("--threads", std::max(static_cast<int>(std::thread::hardware_concurrency()), 1)); }

  void requireAllUsed() const {
    if (!options_.empty()) throw std::invalid_argument{"unknown option " + options_.begin()->first};
  }

  std::vector<std::string> positional;

 private:
  std::map<std::string, std::string> options_;
};

void train(Arguments& arguments) {
  const trainer::Plan plan{.seed = static_cast<uint64_t>(arguments.number("--seed", 1)),
                           .trials = static_cast<size_t>(arguments.number("--trials", trainer::kDefaultTrials)),
                           .threads = arguments.threads()};
  arguments.requireAllUsed();
  const auto prints = accuracy::loadPrints(arguments.positional[1], accuracy::People::kTraining);
  const std::string source = trainer::sourceOf(trainer::train(prints, plan));
  if (!(std::ofstream{arguments.positional[2]} << source << std::flush)) {
    throw std::runtime_error{"cannot write " + arguments.positional[2]};
  }
}

// Training draws its seeds from all 64 bits, so it has seen none of these.
std::vector<accuracy::Print> syntheticPrints() {
  std::vector<accuracy::Print> prints;
  for (uint64_t seed = 0; seed < kSyntheticFingers; ++seed) prints.push_back(accuracy::syntheticPrint(seed));
  return prints;
}

void measure(Arguments& arguments) {
  using accuracy::People;
  constexpr People kPeople[] = {People::kHeldOut, People::kTraining, People::kAll};
  const People people = kPeople[arguments.choice("--people", {"held-out", "training", "all"})];
  const std::string size = arguments.text("--size", "56x144");
  int rows = 0;
  int cols = 0;
  if (std::sscanf(size.c_str(), "%4dx%4d", &rows, &cols) != 2 || rows < 1 || cols < 1) {
    throw std::invalid_argument{"--size is ROWSxCOLS"};
  }
  const accuracy::Protocol protocol{.views = arguments.number("--views", 12),
                                    .rounds = arguments.number("--rounds", 1),
                                    .seed = static_cast<uint64_t>(arguments.number("--seed", 1)),
                                    .anyProbeAngle = arguments.choice("--angle", {"usual", "any"}) == 1,
                                    .sameSensorOnly = arguments.choice("--impostors", {"all", "same-sensor"}) == 1,
                                    .threads = arguments.threads()};
  const bool enhanced = arguments.choice("--images", {"plain", "enhanced"}) == 1;
  const std::string onlySensor = arguments.text("--sensor", "");
  arguments.requireAllUsed();

  const std::string& folder = arguments.positional[1];
  auto prints = folder == "synthetic" ? syntheticPrints() : accuracy::loadPrints(folder, people);
  if (!onlySensor.empty()) std::erase_if(prints, [&](const auto& print) { return print.sensor != onlySensor; });
  if (prints.empty()) throw std::runtime_error{"no prints to measure"};
  const auto sensor = [&](const sim::Touch& touch) {
    sim::GreyImage image = touch.window(rows, cols);
    if (enhanced) trainer::enhance(image);
    return image;
  };
  const accuracy::Outcome outcome = accuracy::measure(prints, sensor, protocol);
  const std::string label = size + ", " + std::to_string(protocol.views) + (protocol.views == 1 ? " view" : " views");
  std::fputs((accuracy::tableHead() + accuracy::tableRow(label, outcome)).c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) try {
  Arguments arguments{argc, argv};
  const std::vector<std::string>& words = arguments.positional;
  if (words.size() == 3 && words[0] == "train") {
    train(arguments);
  } else if (words.size() == 2 && words[0] == "measure") {
    measure(arguments);
  } else {
    throw std::invalid_argument{"unknown command"};
  }
  return 0;
} catch (const std::logic_error& error) {
  std::fprintf(stderr, "trainer: %s\n%s", error.what(), kUsage);
  return 2;
} catch (const std::runtime_error& error) {
  std::fprintf(stderr, "trainer: %s\n", error.what());
  return 1;
}
