#include "tools/joxctl/options.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/host/way/rootWalk.h"
#include "sim/config.h"
#include "sim/files/ownFile.h"
#include "sim/finger/finger.h"
#include "sim/models.h"
#include "tools/joxctl/afterStart.h"
#include "tools/joxctl/folders.h"
#include "tools/joxctl/runs.h"
#include "tools/joxctl/userName.h"

namespace fs = std::filesystem;

namespace joxctl {
namespace {

// A person gives up on a sensor that takes none of this many touches.
constexpr int kPatienceInTouches = 60;

constexpr std::string_view kModelKey = "model";

// A file written whole beside its final name, so that a reader finds the old text or the new one, never a part. The
// draft is the owner's alone from the start; a kill may leave it behind, and the next run sweeps it. One that an
// earlier run of our pid left is ours to replace. The draft goes with this object, whether it was put in place or not,
// and is held locked until then, as a writer of the library's holds its own.
class Draft {
 public:
  enum Durability : bool { kMayBeLost, kDurable };

  Draft(const fs::path& path, std::string_view text, Durability durability)
      : path_{path}, draft_{Runs::draftPath(path)} {
    std::error_code error;
    fs::remove(sim::reached(draft_), error);
    sim::OwnFile file{draft_.c_str(), O_WRONLY | O_CREAT | O_EXCL};
    if (!file.write(text) || (durability == kDurable && fsync(file.fd()) != 0)) {
      fs::remove(sim::reached(draft_), error);
      fail();
    }
    fd_ = file.release();
    // Nobody else has this draft's name yet, so the lock is ours at once.
    flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~Draft() {
    std::error_code error;
    fs::remove(sim::reached(draft_), error);
    if (fd_ >= 0) close(fd_);  // which lets go of the lock only once the draft's name is gone
  }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  // In one step in place of whatever the file held.
  void replace() const {
    std::error_code error;
    fs::rename(sim::reached(draft_), sim::reached(path_), error);
    if (error) fail();
  }
  // In place only where there is no file: one that is there, which another process may just have stored, wins. Says
  // whether this one was put in place. One rename names it, so that a library that reads it meanwhile never finds
  // it with a second name, which it would refuse. A file system that cannot rename without replacing gets a link,
  // from a draft that the library knows as a writer's: a kill before the draft's name goes leaves it to whoever next
  // reads the file, who removes that name.
  [[nodiscard]] bool publish() {
    const std::string to = sim::reached(path_);
    int named = renameat2(AT_FDCWD, sim::reached(draft_).c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (named != 0 && (errno == EINVAL || errno == ENOSYS)) {
      nameAsAWritersDraft();
      named = link(sim::reached(draft_).c_str(), to.c_str());
    }
    if (named == 0) return true;
    if (errno != EEXIST) fail();
    return false;
  }

 private:
  [[noreturn]] void fail() const { throw Failure{"cannot write " + path_.string()}; }

  // The library's drafts are named by their file's name, this mark and six letters and digits; one whose writer holds
  // no lock on it any more is a dead writer's. The draft is given such a name of this pid's before its own goes, so
  // that it has one of the two at every moment.
  void nameAsAWritersDraft() {
    constexpr char kWritersDraftMark[] = ".jox-draft~";
    constexpr int kAttempts = 3;  // a name taken by another writer's draft, or left by a run of this pid, is skipped
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::string letters;
      for (uint64_t number = static_cast<uint64_t>(getpid()) * kAttempts + attempt; letters.size() < 6; number /= 36) {
        letters += kDigits[number % 36];
      }
      fs::path writers = path_;
      writers += kWritersDraftMark + letters;
      if (link(sim::reached(draft_).c_str(), sim::reached(writers).c_str()) != 0) {
        if (errno == EEXIST) continue;
        fail();
      }
      std::error_code error;
      fs::remove(sim::reached(draft_), error);
      draft_ = writers;
      return;
    }
    fail();
  }

  fs::path path_;
  fs::path draft_;
  int fd_ = -1;
};

std::optional<std::string> textOf(const fs::path& path) {
  return sim::readTextFile(path, sim::OwnFile::Privacy::kOwnerOnly);
}

// The text with the one model line, first, in place of those that it had.
std::string withModel(const std::string& text, const std::string& model) {
  std::string changed = std::string{kModelKey} + " " + model + "\n";
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    std::string key;
    std::istringstream{line} >> key;
    if (key != kModelKey) changed += line + "\n";
  }
  return changed;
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
  Options options{.root = environmentRoot != nullptr && *environmentRoot != '\0' ? environmentRoot : "jox-root"};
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

  if (options.sensor && sim::findModel(*options.sensor) == nullptr) {
    throw Failure{"there is no sensor called " + *options.sensor + "; 'joxctl sensors' lists them"};
  }
  if (options.fingers.empty()) options.fingers = {"1"};
  checkFingers("--finger", options.fingers);
  if (!options.identifyWith.empty() && options.command != "enroll") throw Failure{"--identify-with is for enroll"};
  checkFingers("--identify-with", options.identifyWith);
  return options;
}

void Options::makeFolders() const {
  const fs::path absolute = fs::absolute(root);
  if (const size_t length = (absolute / host::kDeepestFile).native().size(); length > host::kLongestDatabasePath) {
    throw Failure{"the root " + absolute.string() + " is too long: the path of " + std::string{host::kDeepestFile} +
                  " in it would have " + std::to_string(length) +
                  " characters, and the enrollment database takes at most " +
                  std::to_string(host::kLongestDatabasePath)};
  }
  // The library reaches the phone's files from the folder at which the walk ended, held for the run, and never takes
  // the way there again.
  const int folder = openPrivateRoot(root, "data/quillmar");
  rootFolder = folder;
  sim::reachRootThrough(fs::absolute(root).string(), folder);
  if (!sim::reachesTheRoot()) {
    throw Failure{"/proc is not the kernel's, or does not show this process's descriptors: the files of " +
                  fs::absolute(root).string() + " are reached through it, and no run can use them without it"};
  }
  setenv("JOX_HOST_ROOT_FD", std::to_string(folder).c_str(), 1);
  setenv("JOX_HOST_ROOT", fs::absolute(root).c_str(), 1);
}

// The sensor is the phone's, and the root's sim.conf names it; the person is the run's own, since two runs on one root
// are two people, and goes in a scene file that only this process names to its simulator.
std::string Options::preparePhone() const {
  const fs::path settings = root / "data/quillmar/QuillmarPersistentData";
  // The run whose settings are the phone's first says so: a mistyped --root makes a phone too.
  // Asked of the C library, whose status of a time stamp past 2038 this build reads, and the C++ library's may not.
  struct stat status {};
  const bool absent = lstat(sim::reached(settings).c_str(), &status) != 0 && errno == ENOENT;
  if (absent && Draft{settings, shippedSettings(), Draft::kDurable}.publish()) {
    // Settings removed from a phone that has keys or enrollments make no new phone: those stay, and are used.
    const fs::path quillmar = root / "data/quillmar";
    const auto isThere = [](const fs::path& path) {
      struct stat found {};
      return lstat(sim::reached(path).c_str(), &found) == 0 || errno != ENOENT;
    };
    if (isThere(quillmar / "qlmfpssc") || isThere(quillmar / "template.db")) {
      std::fprintf(stderr, "joxctl: new settings at %s, beside the phone's keys and enrollments, which stay\n",
                   printedLine(fs::absolute(settings).string()).c_str());
    } else {
      std::fprintf(stderr, "joxctl: a new phone at %s\n", printedLine(fs::absolute(root).string()).c_str());
    }
  }
  const std::string model = placeSensor();
  setScene(Scene::kEveryday);
  setenv("JOX_SIM_SCENE", fs::absolute(scenePath()).c_str(), 1);
  setenv("JOX_HOST_ROOT", fs::absolute(root).c_str(), 1);
  return model;
}

// A --sensor changes the model's line alone, and keeps the lines that a user added.
std::string Options::placeSensor() const {
  const fs::path path = root / sim::kConfigFileName;
  const std::optional<std::string> text = textOf(path);
  // A line that the simulator cannot use would stop it at the sensor's opening, which a run tells only as a device
  // node that could not be opened; it is named here, before the library starts.
  const sim::Config config = sim::Config::parse(text.value_or(""), path.string());
  if (text && !sensor) return std::string{config.model->name};
  const std::string model = sensor.value_or(std::string{sim::kModels.front().name});
  const std::string changed = withModel(text.value_or(""), model);
  if (changed != text) Draft{path, changed, Draft::kMayBeLost}.replace();
  return model;
}

void Options::setScene(Scene scene, const Arguments& finger) const {
  std::string text = "touches " + std::to_string(kPatienceInTouches) + "\n";
  if (scene == Scene::kEnrollment) text += "tour on\n";
  for (const std::string& impression : finger) text += "finger " + impression + "\n";
  if (scene == Scene::kTestStation) text += "stimulus on\n";
  Draft{scenePath(), text, Draft::kMayBeLost}.replace();
}

fs::path Options::scenePath() const { return Runs::scenePath(root); }

}  // namespace joxctl
