// Trains the matcher's score network, and measures the accuracy of the matcher and of the whole library.
// See docs/accuracy.md.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/models.h"
#include "tools/trainer/accuracy/protocol.h"
#include "tools/trainer/imaging.h"
#include "tools/trainer/phone/unlocking.h"
#include "tools/trainer/training.h"

namespace {

constexpr char kUsage[] =
    "usage: trainer train PRINTS OUTPUT.cpp [--images mixed|plain|enhanced] [--partial PERCENT] [--trials N] [--seed "
    "N]\n"
    "                     [--threads N]\n"
    "       trainer measure PRINTS [--size ROWSxCOLS] [--images plain|enhanced] [--impostors all|same-sensor]\n"
    "                       [--threads N] [PROTOCOL]\n"
    "       trainer measure PRINTS PHONE [--impostors all|same-sensor] [--threads N] [PROTOCOL]\n"
    "       trainer unlock PRINTS PHONE [PROTOCOL]\n"
    "PHONE:    --sensor-model MODEL [--unit N] [--capture-mode N]\n"
    "PROTOCOL: [--people held-out|training|all] [--sensor SUBFOLDER] [--views N] [--rounds N] [--angle usual|any]\n"
    "          [--enroll-touch firm|faint|partial|blank] [--probe-touch LIKEWISE] [--residue LEVELS] [--seed N]\n"
    "PRINTS is a folder of <finger>_<impression>.pgm at 363 dpi; for measuring it may be the word synthetic, which\n"
    "          gives the fingers of seeds 0 to 49, or to N - 1 with [--fingers N].\n";

// The usage text spells this out as seeds 0 to 49, so the two change together.
constexpr int kSyntheticFingers = 50;

// Splits the command line into positional words and options. Reading an option through text,
// number or choice removes it, so what is left at the end was not understood. An option can
// therefore be read only once; a second reading gives the fallback.
class Arguments {
 public:
  // Every option takes the word after it as its value, even one that starts with "--". When an
  // option is repeated, the last value wins.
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

  // Only looks; the option stays until one of the reading methods takes it.
  [[nodiscard]] bool has(const std::string& name) const { return options_.contains(name); }

  std::string text(const std::string& name, const std::string& fallback) {
    const auto option = options_.extract(name);
    return option ? option.mapped() : fallback;
  }

  // The lower limit holds for given values only, so a fallback may be 0, as for --partial and
  // --residue. std::stoi throws std::invalid_argument or std::out_of_range, both logic errors, so
  // main answers with the usage text.
  int number(const std::string& name, int fallback) {
    if (!has(name)) return fallback;
    const int value = std::stoi(text(name, ""));
    if (value < 1) throw std::invalid_argument{name + " must be positive"};
    return value;
  }

  // The position of the option's value among the choices; the first is the default.
  int choice(const std::string& name, const std::vector<std::string>& choices) {
    // A missing option yields the first choice, which is always found.
    const auto chosen = std::ranges::find(choices, text(name, choices.front()));
    if (chosen == choices.end()) throw std::invalid_argument{"unknown value of " + name};
    return static_cast<int>(chosen - choices.begin());
  }

  // hardware_concurrency may return 0 when the number is unknown, hence the lower limit of 1.
  int threads() { return number("--threads", std::max(static_cast<int>(std::thread::hardware_concurrency()), 1)); }

  // Belongs after the last option is read and before the long work, so that a mistyped option
  // fails early. It also refuses options that the chosen path does not read, such as --size
  // together with --sensor-model.
  void requireAllUsed() const {
    if (!options_.empty()) throw std::invalid_argument{"unknown option " + options_.begin()->first};
  }

  std::vector<std::string> positional;

 private:
  std::map<std::string, std::string> options_;
};

void train(Arguments& arguments) {
  // In the order of the words given to choice below, which returns a position in this array.
  constexpr trainer::Images kImages[] = {trainer::Images::kMixed, trainer::Images::kPlain, trainer::Images::kEnhanced};
  const trainer::Plan plan{.seed = static_cast<uint64_t>(arguments.number("--seed", 1)),
                           .trials = static_cast<size_t>(arguments.number("--trials", trainer::kDefaultTrials)),
                           .threads = arguments.threads(),
                           .images = kImages[arguments.choice("--images", {"mixed", "plain", "enhanced"})],
                           .partialShare = std::min(arguments.number("--partial", 0), 100) / 100.0};
  arguments.requireAllUsed();
  // Held-out people are left out here, which keeps them for measuring.
  const auto prints = accuracy::loadPrints(arguments.positional[1], accuracy::People::kTraining);
  // The whole source is built before the output is opened, so a failed training leaves an existing
  // file as it was.
  const std::string source = trainer::sourceOf(trainer::train(prints, plan));
  // Flushing inside the condition brings out write errors while the stream's state can still be
  // tested.
  if (!(std::ofstream{arguments.positional[2]} << source << std::flush)) {
    throw std::runtime_error{"cannot write " + arguments.positional[2]};
  }
}

// Training draws its seeds from all 64 bits, so it has seen none of these.
std::vector<accuracy::Print> syntheticPrints(uint64_t fingers) {
  std::vector<accuracy::Print> prints;
  for (uint64_t seed = 0; seed < fingers; ++seed) prints.push_back(accuracy::syntheticPrint(seed));
  return prints;
}

std::vector<accuracy::Print> chosenPrints(Arguments& arguments) {
  using accuracy::People;
  // Not in the order of the enum: held-out comes first because the first choice is the default.
  constexpr People kPeople[] = {People::kHeldOut, People::kTraining, People::kAll};
  const People people = kPeople[arguments.choice("--people", {"held-out", "training", "all"})];
  const std::string onlySensor = arguments.text("--sensor", "");

  const std::string& folder = arguments.positional[1];
  // Read for a folder too, where it has no effect, just as --people has none for synthetic
  // fingers. Otherwise requireAllUsed would refuse them.
  const auto fingers = static_cast<uint64_t>(arguments.number("--fingers", kSyntheticFingers));
  auto prints = folder == "synthetic" ? syntheticPrints(fingers) : accuracy::loadPrints(folder, people);
  if (!onlySensor.empty()) std::erase_if(prints, [&](const auto& print) { return print.sensor != onlySensor; });
  // Reached when --sensor names a subfolder that gave no prints for the chosen people.
  if (prints.empty()) throw std::runtime_error{"no prints to measure"};
  return prints;
}

accuracy::Protocol chosenProtocol(Arguments& arguments) {
  const auto contact = [&](const char* option) {
    // The position is cast directly, so the words must follow the order of Contact's enumerators.
    return static_cast<accuracy::Contact>(arguments.choice(option, {"firm", "faint", "partial", "blank"}));
  };
  // The spread keeps its default. The impostor choice and the thread count are read in measure
  // alone, so unlock refuses those options.
  return {.views = arguments.number("--views", 12),
          .rounds = arguments.number("--rounds", 1),
          .seed = static_cast<uint64_t>(arguments.number("--seed", 1)),
          .enrollContact = contact("--enroll-touch"),
          .probeContact = contact("--probe-touch"),
          .residue = static_cast<double>(arguments.number("--residue", 0)),
          .anyProbeAngle = arguments.choice("--angle", {"usual", "any"}) == 1};
}

phone::Setup chosenPhone(Arguments& arguments, const accuracy::Protocol& protocol) {
  const std::string model = arguments.text("--sensor-model", "");
  if (sim::findModel(model) == nullptr)
    throw std::invalid_argument{"--sensor-model is one of those that 'joxctl sensors' lists"};
  // The views come from the protocol, because reading --views there has already removed it from
  // the arguments.
  return {.model = model,
          .unit = static_cast<uint32_t>(arguments.number("--unit", 1)),
          .captureMode = arguments.number("--capture-mode", 0),
          .views = protocol.views};
}

struct Source {
  std::string name;
  accuracy::Sensor sensor;
};

Source perfectSource(Arguments& arguments) {
  const std::string size = arguments.text("--size", "56x144");
  int rows = 0;
  int cols = 0;
  // Each number takes at most four characters, which keeps it within an int. Both must be present
  // and at least 1.
  if (std::sscanf(size.c_str(), "%4dx%4d", &rows, &cols) != 2 || rows < 1 || cols < 1) {
    throw std::invalid_argument{"--size is ROWSxCOLS"};
  }
  const bool enhanced = arguments.choice("--images", {"plain", "enhanced"}) == 1;
  // Captures by value, since the sensor is used after this function has returned.
  return {size, [=](const sim::Touch& touch) {
            sim::GreyImage image = touch.window(rows, cols);
            if (enhanced) trainer::enhance(image);
            return image;
          }};
}

Source phoneSource(const phone::Setup& setup) {
  // A std::function must be copyable, so the phone is shared: every copy of the sensor drives the
  // same one, and its state lasts across prints and rounds.
  const auto phone = std::make_shared<phone::Phone>(setup);
  return {setup.name(), [phone](const sim::Touch& touch) { return phone->capture(touch); }};
}

std::string labelOf(const std::string& source, const accuracy::Protocol& protocol) {
  return source + ", " + std::to_string(protocol.views) + (protocol.views == 1 ? " view" : " views");
}

void measure(Arguments& arguments) {
  accuracy::Protocol protocol = chosenProtocol(arguments);
  protocol.sameSensorOnly = arguments.choice("--impostors", {"all", "same-sensor"}) == 1;
  protocol.threads = arguments.threads();
  const auto prints = chosenPrints(arguments);
  // The presence of --sensor-model alone decides between a phone and a perfect sensor. The options
  // of the other kind stay unread and are refused below.
  const Source source =
      arguments.has("--sensor-model") ? phoneSource(chosenPhone(arguments, protocol)) : perfectSource(arguments);
  arguments.requireAllUsed();

  const accuracy::Outcome outcome = accuracy::measure(prints, source.sensor, protocol);
  std::fputs((accuracy::tableHead() + accuracy::tableRow(labelOf(source.name, protocol), outcome)).c_str(), stdout);
}

void unlock(Arguments& arguments) {
  const accuracy::Protocol protocol = chosenProtocol(arguments);
  // A phone is required here: chosenPhone throws when the model is not found.
  const phone::Setup setup = chosenPhone(arguments, protocol);
  const auto prints = chosenPrints(arguments);
  arguments.requireAllUsed();
  std::fputs(phone::tableOf(labelOf(setup.name(), protocol), phone::tryUnlocking(prints, setup, protocol)).c_str(),
             stdout);
}

}  // namespace

// Exit status 2 with the usage text stands for a logic error, which covers bad arguments, and 1
// for a runtime error such as unreadable prints. As a function try block it also catches what the
// parsing of the arguments throws.
int main(int argc, char** argv) try {
  Arguments arguments{argc, argv};
  const std::vector<std::string>& words = arguments.positional;
  // The exact word counts let the commands index positional without checks of their own: train
  // uses words 1 and 2, the others only word 1.
  if (words.size() == 3 && words[0] == "train") {
    train(arguments);
  } else if (words.size() == 2 && words[0] == "measure") {
    measure(arguments);
  } else if (words.size() == 2 && words[0] == "unlock") {
    unlock(arguments);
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
