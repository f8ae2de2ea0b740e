/*
 * Loads fingerprint images from a folder tree into prints, or makes a synthetic one. Files are
 * first grouped by folder and finger, then the people of each collection are gathered, and only
 * then is a finger skipped or read, since the split needs everyone's names.
 */
#include "tools/trainer/accuracy/corpus.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

namespace accuracy {
namespace {

namespace fs = std::filesystem;

struct PrintName {
  std::string sensor;
  std::string finger;

  // Folder "a-b" belongs to collection "a"; without a '-', the whole name is the collection.
  [[nodiscard]] std::string collection() const { return sensor.substr(0, sensor.find('-')); }
  [[nodiscard]] std::string person() const { return finger.substr(0, finger.find('_')); }
  auto operator<=>(const PrintName&) const = default;
};

std::map<PrintName, std::vector<std::string>> findImpressions(const fs::path& root) {
  std::map<PrintName, std::vector<std::string>> files;
  for (const fs::path& path : fs::recursive_directory_iterator{root, fs::directory_options::follow_directory_symlink}) {
    if (path.extension() != ".pgm") continue;
    const std::string stem = path.stem();
    // "7_2_10.pgm" is an impression of finger "7_2", of person "7".
    files[{path.parent_path().lexically_relative(root), stem.substr(0, stem.rfind('_'))}].push_back(path);
  }
  // Shorter first, so that impression 10 follows 9.
  for (auto& [name, paths] : files) {
    std::ranges::sort(paths, {}, [](const std::string& path) { return std::pair{path.size(), path}; });
  }
  return files;
}

}  // namespace

std::vector<Print> loadPrints(const std::string& folder, People people) {
  const auto files = findImpressions(folder);
  if (files.empty()) throw std::runtime_error{"no PGM files in " + folder};
  std::map<std::string, std::set<std::string>> peopleOf;
  for (const auto& [name, paths] : files) peopleOf[name.collection()].insert(name.person());

  std::vector<Print> prints;
  for (const auto& [name, paths] : files) {
    const std::set<std::string>& everyone = peopleOf[name.collection()];
    // The last third in text order is held out, rounded up: of 10 people, 10 * 2 / 3 = 6, so
    // positions 6 to 9 are, and a lone person is too. Splitting by collection keeps a person on
    // one side for all its sensors.
    const bool heldOut = std::distance(everyone.begin(), everyone.find(name.person())) >= std::ssize(everyone) * 2 / 3;
    if (people != People::kAll && heldOut != (people == People::kHeldOut)) continue;

    const std::optional<sim::Finger> finger = sim::Finger::fromPgm(paths);
    if (!finger) throw std::runtime_error{"cannot read the impressions of " + paths.front()};
    prints.push_back({name.sensor, name.collection() + "/" + name.finger, heldOut, *finger});
  }
  return prints;
}

Print syntheticPrint(uint64_t seed) { return {"synthetic", std::to_string(seed), false, sim::Finger::synthetic(seed)}; }

}  // namespace accuracy
