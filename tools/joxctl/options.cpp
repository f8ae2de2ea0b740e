#include "tools/joxctl/options.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/finger/finger.h"
#include "sim/models.h"

namespace fs = std::filesystem;

namespace joxctl {
namespace {

// What an integrator would ship: the library's own default enrolls a finger from a single touch.
constexpr char kShippedSettings[] = "[SOFTWARE\\Quillmar\\Matcher]\nmaxEnrollAttempts[2]\n12\n";

// A person gives up on a sensor that takes none of this many touches.
constexpr int kPatienceInTouches = 60;

bool writeAll(int file, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(file, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The phone's folders are their owner's alone, whatever the umask, as the library's files in them are.
void createPrivateDirectories(const fs::path& folder) {
  fs::path made;
  for (const fs::path& part : folder) {
    made /= part;
    if (mkdir(made.c_str(), 0700) == 0) fs::permissions(made, fs::perms::owner_all);
  }
  if (!fs::is_directory(folder)) throw Failure{"cannot create " + folder.string()};
}

// Replaces the file in one step. Another run on the same root, or the simulator before a touch, may read it at any
// moment, and must find the old text or the new one, never a part. The draft is the owner's alone from the start, as a
// kill may leave it behind; one that an earlier run of our pid left is ours to replace.
void writeFile(const fs::path& path, const std::string& text) {
  fs::path written = path;
  written += "." + std::to_string(getpid()) + ".new";
  std::error_code error;
  fs::remove(written, error);
  const int file = open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  bool done = file >= 0 && writeAll(file, text);
  if (file >= 0) done = close(file) == 0 && done;
  if (done) fs::rename(written, path, error);
  done = done && !error;
  if (!done) {
    fs::remove(written, error);
    throw Failure{"cannot write " + path.string()};
  }
}

void checkFingers(const std::string& option, const Arguments& fingers) {
  if (fingers.size() == 1 && numberIn(fingers.front())) return;
  for (const std::string& file : fingers) {
    if (!sim::Finger::fromPgm({file})) {
      throw Failure{option + " " + file + ": a finger is one seed, or readable 8-bit binary PGM files"};
    }
  }
}

}  // namespace

std::optional<uint32_t> numberIn(const std::string& text) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc{} && *end == '\0' ? std::optional{number} : std::nullopt;
}

Options Options::parse(int argc, char** argv) {
  const char* environmentRoot = std::getenv("JOX_HOST_ROOT");
  Options options{.root = environmentRoot != nullptr && *environmentRoot != '\0' ? environmentRoot : "jox-root",
                  .sensor = std::string{sim::kModels.front().name}};
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const auto value = [&] {
      return ++i < argc && *argv[i] != '\0' ? argv[i] : throw Failure{word + " needs a value"};
    };
    if (word == "--help" || word == "-h") {
      return {.command = "help"};
    } else if (word == "--root") {
      options.root = value();
    } else if (word == "--sensor") {
      options.sensor = value();
    } else if (word == "--finger") {
      options.fingers.push_back(value());
    } else if (word == "--identify-with") {
      options.identifyWith.push_back(value());
    } else if (word.starts_with("--")) {
      throw Failure{"unknown option " + word + "; try --help"};
    } else if (options.command.empty()) {
      options.command = word;
    } else {
      options.arguments.push_back(word);
    }
  }

  if (sim::findModel(options.sensor) == nullptr) {
    throw Failure{"there is no sensor called " + options.sensor + "; 'joxctl sensors' lists them"};
  }
  if (options.fingers.empty()) options.fingers = {"1"};
  checkFingers("--finger", options.fingers);
  if (!options.identifyWith.empty() && options.command != "enroll") throw Failure{"--identify-with is for enroll"};
  checkFingers("--identify-with", options.identifyWith);
  return options;
}

// The sensor is the phone's, and goes in the root's sim.conf; the person is the run's own, since two runs on one root
// are two people, and goes in a scene file that only this process names to its simulator.
void Options::preparePhone() const {
  const fs::path settings = root / "data/quillmar/QuillmarPersistentData";
  createPrivateDirectories(settings.parent_path());
  if (!fs::exists(settings)) writeFile(settings, kShippedSettings);
  writeFile(root / sim::kConfigFileName, "model " + sensor + "\n");
  setScene(Scene::kEveryday);
  setenv("JOX_SIM_SCENE", fs::absolute(scenePath()).c_str(), 1);
  setenv("JOX_HOST_ROOT", fs::absolute(root).c_str(), 1);
}

void Options::setScene(Scene scene, const Arguments& finger) const {
  std::string text = "touches " + std::to_string(kPatienceInTouches) + "\n";
  if (scene == Scene::kEnrollment) text += "tour on\n";
  for (const std::string& impression : finger) text += "finger " + impression + "\n";
  if (scene == Scene::kTestStation) text += "stimulus on\n";
  writeFile(scenePath(), text);
}

fs::path Options::scenePath() const { return root / ("scene-" + std::to_string(getpid()) + ".conf"); }

}  // namespace joxctl
