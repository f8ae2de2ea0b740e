#include "sim/config.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

namespace sim {
namespace {

std::optional<uint32_t> numberIn(std::string_view text) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
  if (error != std::errc{} || end != text.end()) return std::nullopt;
  return number;
}

[[noreturn]] void refuse(const std::string& what) {
  throw std::runtime_error{std::string{kConfigFileName} + ": " + what};
}

}  // namespace

Config Config::parse(const std::string& text) {
  Config config;
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    std::string key;
    std::string value;
    std::istringstream words{line};
    std::getline(words >> key >> std::ws, value);
    value.erase(value.find_last_not_of(" \t\r") + 1);
    const auto number = numberIn(value);

    if (key == "model" && findModel(value) != nullptr) {
      config.model = findModel(value);
    } else if (key == "unit" && number) {
      config.unitSeed = *number;
    } else if (key == "touches" && number) {
      config.touches = *number;
    } else if (key == "stimulus" && (value == "on" || value == "off")) {
      config.stimulus = value == "on";
    } else if (key == "tour" && (value == "on" || value == "off")) {
      config.tour = value == "on";
    } else if (key == "finger" && !value.empty()) {
      config.finger.push_back(value);
    } else if (!key.empty() && !key.starts_with('#')) {
      refuse("cannot use the line \"" + line + "\"");
    }
  }
  return config;
}

Person Config::person() const {
  if (finger.empty()) return nullptr;
  const auto seed = finger.size() == 1 ? numberIn(finger.front()) : std::nullopt;
  const auto chosen = seed ? Finger::synthetic(*seed) : Finger::fromPgm(finger);
  if (!chosen) refuse("a finger is one seed, or readable 8-bit PGM files");
  return personWith(*chosen, touches, Spread{.tour = tour});
}

}  // namespace sim
