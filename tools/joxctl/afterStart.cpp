#include "tools/joxctl/afterStart.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>

#include "sim/files/ownFile.h"
#include "tools/joxctl/fileStatus.h"
#include "tools/joxctl/service.h"
#include "tools/joxctl/userName.h"

namespace fs = std::filesystem;

namespace joxctl {
namespace {

// A value of the settings file, as an integrator would ship it.
struct ShippedValue {
  const char* key;
  const char* name;
  uint32_t value;
};

// The library's own default enrolls a finger from a single touch.
constexpr ShippedValue kShipped[] = {{"SOFTWARE\\Quillmar\\Matcher", "maxEnrollAttempts", 12}};

// The library's exported settings store, which its headers for clients do not declare.
using GetNumber = qebResult_t(const char* key, const char* name, int32_t fallback, uint32_t* value);
using SetNumber = qebResult_t(const char* key, const char* name, uint32_t value);

// The database's name in the phone's /data/quillmar, and the marks of the copies kept beside it: of a damaged file, and
// of a file of another version.
constexpr std::string_view kDatabase = "template.db";
constexpr std::string_view kKeptMarks[] = {".damaged", ".other"};
constexpr std::string_view kJournalSuffix = "-journal";

std::set<std::string> copiesIn(const fs::path& root) {
  std::set<std::string> copies;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator{sim::reached(root / "data/quillmar"), error}) {
    const std::string name = entry.path().filename();
    const bool kept = std::ranges::any_of(kKeptMarks, [&](std::string_view mark) {
      return name.starts_with(std::string{kDatabase} + std::string{mark});
    });
    if (kept && !name.ends_with(kJournalSuffix)) copies.insert(name);
  }
  return copies;
}

}  // namespace

std::uintmax_t logEnd(const fs::path& root) {
  const FileStatus log = statusOf(sim::reached(root / "jox.log"));
  return log.isFile() ? log.size : 0;
}

// Anything but a file at the log's name is not read, which could wait for ever.
std::string lineSaying(const fs::path& root, std::uintmax_t from, std::string_view text) {
  const fs::path log = sim::reached(root / "jox.log");
  if (!statusOf(log).isFile()) return {};
  std::ifstream file{log, std::ios::binary};
  if (!file.seekg(static_cast<std::streamoff>(from))) return {};
  for (std::string line; std::getline(file, line);) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

std::string shippedSettings() {
  std::string text;
  for (const auto& [key, name, value] : kShipped) {
    const std::string digits = std::to_string(value);
    text += "[" + std::string{key} + "]\n" + name + "[" + std::to_string(digits.size()) + "]\n" + digits + "\n";
  }
  return text;
}

void putBackShippedSettings(const Service& service) {
  const auto get = service.find<GetNumber>("palGetPersistentDataLongValue");
  const auto set = service.find<SetNumber>("palSetPersistentDataLongValue");
  for (const auto& [key, name, value] : kShipped) {
    // A value that is not there reads as the default, so that two defaults tell it from one that is.
    uint32_t asZero = 0;
    uint32_t asOne = 0;
    if (get(key, name, 0, &asZero) != QEB_RESULT_OK || get(key, name, 1, &asOne) != QEB_RESULT_OK || asZero != 0 ||
        asOne != 1) {
      continue;
    }
    if (set(key, name, value) == QEB_RESULT_OK) {
      std::fprintf(stderr, "joxctl: the settings had lost %s, which a product ships: put back as %u\n", name, value);
      continue;
    }
    // The library goes on with its own default, such as an enrollment from a single touch.
    const std::string path = (service.root() / "data/quillmar/QuillmarPersistentData").string();
    const sim::OwnFile settings{path.c_str(), O_RDONLY};
    const std::string cause = settings.foreign() != nullptr ? settings.refusal() : path + " cannot be written";
    std::fprintf(stderr, "joxctl: %s %u, which a product ships, could not be applied: %s\n", name, value,
                 cause.c_str());
  }
}

KeptDatabases::KeptDatabases(const fs::path& root) : root_{root}, copies_{copiesIn(root)}, logEnd_{logEnd(root)} {}

void KeptDatabases::tellNew() const {
  for (const std::string& copy : copiesIn(root_)) {
    if (copies_.contains(copy)) continue;
    // The log names the files by their phone's paths.
    const std::string line = lineSaying(root_, logEnd_, "kept as /data/quillmar/" + copy + ",");
    const std::string path = printedLine((root_ / "data/quillmar" / copy).string());
    const std::string log = printedLine((root_ / "jox.log").string());
    if (line.find("another version") != std::string::npos) {
      std::fprintf(stderr,
                   "joxctl: the enrollment database is of another version: kept aside for it as %s, with its "
                   "users' enrollments, and a new one started (its users enroll again here)\n",
                   path.c_str());
    } else if (!line.empty()) {
      std::fprintf(stderr,
                   "joxctl: the enrollment database was damaged: kept aside as %s, and what still read of it "
                   "carried into a new one (see %s)\n",
                   path.c_str(), log.c_str());
    } else {
      std::fprintf(stderr, "joxctl: the enrollment database was damaged or of another version: kept aside as %s\n",
                   path.c_str());
    }
  }
}

}  // namespace joxctl
